// A student's service choice for one lesson: pick-up service, note, and how the student goes home.
// Every rule answers a new pick and keeps its invariants: without a pick-up service all else is
// empty; a return service only in mode "other" and never the pick-up one; mode "none" has no
// return note.

export type ReturnMode = 'same' | 'none' | 'other'

export interface StudentServicePick {
  service_id: number | null
  note: string | null
  return_service_mode: ReturnMode
  return_service_id: number | null
  return_note: string | null
}

export const NOTE_MAX = 200

export const emptyPick = (): StudentServicePick => ({
  service_id: null,
  note: null,
  return_service_mode: 'same',
  return_service_id: null,
  return_note: null,
})

const trimmedOrNull = (t: string | null | undefined) => {
  const v = (t ?? '').trim()
  return v === '' ? null : v
}
const codePoints = (t: string | null) => [...(t ?? '').trim()].length

export function validatePick(p: StudentServicePick): 'return_service_required' | 'invalid_note' | null {
  if (p.service_id == null) return null
  if (p.return_service_mode === 'other' && p.return_service_id == null) return 'return_service_required'
  if (codePoints(p.note) > NOTE_MAX) return 'invalid_note'
  if (p.return_service_mode !== 'none' && codePoints(p.return_note) > NOTE_MAX) return 'invalid_note'
  return null
}

export function withService(p: StudentServicePick, id: number | null): StudentServicePick {
  if (id == null) return emptyPick()
  const next = { ...p, service_id: id }
  if (next.return_service_mode === 'other' && next.return_service_id === id) {
    next.return_service_mode = 'same'
    next.return_service_id = null
  }
  return next
}

export function withNote(p: StudentServicePick, text: string | null): StudentServicePick {
  return { ...p, note: p.service_id == null ? null : trimmedOrNull(text) }
}

export function withReturnMode(p: StudentServicePick, mode: ReturnMode): StudentServicePick {
  if (p.service_id == null) return { ...p }
  if (mode === 'none') return { ...p, return_service_mode: 'none', return_service_id: null, return_note: null }
  if (mode === 'same') return { ...p, return_service_mode: 'same', return_service_id: null }
  return { ...p, return_service_mode: 'other' }
}

export function withReturnService(p: StudentServicePick, id: number | null): StudentServicePick {
  if (p.service_id == null) return { ...p }
  if (id == null) return { ...p, return_service_mode: 'other', return_service_id: null }
  if (id === p.service_id) return { ...p, return_service_mode: 'same', return_service_id: null }
  return { ...p, return_service_mode: 'other', return_service_id: id }
}

export function withReturnNote(p: StudentServicePick, text: string | null): StudentServicePick {
  if (p.service_id == null || p.return_service_mode === 'none') return { ...p, return_note: null }
  return { ...p, return_note: trimmedOrNull(text) }
}

export const hasCustomReturn = (p: StudentServicePick) => p.return_service_mode !== 'same' || p.return_note != null

export function picksEqual(a: StudentServicePick | null | undefined, b: StudentServicePick): boolean {
  if (!a) return false
  const same = (x: string | null, y: string | null) => (x || null) === (y || null)
  return (
    a.service_id === b.service_id &&
    same(a.note, b.note) &&
    a.return_service_mode === b.return_service_mode &&
    a.return_service_id === b.return_service_id &&
    same(a.return_note, b.return_note)
  )
}

export interface PersonServiceDefaults {
  service_id?: number | null
  service_note?: string | null
  return_service_mode?: ReturnMode | null
  return_service_id?: number | null
  return_note?: string | null
}

/** The pick a person's stored defaults give, kept only while the services are active. */
export function pickFromIndividual(person: PersonServiceDefaults | null | undefined, activeIds: Set<number>): StudentServicePick {
  if (!person || person.service_id == null || !activeIds.has(person.service_id)) return emptyPick()
  const returnActive = person.return_service_id != null && activeIds.has(person.return_service_id)
  const mode: ReturnMode =
    person.return_service_mode === 'other' && returnActive ? 'other' : person.return_service_mode === 'none' ? 'none' : 'same'
  return {
    service_id: person.service_id,
    note: person.service_note ?? null,
    return_service_mode: mode,
    return_service_id: mode === 'other' ? person.return_service_id ?? null : null,
    return_note: mode === 'none' ? null : person.return_note ?? null,
  }
}
