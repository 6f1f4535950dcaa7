// @vitest-environment node
import { describe, expect, it } from 'vitest'
import { dayEnds, readingInstant } from './dayReadings.mjs'

// Readings as [id, time]; the pick names the first and the last id, in every order of the list.
const at = (hhmmss) => `2026-03-10T${hhmmss}+03:00`
const orders = (list) => [list, [...list].reverse(), [...list.slice(1), list[0]]]

describe("a day's first and last reading", () => {
  it.each([
    ['by instant, not by where the list puts them', [['b', at('13:00:00')], ['a', at('08:05:36')], ['c', at('12:00:00')]], 'a', 'b'],
    ['across offsets: 10:00+01:00 is 12:00 here', [['x', at('11:00:00')], ['y', '2026-03-10T10:00:00+01:00']], 'x', 'y'],
    ['equal instants by text', [['z', at('09:00:00')], ['u', '2026-03-10T06:00:00Z']], 'u', 'z'],
    ['equal texts by id', [['b', at('09:00:00')], ['a', at('09:00:00')]], 'a', 'b'],
    ['a text that sorts last but does not read never wins', [['in', at('12:00:00')], ['out', at('13:00:00')], ['odd', '2026-03-10T23:59:59+0300']], 'in', 'out'],
    ['nor one that sorts first', [['odd', '2026-03-10 00:00'], ['in', at('12:00:00')], ['out', at('13:00:00')]], 'in', 'out'],
    ['minute 60 and a day that is none do not read', [['m', '2026-03-10T08:60:00+03:00'], ['d', '2026-02-30T08:00:00+03:00'], ['r', at('10:00:00')]], 'r', 'r'],
    ['only odd times: by their texts', [['o2', '2026-03-10T11:00:00+0300'], ['o1', '2026-03-10T10:00:00+0300']], 'o1', 'o2'],
    ['second 60 ties with :59 of its minute, the text after it', [['s60', at('08:00:60')], ['s59', at('08:00:59')]], 's59', 's60'],
  ])('%s', (_, list, first, last) => {
    for (const items of orders(list)) {
      const ends = dayEnds(items, ([, t]) => t, ([id]) => id)
      expect([ends.first[0], ends.last[0]]).toEqual([first, last])
    }
  })

  it('has none for an empty list; a time that does not read is NaN', () => {
    expect(dayEnds([], (x) => x)).toBeNull()
    expect([readingInstant('bozuk'), readingInstant(null), readingInstant(at('08:00:60'))]).toEqual([NaN, NaN, Date.parse(at('08:00:59'))])
  })
})
