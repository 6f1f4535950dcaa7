// Rules of the lesson-kind and service editors: the status colour slots, the students a service
// may take, and the calls that bring the students' default service in line with the editor.
import type { LessonKindInput } from '../api/records'
import { turkishFold } from '../utils/turkish'
import { compareTr } from './plan'
import { DEFAULT_STATUS_COLORS, validColor, type KindSlot } from './planCellTint'

export type SlotField = 'colorOnTime' | 'colorIncomplete' | 'colorAbsent'
export const SLOT_FIELD: Record<KindSlot, SlotField> = {
  on_time: 'colorOnTime',
  incomplete: 'colorIncomplete',
  absent: 'colorAbsent',
}

export interface KindDraft extends Required<LessonKindInput> {
  id: number | null
  active: boolean
  isBuiltin: boolean
}

export const newKindDraft = (): KindDraft => ({
  id: null,
  name: '',
  cameraCheck: true,
  flexible: false,
  color: null,
  colorOnTime: null,
  colorIncomplete: null,
  colorAbsent: null,
  active: true,
  breakMinutes: 10,
  isBuiltin: false,
})

/** The colour a slot shows: the kind's own valid colour, else the default. */
export const effectiveColor = (d: KindDraft, slot: KindSlot) => validColor(d[SLOT_FIELD[slot]]) ?? DEFAULT_STATUS_COLORS[slot]

/**
 * A colour typed into a slot's text field: a valid colour becomes the slot's own (lower case);
 * anything else leaves the own colour alone and marks the slot. Answers whether it was taken.
 */
export function typeSlotColor(d: KindDraft, slot: KindSlot, text: string): boolean {
  const c = validColor(text)
  if (!c) return false
  d[SLOT_FIELD[slot]] = c
  return true
}

/** The first slot whose own colour is set but not valid, if any (saving is refused then). */
export function firstInvalidSlot(d: KindDraft): KindSlot | null {
  for (const slot of Object.keys(SLOT_FIELD) as KindSlot[]) {
    const own = d[SLOT_FIELD[slot]]
    if (own != null && own !== '' && !validColor(own)) return slot
  }
  return null
}

/** The failure's code: the text a command fails with, or the code the web answer carries. */
export function errorCode(e: unknown): string {
  if (typeof e === 'string') return e.trim()
  if (e && typeof e === 'object') {
    const o = e as { error?: unknown; kind?: unknown; message?: unknown }
    for (const v of [o.error, o.kind, o.message]) if (typeof v === 'string' && v) return v.trim()
  }
  return ''
}

// ---- services ----

export interface StudentRow {
  uuid: string
  individual_type?: unknown
  deleted_at?: unknown
  merged_into_uuid?: unknown
  service_id?: number | null
  service_note?: string | null
  return_service_mode?: 'same' | 'none' | 'other' | null
  return_service_id?: number | null
  return_note?: string | null
}

export interface Assigned {
  uuid: string
  note: string
}

const isActiveStudent = (r: StudentRow) => r.individual_type === 1 && r.deleted_at == null && r.merged_into_uuid == null
const trimmed = (s: string | null | undefined) => (s ?? '').trim()

/** The students a service has when its editor opens, by display name. */
export function assignedStudents(rows: Iterable<StudentRow>, serviceId: number, nameOf: (uuid: string) => string): Assigned[] {
  return [...rows]
    .filter((r) => isActiveStudent(r) && r.service_id === serviceId)
    .map((r) => ({ uuid: r.uuid, note: trimmed(r.service_note) }))
    .sort((a, b) => compareTr(nameOf(a.uuid), nameOf(b.uuid)))
}

/** Students who may be added: active, not listed yet, without another service, matching the search. */
export function serviceCandidates(
  rows: Iterable<StudentRow>,
  serviceId: number | null,
  assigned: Assigned[],
  search: string,
  nameOf: (uuid: string) => string,
): StudentRow[] {
  const taken = new Set(assigned.map((a) => a.uuid))
  const q = turkishFold(search.trim())
  return [...rows]
    .filter(
      (r) =>
        isActiveStudent(r) &&
        !taken.has(r.uuid) &&
        (r.service_id == null || (serviceId != null && r.service_id === serviceId)) &&
        turkishFold(nameOf(r.uuid)).includes(q),
    )
    .sort((a, b) => compareTr(nameOf(a.uuid), nameOf(b.uuid)))
}

export interface ServiceCall {
  uuid: string
  serviceId: number | null
  serviceNote: string | null
  returnServiceMode: 'same' | 'none' | 'other'
  returnServiceId: number | null
  returnNote: string | null
}

/**
 * One call per student whose default service must change: added or re-noted students get this
 * service, removed ones none; the return trip stays as the person has it.
 */
export function assignmentCalls(
  serviceId: number,
  assigned: Assigned[],
  initial: Map<string, string>,
  person: (uuid: string) => StudentRow | undefined,
): ServiceCall[] {
  const keepReturn = (uuid: string) => {
    const p = person(uuid)
    return {
      returnServiceMode: p?.return_service_mode ?? 'same',
      returnServiceId: p?.return_service_id ?? null,
      returnNote: p?.return_note ?? null,
    }
  }
  const out: ServiceCall[] = []
  const now = new Set<string>()
  for (const a of assigned) {
    now.add(a.uuid)
    const note = trimmed(a.note)
    const before = initial.get(a.uuid)
    if (before !== undefined && trimmed(before) === note && person(a.uuid)?.service_id === serviceId) continue
    out.push({ uuid: a.uuid, serviceId, serviceNote: note === '' ? null : note, ...keepReturn(a.uuid) })
  }
  for (const uuid of initial.keys()) {
    if (!now.has(uuid)) out.push({ uuid, serviceId: null, serviceNote: null, ...keepReturn(uuid) })
  }
  return out
}
