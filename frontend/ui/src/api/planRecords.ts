// The plan area's records as the program answers the plan commands and takes their arguments
// (snake_case members, as the program writes them). The plan modules (plan/) work on them and
// re-export them under their own names; the command contract (commands.ts) names them.
import type { LessonKind } from './records'

// ---- a day of plans ----

export type LessonOutcome = 'on_time' | 'late' | 'incomplete' | 'absent' | 'exempt'
export type CellStatus = 'attended_on_time' | 'partial' | 'no_activity' | 'exempt'

export interface ServiceRef {
  id: number
  name: string
  color: string | null
}

export interface ComparisonPerson {
  zuv_uuid: string | null
  display_name: string
  status: LessonOutcome
  first_entry_at: string | null
  last_exit_at: string | null
  service?: ServiceRef | null
  service_note?: string | null
  return_service?: { mode: 'same' | 'none' | 'other'; service: ServiceRef | null; note: string | null } | null
}

// A lesson kind as a plan row carries it.
export type LessonKindRef = Omit<LessonKind, 'break_minutes' | 'is_builtin'>

/** One lesson of a day with its planned, actual and shown times (ISO texts at +03:00). */
export interface PlanComparison {
  plan_id: number
  start_at: string
  end_at: string
  actual_start_at: string | null
  actual_end_at: string | null
  actual_computed_at: string | null
  actual_source: string | null
  effective_start_at: string
  effective_end_at: string
  cell_status: CellStatus
  educator: ComparisonPerson
  students: ComparisonPerson[]
  shift_reason: { participant_name: string; cause_start_at: string | null } | null
  lesson_kind: LessonKindRef
}

export interface Planning {
  working_hours_start: string
  working_hours_end: string
  working_weekdays: number
  grid_minutes: number
}

// ---- the rules of a day ----

export interface DayRules {
  late_start_enabled?: boolean | null
  late_start_max_minutes?: number | null
  early_finish_enabled?: boolean | null
  early_finish_max_minutes?: number | null
  early_finish_ignore_educator_exit?: boolean | null
  early_start_enabled?: boolean | null
  early_start_max_minutes?: number | null
}

// ---- presence ----

export interface BoundsRow {
  uuid: string
  first_seen: string
  last_seen: string | null
  last_exit_at: string | null
}

// ---- plan providers ----

export type ProviderKey = 'lila' | 'ecop' | 'yopeck'

export interface StoredCredentials {
  server_url?: string | null
  username?: string | null
}

export interface SignInRequest {
  provider: ProviderKey
  serverUrl: string
  username: string
  password: string
}

// ---- the plan import ----

export type PersonKind = 'educator' | 'student'

export interface PersonKey {
  kind: PersonKind
  external_id: string
}

export interface ImportLesson {
  external_id: string
  date: string
  start: string
  end: string
  educator: PersonKey
  students: PersonKey[]
}

export interface ImportPerson {
  key: PersonKey
  full_name: string
  identity_number: string | null
  resolved_uuid: string | null
  ignored: boolean
  remembered: boolean
  needs_review: boolean
  suggestion: string | null
  confidence: string
}

export interface ImportOrphan {
  zuv_plan_id: number
  external_id: string
  start_at: string
  end_at: string
  educator_uuid: string | null
  student_uuids: string[]
}

export interface ImportFetchResult {
  lessons: ImportLesson[]
  people: ImportPerson[]
  orphans?: ImportOrphan[]
  already_imported?: string[]
}

export interface PersonLinkDecision {
  kind: PersonKind
  external_id: string
  zuv_uuid: string | null
  ignored: boolean
}

// ---- the plan check ----

export type CheckKey = 'completion' | 'coverage' | 'source' | 'saat'

export type CheckSelection = Record<CheckKey, boolean>

export interface SourceIssueRow {
  kind: string
  source_start: string | null
  source_end: string | null
  quorel_start: string | null
  quorel_end: string | null
  external_id: string | null
  zuv_plan_id: number | null
  educator_uuid: string | null
  student_uuids: string[]
  educator_name: string | null
  student_names: string[]
  unresolved_people: string[]
}
export interface SourceCheckDay {
  source_lessons: number
  quorel_plans: number
  matched: number
  rows: SourceIssueRow[]
}
export interface SaatCheckRow {
  id: string
  title?: string
  tarih: string
  slot: string
  ogrenci_ad: string
  personel_ad: string
  current: string | null
  proposed: string | null
  low_confidence: boolean
}
export interface SaatCheckDay {
  update: number
  low_confidence: number
  unmatched: number
  partial: number
  locked: number
  conflict: number
  other: number
  no_actual: number
  error: string | null
  rows: SaatCheckRow[]
}
export interface CompletionCheckDay {
  checked: number
  pending: number
  provisional: number
  camera_less: number
  rows: PlanComparison[]
}
export interface CoverageRow {
  uuid: string
  first_entry: string
  last_exit: string
  exit_read: boolean
  exempt_lessons: number
}
export interface CoverageDay {
  present: number
  rows: CoverageRow[]
}
export interface PlanCheckDay {
  date: string
  future?: boolean
  source: SourceCheckDay | null
  saat: SaatCheckDay | null
  completion: CompletionCheckDay | null
  coverage: CoverageDay | null
}
export interface CheckFailure {
  check: string
  reason: string
  detail: string | null
}
export type PlanCheckTotals = Record<string, number>
export interface PlanCheckReport {
  provider: string
  start: string
  end: string
  checks: CheckSelection
  days: PlanCheckDay[]
  skipped: CheckFailure[]
  totals: PlanCheckTotals
  unmatched_people: { kind: string; full_name: string }[]
  unreadable_source_rows: number
  unreadable_source_examples: string[]
}

// ---- a refused plan save ----

export interface PlanIssue {
  kind: string
  [field: string]: unknown
}

// ---- the lesson-hour write-back ----

/** A lesson hour of the provider beside the local lesson; `save_ref` goes back unchanged on apply. */
export interface SaatPreviewRow {
  id: string | number
  save_ref: string
  tarih: string
  slot: string
  ogrenci_ad: string
  personel_ad: string
  current: string | null
  proposed: string | null
  action: string
  low_confidence: boolean
}

export interface SaatApplyResult {
  id: string | number
  ok: boolean
  message: string
}

// ---- the scheduled jobs ----

export type JobName = 'import' | 'saat'

export interface Trigger {
  time: string
  span_days: number
}

export interface AutoSyncJob {
  job: JobName
  enabled: boolean
  triggers: Trigger[]
  weekdays: number
  create_local_unmatched: boolean
  update_on_time_change: boolean
  last_run_at: string | null
  last_run_status: string | null
  last_run_summary: Record<string, unknown> | null
}
