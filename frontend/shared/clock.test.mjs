// @vitest-environment node
import { describe, expect, it } from 'vitest'
import { clockHm, clockHms, dayDmy, dayYmd, instantOf, minuteOfDay, utcInstantOf, wallClock } from './clock.mjs'

describe("the institution's clock", () => {
  // One exit, 02:32:10 Turkish time on the 10th, written every way it reaches an interface.
  it.each([
    ['the program’s own text', '2025-03-10T02:32:10+03:00'],
    ['UTC text', '2025-03-09T23:32:10Z'],
    ['another offset', '2025-03-09T21:32:10-02:00'],
    ['a fraction', '2025-03-10T02:32:10.250+03:00'],
    ['no offset (the institution’s wall clock)', '2025-03-10T02:32:10'],
    ['no offset, a blank', '2025-03-10 02:32:10'],
    ['milliseconds', Date.parse('2025-03-09T23:32:10Z')],
    ['a Date', new Date('2025-03-09T23:32:10Z')],
  ])('%s reads 02:32:10 of 10.03.2025', (_, value) => {
    expect([clockHms(value), clockHm(value), dayYmd(value), dayDmy(value), minuteOfDay(value)]).toEqual([
      '02:32:10',
      '02:32',
      '2025-03-10',
      '10.03.2025',
      2 * 60 + 32,
    ])
  })

  it('crosses midnight, months and years on the fixed offset', () => {
    expect(wallClock('2024-12-31T21:00:00Z')).toEqual({ year: 2025, month: 1, day: 1, hour: 0, minute: 0, second: 0, weekday: 3 })
    expect(dayYmd('2024-02-28T21:00:00Z')).toBe('2024-02-29')
    expect(clockHms('2025-03-10T20:59:59Z')).toBe('23:59:59')
  })

  it.each([null, undefined, '', '  ', 'sabah', '2025-02-30T08:00:00', '2025-03-10T24:00:00', Number.NaN, {}])('%j is no time', (value) => {
    expect(clockHm(value)).toBeNull()
    expect(dayYmd(value)).toBeNull()
    expect(Number.isNaN(instantOf(value))).toBe(true)
  })

  it('reads a bookkeeping stamp without an offset as UTC', () => {
    expect(clockHm(utcInstantOf('2025-03-01 21:30:00'))).toBe('00:30')
    expect(dayYmd(utcInstantOf('2025-03-01 21:30:00'))).toBe('2025-03-02')
    expect(utcInstantOf('2025-03-01T21:30:00+03:00')).toBe(Date.parse('2025-03-01T18:30:00Z'))
  })
})
