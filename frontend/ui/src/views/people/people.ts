import type { IndividualRow } from '../../stores/peopleCache'
import { texts } from '../../texts'
import { turkishFold } from '../../utils/turkish'
import { badgeStyle } from '../../plan/lessonKindColors'

// The local person form is shared with the plan import, below the views.
export {
  buildCreateInput,
  buildUpdateInput,
  hasErrors,
  newLocalPersonForm,
  normalizeName,
  normalizeTc,
  validateLocalPersonForm,
  type LocalPersonForm,
  type LocalPersonFormErrors,
} from '../../utils/localPerson'

/** The code of a failure: an object's kind, the kind inside a JSON text, else the text itself. */
export function errorKind(e: unknown): string {
  if (e && typeof e === 'object' && typeof (e as { kind?: unknown }).kind === 'string') return (e as { kind: string }).kind
  const text = typeof e === 'string' ? e : e instanceof Error ? e.message : e && typeof e === 'object' ? String((e as { message?: unknown }).message ?? '') : ''
  if (!text) return 'internal_error'
  try {
    const parsed = JSON.parse(text)
    if (parsed && typeof parsed === 'object' && typeof parsed.kind === 'string') return parsed.kind
  } catch {
    // a plain code text
  }
  return text
}

/** The whole failure as an object, when it carries one (also inside a JSON text). */
export function errorObject(e: unknown): Record<string, unknown> | null {
  if (e && typeof e === 'object' && !(e instanceof Error)) return e as Record<string, unknown>
  const text = typeof e === 'string' ? e : e instanceof Error ? e.message : ''
  try {
    const parsed = JSON.parse(text)
    return parsed && typeof parsed === 'object' ? parsed : null
  } catch {
    return null
  }
}

export function personErrorText(e: unknown): string {
  const kind = errorKind(e)
  const table = texts.people.errors as Record<string, string>
  if (kind === 'not_found') return table.service_not_found!
  return Object.prototype.hasOwnProperty.call(table, kind) && kind !== 'other' ? table[kind]! : table.other!
}

export interface DuplicateCandidate {
  uuid: string
  deleted_at: string | null
  merged_into_uuid: string | null
  canonical?: { uuid: string; individual_type?: number; deleted?: boolean }
}

export type StatusFilter = 'active' | 'deleted' | 'all'
export const statusFromQuery = (q: unknown): StatusFilter => (q === 'deleted' || q === 'all' ? q : 'active')

export interface PeopleFilter {
  search: string
  role: number | null
  source: 'zuv' | 'local' | null
  status: StatusFilter
}

export type SortKey = 'name' | 'role'
export const nameCollator = new Intl.Collator('tr-TR')

// A key of each character of nearly every name: its place in the Turkish order, taken from the
// collator itself (ignoring case and accents), so that the plain order of two keys is the
// collator's first-level order. A name with another character has no key and is compared by the
// collator; so are two names whose keys are equal (they differ in case or accents only).
// Comparing keys is many times faster than the collator, which 50,000 names need.
const KEY_CHARS =
  ' !"#$%&\'()*+,-./0123456789:;<=>?@[\\]^_`{|}~abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZçğıöşüÇĞİÖŞÜâîûÂÎÛ'
const KEY_END = 0x180
let keyTable: (string | null)[] | undefined

function primaryTable(): (string | null)[] {
  if (keyTable) return keyTable
  const base = new Intl.Collator('tr-TR', { sensitivity: 'base' })
  // A character the collator ignores has no place in a key.
  const chars = [...KEY_CHARS].filter((c) => base.compare(c, '') !== 0).sort(base.compare)
  const table: (string | null)[] = new Array(KEY_END).fill(null)
  let rank = 0
  for (let i = 0; i < chars.length; i++) {
    if (i > 0 && base.compare(chars[i - 1]!, chars[i]!) !== 0) rank++
    table[chars[i]!.charCodeAt(0)] = String.fromCharCode(0x100 + rank)
  }
  return (keyTable = table)
}

/** The name's key of the Turkish first-level order; null for a name with an uncommon character. */
export function nameSortKey(name: string): string | null {
  const table = primaryTable()
  let key = ''
  for (let i = 0; i < name.length; i++) {
    const c = name.charCodeAt(i)
    const w = c < KEY_END ? table[c]! : null
    if (w === null) return null
    key += w
  }
  return key
}

export interface PersonEntry {
  row: IndividualRow
  name: string
  /** See nameSortKey. */
  nameKey: string | null
  /** The folded display name and server name, made by the first search. */
  folded?: { name: string; server: string }
}

/** The names of one load, with their sort keys. */
export function indexPeople(rows: Iterable<IndividualRow>, name: (r: IndividualRow) => string): PersonEntry[] {
  const out: PersonEntry[] = []
  for (const row of rows) {
    const n = name(row)
    out.push({ row, name: n, nameKey: nameSortKey(n) })
  }
  return out
}

// Folded once per load, at the first search, so typing in the search field only scans.
function foldedOf(e: PersonEntry): { name: string; server: string } {
  if (e.folded) return e.folded
  const name = turkishFold(e.name)
  const server = e.row.full_name ?? ''
  return (e.folded = { name, server: server === e.name ? name : turkishFold(server) })
}

/** Display names in the Turkish collation's order. */
export function compareNames(a: PersonEntry, b: PersonEntry): number {
  if (a.nameKey !== null && b.nameKey !== null) {
    if (a.nameKey < b.nameKey) return -1
    if (a.nameKey > b.nameKey) return 1
  }
  return nameCollator.compare(a.name, b.name)
}

/** The entries in the list's order: by name, or by role (a missing one last) and then by name. */
export function sortPeople(entries: readonly PersonEntry[], sort: { key: SortKey; asc: boolean }): PersonEntry[] {
  const roleOf = (r: IndividualRow) => (typeof r.individual_type === 'number' ? r.individual_type : Number.MAX_SAFE_INTEGER)
  const dir = sort.asc ? 1 : -1
  return [...entries].sort((a, b) => {
    if (sort.key === 'role') {
      const d = roleOf(a.row) - roleOf(b.row)
      if (d !== 0) return d * dir
      return compareNames(a, b)
    }
    return compareNames(a, b) * dir
  })
}

/** The rows of sorted entries that pass the filter, in the same order. */
export function filterSorted(entries: readonly PersonEntry[], f: PeopleFilter): IndividualRow[] {
  const needle = turkishFold(f.search.trim())
  const out: IndividualRow[] = []
  for (const e of entries) {
    const r = e.row
    const gone = r.deleted_at != null || r.merged_into_uuid != null
    if (f.status === 'active' ? gone : f.status === 'deleted' ? !gone : false) continue
    if (f.source && r.source !== f.source) continue
    if (f.role != null && r.individual_type !== f.role) continue
    if (needle) {
      const folded = foldedOf(e)
      if (!folded.name.includes(needle) && !folded.server.includes(needle)) continue
    }
    out.push(r)
  }
  return out
}

/** The rows the list shows, in order. */
export function filterPeople(entries: readonly PersonEntry[], f: PeopleFilter, sort: { key: SortKey; asc: boolean }): IndividualRow[] {
  return filterSorted(sortPeople(entries, sort), f)
}

/** Badge colours of a palette name (the lesson kinds' palette); none for an unknown name. */
export function paletteStyle(name: string | null | undefined): Record<string, string> | undefined {
  return badgeStyle(name) ?? undefined
}

export interface ServicePick {
  serviceId: number | null
  serviceNote: string
  returnServiceMode: 'same' | 'none' | 'other'
  returnServiceId: number | null
  returnNote: string
}

export const emptyPick = (): ServicePick => ({ serviceId: null, serviceNote: '', returnServiceMode: 'same', returnServiceId: null, returnNote: '' })

export function withService(p: ServicePick, id: number | null): ServicePick {
  if (id == null) return emptyPick()
  const next = { ...p, serviceId: id }
  if (next.returnServiceMode === 'other' && next.returnServiceId === id) {
    next.returnServiceMode = 'same'
    next.returnServiceId = null
  }
  return next
}

export function withReturnMode(p: ServicePick, mode: ServicePick['returnServiceMode']): ServicePick {
  if (p.serviceId == null) return p
  if (mode === 'none') return { ...p, returnServiceMode: 'none', returnServiceId: null, returnNote: '' }
  if (mode === 'same') return { ...p, returnServiceMode: 'same', returnServiceId: null }
  return { ...p, returnServiceMode: 'other' }
}

export function withReturnService(p: ServicePick, id: number | null): ServicePick {
  if (p.serviceId == null) return p
  if (id != null && id === p.serviceId) return { ...p, returnServiceMode: 'same', returnServiceId: null }
  return { ...p, returnServiceMode: 'other', returnServiceId: id }
}

const tooLong = (t: string) => [...t.trim()].length > 200

export function validatePick(p: ServicePick): 'return_service_required' | 'invalid_note' | null {
  if (p.serviceId == null) return null
  if (p.returnServiceMode === 'other' && p.returnServiceId == null) return 'return_service_required'
  if (tooLong(p.serviceNote) || (p.returnServiceMode !== 'none' && tooLong(p.returnNote))) return 'invalid_note'
  return null
}

export function pickFromRow(r: IndividualRow): ServicePick {
  const id = typeof r.service_id === 'number' ? r.service_id : null
  if (id == null) return emptyPick()
  const mode = r.return_service_mode === 'none' || r.return_service_mode === 'other' ? r.return_service_mode : 'same'
  return {
    serviceId: id,
    serviceNote: (r.service_note as string | null) ?? '',
    returnServiceMode: mode,
    returnServiceId: mode === 'other' ? ((r.return_service_id as number | null) ?? null) : null,
    returnNote: mode === 'none' ? '' : ((r.return_note as string | null) ?? ''),
  }
}

const nullIfEmpty = (t: string) => (t.trim() === '' ? null : t.trim())

/** The arguments of the service command for a pick. */
export function serviceArgs(uuid: string, p: ServicePick) {
  return {
    uuid,
    serviceId: p.serviceId,
    serviceNote: nullIfEmpty(p.serviceNote),
    returnServiceMode: p.returnServiceMode,
    returnServiceId: p.returnServiceId,
    returnNote: nullIfEmpty(p.returnNote),
  }
}

export function picksDiffer(a: ServicePick, b: ServicePick): boolean {
  return (
    a.serviceId !== b.serviceId ||
    a.serviceNote.trim() !== b.serviceNote.trim() ||
    a.returnServiceMode !== b.returnServiceMode ||
    a.returnServiceId !== b.returnServiceId ||
    a.returnNote.trim() !== b.returnNote.trim()
  )
}

/** A masked override as typed: none when empty or the same as the server's value. */
export function overrideValue(typed: string, server: string | null | undefined): string | null {
  const t = typed.trim()
  return t === '' || t === (server ?? '').trim() ? null : t
}

export const WEEKDAY_BITS = [0, 1, 2, 3, 4, 5, 6] as const
