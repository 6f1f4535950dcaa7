// @vitest-environment node
import { describe, expect, it } from 'vitest'
import type { SessionReportRow } from '../../api/records'
import { activePreset, barSegments, presetRange, rowCounts, sortRows, sumCounts, zeroCounts, type ShownRow } from './report'

const counts = (o: Partial<ReturnType<typeof zeroCounts>>) => ({ ...zeroCounts(), ...o })
const row = (name: string, ind: Partial<ReturnType<typeof zeroCounts>>, grp: Partial<ReturnType<typeof zeroCounts>> = {}): SessionReportRow => ({
  zuv_uuid: name,
  display_name: name,
  individual: counts(ind),
  group: counts(grp),
})

describe('report sums', () => {
  const rows = [row('a', { planned: 3, late: 1, delivered: 2 }, { planned: 2, absent: 1, delivered: 1 }), row('b', { planned: 1, on_time: 1, delivered: 1 })]
  it('a row under each type filter, and the sums over rows, field by field', () => {
    expect(rowCounts(rows[0]!, 'all')).toEqual(counts({ planned: 5, late: 1, absent: 1, delivered: 3 }))
    expect(rowCounts(rows[0]!, 'group')).toEqual(counts({ planned: 2, absent: 1, delivered: 1 }))
    expect(sumCounts(rows, 'individual')).toEqual(counts({ planned: 4, late: 1, on_time: 1, delivered: 3 }))
    expect(sumCounts(rows, 'all')).toEqual(counts({ planned: 6, late: 1, on_time: 1, absent: 1, delivered: 4 }))
    expect(sumCounts([], 'all')).toEqual(zeroCounts())
  })

  it('a bar of 0 planned lessons has empty segments', () => {
    expect(barSegments(zeroCounts()).every((s) => s.pct === 0)).toBe(true)
    expect(barSegments(counts({ planned: 4, on_time: 1, late: 3 })).map((s) => s.pct)).toEqual([25, 75, 0, 0, 0])
  })
})

describe('report sorting', () => {
  const shown: ShownRow[] = [
    { row: row('x', {}), name: 'Derya', counts: counts({ late: 1 }) },
    { row: row('y', {}), name: 'Cem', counts: counts({ late: 4 }) },
    { row: row('z', {}), name: 'Çağla', counts: counts({ late: 1 }) },
  ]
  it('names in Turkish order; counts with ties by name', () => {
    expect(sortRows(shown, 'name', true).map((r) => r.name)).toEqual(['Cem', 'Çağla', 'Derya'])
    expect(sortRows(shown, 'name', false).map((r) => r.name)).toEqual(['Derya', 'Çağla', 'Cem'])
    expect(sortRows(shown, 'late', false).map((r) => r.name)).toEqual(['Cem', 'Çağla', 'Derya'])
    expect(sortRows(shown, 'late', true).map((r) => r.name)).toEqual(['Çağla', 'Derya', 'Cem'])
  })
})

describe("presets on the institution's calendar, whatever this machine's zone", () => {
  const at = (t: string) => Date.parse(`${t}:00+03:00`)
  it.each([
    // Sunday: the week began six days earlier.
    ['this_week', at('2026-03-15T23:30'), '2026-03-09', '2026-03-15'],
    ['this_week', at('2026-03-09T00:10'), '2026-03-09', '2026-03-15'],
    ['this_week', at('2025-12-31T12:00'), '2025-12-29', '2026-01-04'],
    ['today', at('2026-01-01T00:05'), '2026-01-01', '2026-01-01'],
    ['yesterday', at('2026-01-01T00:05'), '2025-12-31', '2025-12-31'],
    ['this_month', at('2024-02-10T00:00'), '2024-02-01', '2024-02-29'],
    ['last_month', at('2026-01-31T00:00'), '2025-12-01', '2025-12-31'],
    ['last_month', at('2026-03-31T00:00'), '2026-02-01', '2026-02-28'],
  ] as const)('%s at %s is %s … %s', (preset, now, start, end) => {
    expect(presetRange(preset, now)).toEqual({ start, end })
  })
})

describe('the preset a range is lit under', () => {
  const at = (t: string) => Date.parse(`${t}:00+03:00`)
  it.each([
    ['this month, the same month', 'this_month', '2026-12-01', '2026-12-31', at('2026-12-31T23:59'), 'this_month'],
    ['this month, the next month', 'this_month', '2026-12-01', '2026-12-31', at('2027-01-01T00:00'), 'custom'],
    ['today, the next day', 'today', '2026-12-31', '2026-12-31', at('2027-01-01T00:01'), 'custom'],
    ['this week, its Sunday', 'this_week', '2026-12-28', '2027-01-03', at('2027-01-03T23:00'), 'this_week'],
    ['last month, dates edited since', 'last_month', '2026-11-01', '2026-11-29', at('2026-12-15T12:00'), 'custom'],
    ['a range chosen by hand', 'custom', '2026-12-01', '2026-12-31', at('2026-12-15T12:00'), 'custom'],
  ] as const)('%s', (_, chosen, start, end, now, lit) => {
    expect(activePreset(chosen, start, end, now)).toBe(lit)
  })
})
