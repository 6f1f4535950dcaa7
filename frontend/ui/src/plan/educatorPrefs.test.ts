// @vitest-environment node
import { describe, expect, it } from 'vitest'
import { changedPrefs, initials, moveRow, orderChanged, positionTarget, snapshot, toggleDayForShown, type PrefRow } from './educatorPrefs'

const rows: PrefRow[] = [
  { uuid: 'a', name: 'Ayşe', show: true, mask: 0b0000001 },
  { uuid: 'b', name: 'Berk', show: false, mask: 0 },
  { uuid: 'c', name: 'Can', show: true, mask: 0b0000011 },
]

describe('educator preferences', () => {
  it.each([
    [0, 2, ['b', 'c', 'a']],
    [2, 0, ['c', 'a', 'b']],
    [1, 1, ['a', 'b', 'c']],
    [0, 3, ['a', 'b', 'c']],
    [0, -1, ['a', 'b', 'c']],
  ])('moves %i to %i', (from, to, want) => expect(moveRow(rows, from, to).map((r) => r.uuid)).toEqual(want))

  it.each([
    ['2', 3, 1],
    [' 3 ', 3, 2],
    ['0', 3, null],
    ['4', 3, null],
    ['1.5', 3, null],
    ['iki', 3, null],
    ['', 3, null],
  ])('position box %j of %i rows goes to %j', (text, count, want) => expect(positionTarget(text, count)).toBe(want))

  it('sees no change after a move down and back up, or a switch off and on', () => {
    const saved = snapshot(rows)
    const back = moveRow(moveRow(rows, 0, 1), 1, 0)
    expect(orderChanged(back, saved)).toBe(false)
    const flipped = rows.map((r) => (r.uuid === 'a' ? { ...r, show: false } : r)).map((r) => (r.uuid === 'a' ? { ...r, show: true } : r))
    expect(changedPrefs(flipped, saved)).toEqual([])
    const edited = moveRow(rows, 2, 0).map((r) => (r.uuid === 'b' ? { ...r, show: true, mask: 4 } : r))
    expect(orderChanged(edited, saved)).toBe(true)
    expect(changedPrefs(edited, saved)).toEqual([{ uuid: 'b', show: true, mask: 4 }])
  })

  it('toggles a day over shown rows only', () => {
    // Monday: Ayşe and Can have it: cleared for both, Berk (hidden) untouched.
    expect(toggleDayForShown(rows, 0).map((r) => r.mask)).toEqual([0, 0, 0b10])
    // Tuesday: only Can has it: set for Ayşe too.
    expect(toggleDayForShown(rows, 1).map((r) => r.mask)).toEqual([0b11, 0, 0b11])
    const allHidden = rows.map((r) => ({ ...r, show: false }))
    expect(toggleDayForShown(allHidden, 0)).toBe(allHidden)
  })

  it.each([
    ['', '?'],
    ['  ', '?'],
    ['ilker', 'İL'],
    ['Şule Nur Çelik', 'ŞÇ'],
    ['a', 'A'],
  ])('initials of %j are %j', (name, want) => expect(initials(name)).toBe(want))
})
