// @vitest-environment node
import { describe, expect, it } from 'vitest'
import { defaultLessonKind, educatorSort, planPersonDisplay } from './plan'
import {
  emptyPick,
  hasCustomReturn,
  pickFromIndividual,
  picksEqual,
  validatePick,
  withNote,
  withReturnMode,
  withReturnNote,
  withReturnService,
  withService,
  type StudentServicePick,
} from './returnPick'

describe('plan helpers', () => {
  it('sorts educators by order, then by Turkish name with the unordered last', () => {
    const list = [
      { name: 'Deniz', sort_order: null },
      { name: 'Çiğdem' },
      { name: 'Zehra', sort_order: 2 },
      { name: 'Cem', sort_order: null },
      { name: 'Ahmet', sort_order: 1 },
    ]
    expect(educatorSort(list).map((e) => e.name)).toEqual(['Ahmet', 'Zehra', 'Cem', 'Çiğdem', 'Deniz'])
    expect(list[0].name).toBe('Deniz') // a copy
  })

  it.each([
    [[null, 3, 3], [3], 3],
    [[3, 4], [3, 4], null],
    [[5], [], null],
    [[5, 3], [3], 3],
    [[], [1], null],
  ])('default kind of %j with %j active is %j', (defaults, active, expected) => {
    expect(defaultLessonKind(defaults, new Set(active))).toBe(expected)
  })

  it('names a lesson person from the people list', () => {
    const look = (u: string) =>
      ({ a: { displayName: ' Ayşe Kaya ', deleted: false }, d: { displayName: 'Deniz', deleted: true }, e: { displayName: ' ', deleted: false } })[u]
    const show = (zuv_uuid: string | null) => planPersonDisplay({ zuv_uuid, display_name: 'Sunucu Adı' }, look, ' (Silindi)')
    expect([show(null), show('x'), show('a'), show('d'), show('e')]).toEqual(['Sunucu Adı', 'Sunucu Adı', 'Ayşe Kaya', 'Deniz (Silindi)', 'Sunucu Adı'])
  })
})

describe('service picks', () => {
  const p = (patch: Partial<StudentServicePick>): StudentServicePick => ({ ...emptyPick(), ...patch })

  it('clears everything when the pick-up service is removed', () => {
    const full = p({ service_id: 1, note: 'n', return_service_mode: 'other', return_service_id: 2, return_note: 'r' })
    expect(withService(full, null)).toEqual(emptyPick())
    expect(full.service_id).toBe(1)
  })

  it.each<[string, StudentServicePick, StudentServicePick]>([
    ['choosing the return service as pick-up turns other into same', withService(p({ service_id: 1, return_service_mode: 'other', return_service_id: 2 }), 2), p({ service_id: 2 })],
    ['return service = pick-up: same', withReturnService(p({ service_id: 1, return_service_mode: 'other', return_service_id: 2 }), 1), p({ service_id: 1 })],
    ['return service none: other without service', withReturnService(p({ service_id: 1 }), null), p({ service_id: 1, return_service_mode: 'other' })],
    ['another return service', withReturnService(p({ service_id: 1 }), 3), p({ service_id: 1, return_service_mode: 'other', return_service_id: 3 })],
    ['return mode none clears service and note', withReturnMode(p({ service_id: 1, return_service_mode: 'other', return_service_id: 3, return_note: 'x' }), 'none'), p({ service_id: 1, return_service_mode: 'none' })],
    ['return mode same keeps the note', withReturnMode(p({ service_id: 1, return_service_mode: 'other', return_service_id: 3, return_note: 'x' }), 'same'), p({ service_id: 1, return_note: 'x' })],
    ['no pick-up: return rules change nothing', withReturnMode(p({}), 'none'), p({})],
    ['notes are trimmed, empty is none', withNote(p({ service_id: 1, note: 'a' }), '   '), p({ service_id: 1 })],
    ['no note without a pick-up service', withNote(p({}), 'x'), p({})],
    ['no return note in mode none', withReturnNote(p({ service_id: 1, return_service_mode: 'none' }), 'x'), p({ service_id: 1, return_service_mode: 'none' })],
    ['return note trimmed', withReturnNote(p({ service_id: 1 }), ' eve '), p({ service_id: 1, return_note: 'eve' })],
  ])('%s', (_, got, expected) => expect(got).toEqual(expected))

  it('validates', () => {
    const long = 'ş'.repeat(201)
    expect(validatePick(p({ note: long }))).toBeNull()
    expect(validatePick(p({ service_id: 1, return_service_mode: 'other' }))).toBe('return_service_required')
    expect(validatePick(p({ service_id: 1, note: ` ${'ş'.repeat(200)} ` }))).toBeNull()
    expect(validatePick(p({ service_id: 1, note: long }))).toBe('invalid_note')
    expect(validatePick(p({ service_id: 1, return_note: long }))).toBe('invalid_note')
    expect(validatePick(p({ service_id: 1, return_service_mode: 'none', return_note: long }))).toBeNull()
  })

  it('compares and reads stored defaults', () => {
    expect(hasCustomReturn(p({ service_id: 1 }))).toBe(false)
    expect(hasCustomReturn(p({ service_id: 1, return_note: 'x' }))).toBe(true)
    expect(picksEqual(p({ service_id: 1, note: '' }), p({ service_id: 1, note: null }))).toBe(true)
    expect(picksEqual(null, p({}))).toBe(false)
    const active = new Set([1, 2])
    expect(pickFromIndividual({ service_id: 9 }, active)).toEqual(emptyPick())
    expect(pickFromIndividual({ service_id: 1, return_service_mode: 'other', return_service_id: 9, return_note: 'r' }, active)).toEqual(
      p({ service_id: 1, return_note: 'r' }),
    )
    expect(pickFromIndividual({ service_id: 1, service_note: 'n', return_service_mode: 'other', return_service_id: 2 }, active)).toEqual(
      p({ service_id: 1, note: 'n', return_service_mode: 'other', return_service_id: 2 }),
    )
    expect(pickFromIndividual({ service_id: 1, return_service_mode: 'none', return_note: 'r' }, active)).toEqual(
      p({ service_id: 1, return_service_mode: 'none' }),
    )
  })
})
