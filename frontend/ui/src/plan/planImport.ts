// Copying lessons from the provider: the fetched data, the matching of the provider's people with
// ours (rows, sections, decisions, local people), and the lessons of a day on the grid.
import type { CreateLocalPersonInput, LessonKind } from '../api/records'
import { buildCreateInput, normalizeName, normalizeTc } from '../utils/localPerson'
import { fill, texts } from '../texts'
import type { ProviderKey } from './integration'
import { defaultLessonKind, DEFAULT_LESSON_KIND_ID } from './plan'
import type { PlanComparison } from './planGrid'
export type {
  ImportDayResult,
  ImportFetchResult,
  ImportLesson,
  ImportOrphan,
  ImportPerson,
  PersonKey,
  PersonKind,
  PersonLinkDecision,
} from '../api/planRecords'
import type { ImportLesson, ImportOrphan, ImportPerson, PersonKey, PersonLinkDecision, PlanIssue } from '../api/planRecords'
import type { JsonValue } from '../api/contract.gen'

export const keyOf = (k: PersonKey) => `${k.kind}:${k.external_id}`

export function peopleByKey(people: readonly ImportPerson[]): Map<string, ImportPerson> {
  return new Map(people.map((p) => [keyOf(p.key), p]))
}

/** The local uuid a lesson's person is linked to, or null. */
export function resolvedUuid(byKey: Map<string, ImportPerson>, k: PersonKey): string | null {
  const p = byKey.get(keyOf(k))
  return p?.resolved_uuid ? p.resolved_uuid : null
}

/** What applying one lesson gave: its "status" text, and a conflict's issues. */
export interface ApplyOutcome {
  status: string | null
  issues: PlanIssue[]
}

/** Reads the apply's answer, a record tagged by "status" that the contract gives as any JSON. */
export function applyOutcome(answer: JsonValue | undefined): ApplyOutcome {
  if (!answer || typeof answer !== 'object' || Array.isArray(answer)) return { status: null, issues: [] }
  const status = typeof answer.status === 'string' ? answer.status : null
  const list = Array.isArray(answer.issues) ? answer.issues : []
  const issues = list.filter(
    (i): i is { [key: string]: JsonValue } & PlanIssue => !!i && typeof i === 'object' && !Array.isArray(i) && typeof i.kind === 'string',
  )
  return { status, issues }
}

/** The local uuids of a lesson's educator and students; null while any of them is not linked. */
export function lessonPeople(l: ImportLesson, byKey: Map<string, ImportPerson>): { educator: string; students: string[] } | null {
  const educator = resolvedUuid(byKey, l.educator)
  const students = l.students.map((k) => resolvedUuid(byKey, k))
  if (!educator || students.some((s) => s === null)) return null
  return { educator, students: students as string[] }
}

// ---- matching ----

/** What a provider person opens as a local person; null without a name. */
export function localPersonInput(p: ImportPerson): CreateLocalPersonInput | null {
  const name = normalizeName(p.full_name)
  if (!name) return null
  const tc = normalizeTc(p.identity_number)
  return buildCreateInput({
    fullNamePlain: name,
    identityNumberPlain: tc ?? '',
    individualType: p.key.kind === 'educator' ? 2 : 1,
    showInPlanning: true,
    visibleWeekdays: 127,
    phone: '',
  })
}

export type Section = 'review' | 'auto' | 'decided'

export interface ResolveRow {
  key: string
  person: ImportPerson
  pickedUuid: string
  ignored: boolean
  createLocal: boolean
  initialUuid: string
  initialIgnored: boolean
  input: CreateLocalPersonInput | null
}

export function resolveRow(p: ImportPerson): ResolveRow {
  const pickedUuid = (p.needs_review ? p.suggestion : p.resolved_uuid) ?? ''
  const ignored = p.remembered ? !!p.ignored : false
  const input = localPersonInput(p)
  return {
    key: keyOf(p.key),
    person: p,
    pickedUuid,
    ignored,
    createLocal: p.needs_review && !p.remembered && !p.suggestion && input !== null,
    initialUuid: pickedUuid,
    initialIgnored: ignored,
    input,
  }
}

export const inSection = (r: ResolveRow, s: Section) =>
  s === 'review' ? r.person.needs_review : s === 'decided' ? r.person.remembered : !r.person.needs_review && !r.person.remembered

export function pick(r: ResolveRow, uuid: string) {
  r.pickedUuid = uuid
  if (uuid) {
    r.ignored = false
    r.createLocal = false
  }
}
export function setIgnored(r: ResolveRow, on: boolean) {
  r.ignored = on
  if (on) {
    r.pickedUuid = ''
    r.createLocal = false
  }
}
export function setCreateLocal(r: ResolveRow, on: boolean) {
  r.createLocal = on
  if (on) {
    r.pickedUuid = ''
    r.ignored = false
  }
}

const decisionOf = (r: ResolveRow): PersonLinkDecision => ({
  kind: r.person.key.kind,
  external_id: r.person.key.external_id,
  zuv_uuid: r.ignored ? null : r.pickedUuid || null,
  ignored: r.ignored,
})

/** The decisions the rows give (rows to open as local people give none here). */
export function rowDecisions(rows: readonly ResolveRow[]): PersonLinkDecision[] {
  const out: PersonLinkDecision[] = []
  for (const r of rows) {
    if (r.createLocal) continue
    let gives = false
    if (inSection(r, 'review') && (r.ignored || r.pickedUuid !== '')) gives = true
    if (inSection(r, 'decided') && (r.pickedUuid !== r.initialUuid || r.ignored !== r.initialIgnored)) gives = true
    if (inSection(r, 'auto') && (r.ignored || (r.pickedUuid !== '' && r.pickedUuid !== r.initialUuid))) gives = true
    if (gives) out.push(decisionOf(r))
  }
  return out
}

export const toOpenLocally = (rows: readonly ResolveRow[]) => rows.filter((r) => r.createLocal && !r.ignored && r.pickedUuid === '' && r.input !== null)

export type DuplicateOutcome = { link: string } | 'restorable' | 'blocked'

/** An "identity_duplicate" refusal: a link to the one live person of the same role, else why not. */
export function classifyDuplicate(error: unknown, individualType: number): DuplicateOutcome {
  const list = (error as { candidates?: unknown } | null)?.candidates
  const canon = new Map<string, { uuid: string; individual_type?: number; deleted?: boolean }>()
  if (!Array.isArray(list) || !list.length) return 'blocked'
  for (const c of list) {
    const k = (c as { canonical?: { uuid?: unknown; individual_type?: number; deleted?: boolean } } | null)?.canonical
    if (!k || typeof k.uuid !== 'string') return 'blocked'
    if (!canon.has(k.uuid)) canon.set(k.uuid, { uuid: k.uuid, individual_type: k.individual_type, deleted: k.deleted })
  }
  if (canon.size === 1) {
    const only = [...canon.values()][0]
    if (only.individual_type === individualType && only.deleted !== true) return { link: only.uuid }
    if (only.deleted === true) return 'restorable'
  }
  return 'blocked'
}

export function errorKindOf(e: unknown): string | null {
  const k = (e as { kind?: unknown } | null)?.kind
  return typeof k === 'string' ? k : null
}
export function errorMessageOf(e: unknown): string | null {
  if (typeof e === 'string') return e
  const m = (e as { message?: unknown } | null)?.message
  return typeof m === 'string' && m ? m : null
}

// ---- lessons of one day ----

export const FALLBACK_KIND: LessonKind = {
  id: DEFAULT_LESSON_KIND_ID,
  name: 'BKDS',
  camera_check: true,
  flexible: false,
  color: null,
  color_on_time: null,
  color_incomplete: null,
  color_absent: null,
  active: true,
  break_minutes: 10,
  is_builtin: true,
}

/** Each distinct lesson id gets a number from 1 in lesson order. */
export function lessonNumbers(lessons: readonly ImportLesson[]): Map<string, number> {
  const m = new Map<string, number>()
  for (const l of lessons) if (!m.has(l.external_id)) m.set(l.external_id, m.size + 1)
  return m
}

/** Why a lesson cannot be imported (first match), or null. */
export function notImportableReason(l: ImportLesson, byKey: Map<string, ImportPerson>, alreadyImported: ReadonlySet<string>): string | null {
  const t = texts.plan.importSelect
  if (alreadyImported.has(l.external_id)) return t.alreadyImported
  if (!resolvedUuid(byKey, l.educator)) return t.educatorUnmatched
  const s = l.students.find((k) => !resolvedUuid(byKey, k))
  if (s) return fill(t.studentUnmatched, { name: byKey.get(keyOf(s))?.full_name || '—' })
  return null
}

/** The kind a lesson is imported with: its mark, else its students' shared default, else the default kind. */
export function lessonKindId(
  l: ImportLesson,
  marks: ReadonlyMap<string, number>,
  byKey: Map<string, ImportPerson>,
  defaultKindOf: (uuid: string) => number | null | undefined,
  activeIds: Set<number>,
): number {
  const mark = marks.get(l.external_id)
  if (mark !== undefined) return mark
  const defaults = l.students.map((k) => {
    const u = resolvedUuid(byKey, k)
    return u ? defaultKindOf(u) : null
  })
  return defaultLessonKind(defaults, activeIds) ?? DEFAULT_LESSON_KIND_ID
}

export const planTime = (date: string, hhmm: string) => `${date}T${hhmm}:00+03:00`

const educatorColumnKey = (l: ImportLesson, byKey: Map<string, ImportPerson>) =>
  resolvedUuid(byKey, l.educator) ?? `name:${byKey.get(keyOf(l.educator))?.full_name ?? ''}`

/** A provider lesson as a grid record; the educator carries its column's key so the grid places it. */
export function lessonRecord(l: ImportLesson, id: number, byKey: Map<string, ImportPerson>, kind: LessonKind): PlanComparison {
  const person = (k: PersonKey) => ({
    zuv_uuid: resolvedUuid(byKey, k),
    display_name: byKey.get(keyOf(k))?.full_name ?? '',
    status: 'on_time',
    first_entry_at: null,
    last_exit_at: null,
  })
  const start = planTime(l.date, l.start)
  const end = planTime(l.date, l.end)
  return {
    plan_id: id,
    start_at: start,
    end_at: end,
    actual_start_at: null,
    actual_end_at: null,
    effective_start_at: start,
    effective_end_at: end,
    cell_status: 'no_activity',
    educator: { ...person(l.educator), zuv_uuid: educatorColumnKey(l, byKey) },
    students: l.students.map(person),
    lesson_kind: kind,
  } as unknown as PlanComparison
}

export function orphanRecord(o: ImportOrphan, nameOf: (uuid: string) => string): PlanComparison {
  const person = (uuid: string | null) => ({ zuv_uuid: uuid || null, display_name: uuid ? nameOf(uuid) : '', status: 'on_time', first_entry_at: null, last_exit_at: null })
  return {
    plan_id: -o.zuv_plan_id,
    start_at: o.start_at,
    end_at: o.end_at,
    actual_start_at: null,
    actual_end_at: null,
    effective_start_at: o.start_at,
    effective_end_at: o.end_at,
    cell_status: 'no_activity',
    educator: person(o.educator_uuid),
    students: (o.student_uuids ?? []).map(person),
    lesson_kind: FALLBACK_KIND,
  } as unknown as PlanComparison
}

/** One column per distinct educator of the lessons, then the orphans' educators not yet present. */
export function importColumns(
  lessons: readonly ImportLesson[],
  orphans: readonly ImportOrphan[],
  byKey: Map<string, ImportPerson>,
  nameOf: (uuid: string) => string,
): { uuid: string; name: string; unresolved: boolean }[] {
  const out: { uuid: string; name: string; unresolved: boolean }[] = []
  const seen = new Set<string>()
  for (const l of lessons) {
    const key = educatorColumnKey(l, byKey)
    if (seen.has(key)) continue
    seen.add(key)
    out.push({ uuid: key, name: byKey.get(keyOf(l.educator))?.full_name ?? '', unresolved: !resolvedUuid(byKey, l.educator) })
  }
  for (const o of orphans) {
    const u = o.educator_uuid
    if (!u || seen.has(u)) continue
    seen.add(u)
    out.push({ uuid: u, name: nameOf(u), unresolved: false })
  }
  return out
}

export function orphanTooltip(provider: ProviderKey): string {
  const t = texts.plan.importSelect
  return provider === 'ecop' ? t.orphanEcop : provider === 'yopeck' ? t.orphanYopeck : t.orphanLila
}

/** Toggling a lesson with a kind marking on: unmark when it has that kind, else mark and select. */
export function toggleMark(marks: Map<string, number>, selection: Set<number>, externalId: string, id: number, kindId: number): void {
  if (marks.get(externalId) === kindId) {
    marks.delete(externalId)
    return
  }
  marks.set(externalId, kindId)
  selection.add(id)
}

/** The result toast of an import: its kind and text. */
export function importResultMessage(c: { imported: number; unchanged: number; removed: number; lessonFailures: number; removalFailures: number }): {
  kind: 'success' | 'info' | 'error'
  text: string
  leave: boolean
} {
  const t = texts.plan.importSelect
  const parts: string[] = []
  if (c.imported > 0) parts.push(fill(t.imported, { count: c.imported }))
  if (c.unchanged > 0) parts.push(fill(t.unchanged, { n: c.unchanged }))
  if (c.removed > 0) parts.push(fill(t.removed, { n: c.removed }))
  const fail = c.lessonFailures + c.removalFailures
  if (!parts.length) {
    return { kind: 'error', text: c.removalFailures > 0 && c.lessonFailures === 0 ? t.noneRemoved : t.noneImported, leave: false }
  }
  const text = parts.join(', ')
  if (fail > 0) return { kind: 'error', text: `${text} · ${fill(t.failures, { fail })}`, leave: false }
  if (c.imported === 0 && c.removed === 0) return { kind: 'info', text, leave: false }
  return { kind: 'success', text, leave: true }
}
