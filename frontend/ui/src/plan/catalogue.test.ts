// @vitest-environment node
import { describe, expect, it } from 'vitest'
import { assignedStudents, assignmentCalls, effectiveColor, errorCode, firstInvalidSlot, newKindDraft, serviceCandidates, typeSlotColor, type StudentRow } from './catalogue'

describe('status colour slots', () => {
  it.each([
    ['#AbCdEf ', true, '#abcdef'],
    ['  #10B981', true, '#10b981'],
    ['red', false, '#123456'],
    ['#abc', false, '#123456'],
    ['', false, '#123456'],
  ])('typing %j takes it: %j, own colour %j', (text, taken, own) => {
    const d = { ...newKindDraft(), colorOnTime: '#123456' }
    expect(typeSlotColor(d, 'on_time', text)).toBe(taken)
    expect(d.colorOnTime).toBe(own)
    expect(effectiveColor(d, 'on_time')).toBe(own)
  })

  it('shows the default for a slot without a valid own colour and refuses a stored bad one', () => {
    const d = { ...newKindDraft(), colorIncomplete: 'orange' }
    expect(effectiveColor(d, 'absent')).toBe('#ef4444')
    expect(effectiveColor(d, 'incomplete')).toBe('#f59e0b')
    expect(firstInvalidSlot(d)).toBe('incomplete')
    expect(firstInvalidSlot({ ...d, colorIncomplete: null, colorAbsent: '#00ff00' })).toBeNull()
  })

  it.each([
    ['kind_in_use', 'kind_in_use'],
    [{ error: 'service_in_use' }, 'service_in_use'],
    [{ kind: 'not_found', message: 'x' }, 'not_found'],
    [new Error('boom'), 'boom'],
    [42, ''],
  ])('reads the code of %j', (e, code) => expect(errorCode(e)).toBe(code))
})

describe('service assignments', () => {
  const names: Record<string, string> = { a: 'Zeynep', b: 'Çağla', c: 'Ali', d: 'Deniz', e: 'Emre', f: 'Ceren' }
  const nameOf = (u: string) => names[u]
  const rows: StudentRow[] = [
    { uuid: 'a', individual_type: 1, service_id: 7, service_note: ' kapı ', return_service_mode: 'other', return_service_id: 9, return_note: 'eve' },
    { uuid: 'b', individual_type: 1, service_id: 7, service_note: null },
    { uuid: 'c', individual_type: 1, service_id: null },
    { uuid: 'd', individual_type: 1, service_id: 8 },
    { uuid: 'e', individual_type: 2, service_id: null },
    { uuid: 'f', individual_type: 1, service_id: null, deleted_at: '2026-01-01' },
  ]
  const person = (u: string) => rows.find((r) => r.uuid === u)

  it('opens with the active students of the service, by Turkish name, notes trimmed', () => {
    expect(assignedStudents(rows, 7, nameOf)).toEqual([
      { uuid: 'b', note: '' },
      { uuid: 'a', note: 'kapı' },
    ])
  })

  it('offers only active students without another service, folded search', () => {
    const assigned = [{ uuid: 'b', note: '' }]
    expect(serviceCandidates(rows, 7, assigned, '', nameOf).map((r) => r.uuid)).toEqual(['c', 'a'])
    expect(serviceCandidates(rows, 7, assigned, ' zEYNEP', nameOf).map((r) => r.uuid)).toEqual(['a'])
    expect(serviceCandidates(rows, null, [], '', nameOf).map((r) => r.uuid)).toEqual(['c'])
  })

  it('calls only for added, re-noted and removed students, keeping their return trips', () => {
    const initial = new Map([
      ['a', 'kapı'],
      ['b', ''],
    ])
    const calls = assignmentCalls(
      7,
      [
        { uuid: 'b', note: '  ' }, // same note, blanks aside: nothing
        { uuid: 'c', note: ' okul ' }, // added
      ],
      initial,
      person,
    )
    expect(calls).toEqual([
      { uuid: 'c', serviceId: 7, serviceNote: 'okul', returnServiceMode: 'same', returnServiceId: null, returnNote: null },
      { uuid: 'a', serviceId: null, serviceNote: null, returnServiceMode: 'other', returnServiceId: 9, returnNote: 'eve' },
    ])
    expect(assignmentCalls(7, [{ uuid: 'a', note: 'bahçe' }, { uuid: 'b', note: '' }], initial, person).map((c) => [c.uuid, c.serviceNote])).toEqual([
      ['a', 'bahçe'],
    ])
  })

  it('sends again for an unchanged student whose stored service moved meanwhile', () => {
    const moved = (u: string) => (u === 'b' ? { ...person('b')!, service_id: 8 } : person(u))
    expect(assignmentCalls(7, [{ uuid: 'b', note: '' }], new Map([['b', '']]), moved).map((c) => c.uuid)).toEqual(['b'])
  })
})
