// @vitest-environment node
import { describe, expect, it } from 'vitest'
import { keyTarget, RowHeights, windowRange } from './windowing'

describe('row heights', () => {
  it('places unmeasured rows at the mean of the measured ones, and follows a row by its key', () => {
    const h = new RowHeights(40)
    expect([...h.offsets(3, (i) => `k${i}`)]).toEqual([0, 40, 80, 120])
    expect(h.set('k1', 60)).toBe(true)
    expect(h.set('k1', 60.2)).toBe(false)
    expect(h.set('k2', 0)).toBe(false)
    expect(h.set('k0', 20)).toBe(true)
    // k0 20, k1 60, the rest at the mean 40; after a re-sort k1 comes first and keeps its height.
    expect([...h.offsets(3, (i) => ['k0', 'k1', 'k2'][i]!)]).toEqual([0, 20, 80, 120])
    expect([...h.offsets(3, (i) => ['k1', 'k9', 'k0'][i]!)]).toEqual([0, 60, 100, 120])
  })
})

describe('the window of a list', () => {
  const h = new RowHeights(10)
  const list = h.offsets(100, (i) => i)
  it.each([
    ['the top of the list', 0, 50, 2, [0, 7]],
    ['a stretch in the middle', 205, 255, 2, [18, 28]],
    ['the bottom edge', 950, 1000, 2, [93, 100]],
    ['a view above the list draws its first rows', -500, -100, 3, [0, 4]],
    ['a view below the list draws its last rows', 1500, 1800, 3, [96, 100]],
    ['a stretch that ends on a row boundary', 100, 200, 0, [10, 20]],
  ])('%s', (_, top, bottom, overscan, want) => {
    expect(windowRange(list, top as number, bottom as number, overscan as number)).toEqual(want)
  })
  it('an empty list draws nothing', () => expect(windowRange(new Float64Array([0]), 0, 500, 5)).toEqual([0, 0]))
  it('rows of different heights', () => {
    const v = new RowHeights(10)
    v.set(0, 10)
    v.set(1, 300)
    // Rows: 0 at 0..10, 1 at 10..310, the others at the mean (155): 2 at 310..465, 3 at 465..620.
    expect(windowRange(v.offsets(5, (i) => i), 100, 200, 0)).toEqual([1, 2])
    expect(windowRange(v.offsets(5, (i) => i), 305, 470, 0)).toEqual([1, 4])
  })
})

describe('keys between rows', () => {
  it.each([
    ['ArrowDown', 5, 6],
    ['ArrowUp', 5, 4],
    ['ArrowUp', 0, 0],
    ['ArrowDown', 99, 99],
    ['PageDown', 5, 25],
    ['PageDown', 90, 99],
    ['PageUp', 5, 0],
    ['Home', 50, 0],
    ['End', 3, 99],
    ['Tab', 3, null],
    ['a', 3, null],
  ])('%s from %i goes to %j', (key, from, to) => {
    expect(keyTarget(key as string, from as number, 100, 20)).toBe(to)
  })
  it('keys in an empty list go nowhere', () => expect(keyTarget('End', 0, 0, 20)).toBeNull())
})
