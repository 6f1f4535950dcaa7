// @vitest-environment node
import { describe, expect, it } from 'vitest'
import { calendarWeeks, shortDate, shiftMonth } from '../../components/calendar'
import { placePopover } from '../../components/popover'
import { defaultControls, historyFilter, verifyDays } from './filter'

describe('the history filter', () => {
  it('reads whole minutes at both ends of the range', () => {
    const c = { ...defaultControls(), startDate: '2026-03-10', startTime: '08:30', endDate: '2026-03-10', endTime: '09:15' }
    expect(historyFilter(c)).toEqual({ startDate: '2026-03-10T08:30:00', endDate: '2026-03-10T09:15:59.999' })
  })

  it.each([
    ['no times', { startTime: '', endTime: '' }, { startDate: '2026-03-01T00:00:00', endDate: '2026-03-10T23:59:59.999' }],
    ['no dates', { startDate: '', endDate: '' }, {}],
    [
      'every control set',
      { person: 'p-1', type: 'exit', role: 2, match: 'manual', search: '  ali ' },
      { individualUuid: 'p-1', activityType: 'exit', individualType: 2, isMatchedManually: true, search: 'ali' },
    ],
    ['automatic matches and a blank search', { match: 'auto', search: '   ', startDate: '', endDate: '' }, { isMatchedManually: false }],
  ] as const)('%s', (_, changed, expected) => {
    const base = { ...defaultControls(), startDate: '2026-03-01', endDate: '2026-03-10', startTime: '', endTime: '' }
    const f = historyFilter({ ...base, ...changed } as never)
    if ('startDate' in changed || 'startTime' in changed) expect(f).toEqual(expected)
    else expect(f).toMatchObject(expected)
  })

  it.each([
    // 01:30 in Turkey is still the day before in UTC: the range ends on the Turkish day.
    ['2026-03-10T22:30:00Z', '2026-03-04', '2026-03-11'],
    ['2026-03-10T12:00:00Z', '2026-03-03', '2026-03-10'],
    ['2026-01-03T21:00:00Z', '2025-12-28', '2026-01-04'],
  ])('starts at %s with the week from %s to %s', (now, start, end) => {
    const c = defaultControls(Date.parse(now))
    expect([c.startDate, c.startTime, c.endDate, c.endTime, c.type, c.role, c.match]).toEqual([start, '00:00', end, '23:59', 'all', 'all', 'all'])
  })

  it.each([
    [7, 7],
    ['366', 366],
    ['1', 1],
    [0, null],
    ['367', null],
    ['2.5', null],
    ['', null],
    ['abc', null],
  ])('takes %j days as %j', (value, days) => expect(verifyDays(value)).toBe(days))
})

describe('the date pickers', () => {
  it('lays a month out from Monday, with blanks around it', () => {
    const weeks = calendarWeeks('2026-03')
    expect(weeks[0]).toEqual([null, null, null, null, null, null, '2026-03-01'])
    expect(weeks.at(-1)).toEqual(['2026-03-30', '2026-03-31', null, null, null, null, null])
    expect(calendarWeeks('2024-02').flat().filter(Boolean)).toHaveLength(29)
  })

  it.each([
    ['2026-01', -1, '2025-12'],
    ['2026-12', 1, '2027-01'],
  ])('steps from %s by %d to %s', (from, by, to) => expect(shiftMonth(from, by)).toBe(to))

  it('shows a date in Turkish, and an unknown text as it is', () => {
    expect(shortDate('2026-08-05')).toBe('05 Ağu 2026')
    expect(shortDate('2026-13-05')).toBe('2026-13-05')
  })

  it.each([
    ['below the button, clamped to the right edge', { left: 900, top: 100, bottom: 130 }, { left: 708, top: 134 }],
    ['above the button when the room is below', { left: 2, top: 700, bottom: 730 }, { left: 4, top: 376 }],
  ])('opens %s', (_, button, box) => {
    expect(placePopover(button, { width: 1000, height: 800 }, { width: 288, gap: 4, margin: 4, needBelow: 320 })).toEqual(box)
  })
})
