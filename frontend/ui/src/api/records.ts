// The records the program answers commands with, as they travel on the wire (snake_case members,
// as the program writes them). Written once here; the command contract (commands.ts) names them
// as answers, and views and composables import them from here or through the module that uses them.

export interface Service {
  id: number
  name: string
  color: string | null
  note: string | null
  active: boolean
}

export interface LessonKind {
  id: number
  name: string
  camera_check: boolean
  flexible: boolean
  color: string | null
  color_on_time: string | null
  color_incomplete: string | null
  color_absent: string | null
  active: boolean
  break_minutes: number | null
  is_builtin?: boolean
}

/** A lesson kind's fields as the create and update commands take them. */
export interface LessonKindInput {
  name: string
  cameraCheck: boolean
  flexible: boolean
  color: string | null
  colorOnTime: string | null
  colorIncomplete: string | null
  colorAbsent: string | null
  breakMinutes: number | null
}

export type ScreenKind =
  | 'live_feed'
  | 'pending'
  | 'daily_attendance'
  | 'educator_session_tracking'
  | 'plan_control'
  | 'service_tracking'

export type ScreenMode = 'local' | 'server'

export type RoleFilter = 'all' | 'student' | 'educator'

export type NameDisplay = 'masked' | 'plain'

/** One screen as the editor holds it, and as `get_screen` answers it. */
export interface ScreenForm {
  id: number
  name: string
  kind: ScreenKind
  mode: ScreenMode
  access_code: string
  password: string
  relay_url: string | null
  role_filter: RoleFilter
  name_display: NameDisplay
  enabled: boolean
  config_json: string
}

/** A row of `list_screens`. */
export interface ScreenListItem {
  id: number
  name: string
  kind: string
  mode: string
  access_code: string
  role_filter: string
  name_display: string
  enabled: boolean
  config_json: string
}

export interface RuntimeEntry {
  id: number
  connected_peers: number
  online: boolean
  last_error: string | null
}

export interface NetworkInfo {
  local_ip: string
  port: number
  web_port?: number
  presence_url?: string | null
  relay_url?: string | null
  worker_url: string
}

export interface IndividualRow {
  uuid: string
  deleted_at?: string | null
  merged_into_uuid?: string | null
  show_in_planning?: boolean
  full_name_plain?: string | null
  full_name_masked_override?: string | null
  full_name?: string | null
  identity_number_plain?: string | null
  identity_number_masked_override?: string | null
  identity_number?: string | null
  [field: string]: unknown
}

/** What `merge_people` answers: the person the two became and what moved (also for a merge already made). */
export type MergeResult = {
  source_uuid: string
  target_uuid: string
  already_merged: boolean
  references: MergeReferenceCounts
  affected_dates: string[]
  affected_screen_ids: number[]
  pending_merge_count: number
}

/** A pair of people the program thinks may be one person. */
export interface MergeCandidate {
  person_a: MergePersonView
  person_b: MergePersonView
  evidence: string
  evidence_fingerprint: string
  status: 'pending' | 'dismissed' | 'merged' | 'stale'
  detected_at: string
  decided_at: string | null
  merge_allowed: boolean
}

export interface LocalUserSession {
  id: number | null
  username: string | null
  remembered_username: string | null
}

export interface UpdateInfo {
  version: string
  current_version?: string
  mandatory?: boolean
  notes?: string
  pub_date?: string
}

export type NotificationMode = 'always' | 'when_closed' | 'off'

export interface NotificationPrefs {
  mode: NotificationMode
}

export type StartupStatus = 'loading' | 'needs_setup' | 'needs_local_user' | 'locked' | 'ready'

export interface ActivityPage {
  items: Activity[]
  total: number
}

export interface DailyCounts {
  entries: number
  exits: number
  educators_entered: number
  students_entered: number
}

export interface Educator {
  uuid: string
  display_name: string
  source: string
}

export interface PresenceRow {
  uuid: string
  first_entry_at: string | null
  last_exit_at: string | null
}

export interface ApplyPlansResult {
  applied?: number
  updated?: number
  removed?: number
  skipped_unmatched?: number
  conflict_skipped?: number
  skipped_time_changed?: number
  local_person_failed?: number
  failed?: number
  remove_failed?: number
  local_persons_created?: number
  local_persons_linked?: number
  blocked_people?: { full_name?: string; reason?: string }[]
}

export interface ApplySaatResult {
  applied?: number
  failed?: number
  skipped_not_confirmed?: number
}

export interface VerifyResult {
  days: number
  scanned: number
  missing: number
  inserted: number
  pages: number
}

export interface RecoveryUser {
  id: number
  username: string
  display_name: string
}

/** How a lesson of the session report ended for the person. */
export type SessionOutcome = 'on_time' | 'late' | 'incomplete' | 'absent' | 'exempt'

/** A lesson of `get_person_session_detail`. */
export interface SessionLesson {
  plan_id: number
  date: string
  planned_start: string
  planned_end: string
  lesson_type: 'individual' | 'group'
  status: SessionOutcome
  entry_at: string | null
  exit_at: string | null
  delay_minutes?: number | null
  short_minutes?: number | null
  co_late?: { display_name: string; delay_minutes: number }[]
}

export interface DeletePreview {
  deleted_at: string | null
  references: Record<string, number>
  hard_delete_eligible: boolean
  lineage_exists: boolean
  may_reappear_after_sync: boolean
}

export interface Activity {
  uuid: string
  individual_uuid?: string
  activity_type?: string
  activity_time?: string
  is_matched_manually?: boolean
  local_inserted_at?: string | null
  [field: string]: unknown
}

/** A local person as `create_local_person` takes it. */
export interface CreateLocalPersonInput {
  full_name_plain: string
  identity_number_plain: string | null
  individual_type: number
  show_in_planning: boolean
  visible_weekdays: number
  phone: string | null
}

/** A local person's changes as `update_local_person` takes them: its role stays. */
export type UpdateLocalPersonInput = { uuid: string } & Omit<CreateLocalPersonInput, 'individual_type'>

/** A row of `local_user_list`, the members the users page reads. */
export interface UserRow {
  id: number
  username: string
  display_name: string
  account_type: string
  created_at: string
}

/** The phone app's link as the mobile commands answer it. */
export interface ProvisioningInfo {
  registered: boolean
  install_code?: string | null
  fingerprint?: string | null
  provision_url?: string | null
  [member: string]: unknown
}

export interface MobileUser {
  id: number
  username: string
  display_name: string
  role: string
  scoped_educator_uuid: string | null
  can_start_early: boolean
  flow_scope: string
  name_display: string
}

export interface ScopeEducator {
  uuid: string
  display_name: string
}

/** The attendance tolerance rules as `set_attendance_correction` takes them. */
export interface CorrectionFields {
  lateStartEnabled: boolean
  lateStartMaxMinutes: number
  earlyFinishEnabled: boolean
  earlyFinishMaxMinutes: number
  earlyFinishIgnoreEducatorExit: boolean
  earlyStartEnabled: boolean
  earlyStartMaxMinutes: number
}

export interface SessionCounts {
  planned: number
  on_time: number
  late: number
  incomplete: number
  absent: number
  exempt: number
  delivered: number
}

export interface ReportRow {
  zuv_uuid?: string | null
  display_name: string
  individual: SessionCounts
  group: SessionCounts
}

/** What `compute_session_report` answers. */
export interface SessionReport {
  range_start: string
  range_end: string
  upcoming_excluded: number
  educators: ReportRow[]
  students: ReportRow[]
}

export interface BkdsSession {
  has_token: boolean
  obtained_at: string | null
}

/** The payload of a BKDS comparison's progress event. */
export interface BkdsProgress {
  phase?: string
  day?: string
  index?: number
  total?: number
  attempt?: number
  max_attempts?: number
}

export interface BkdsDiffRow {
  day: string
  individual_uuid: string
  individual_type?: number | null
  full_name_masked?: string | null
  zuv_first?: string | null
  zuv_last?: string | null
  bkds_first?: string | null
  bkds_last?: string | null
  zuv_activity_count?: number
  bkds_session_count?: number | null
  status: 'missing_in_bkds' | 'bkds_shorter' | string
}

export interface BkdsCompareReport {
  rows: BkdsDiffRow[]
  checked_person_days: number
  problem_count: number
  range_start: string
  range_end: string
  generated_at: string
}

export interface BkdsIndividualRow {
  uuid: string
  full_name_masked?: string | null
  identity_number_masked?: string | null
  individual_type?: number | null
  in_zuv: boolean
  resolved: boolean
}

export interface BkdsIndividualsResult {
  rows: BkdsIndividualRow[]
  total: number
  missing_in_zuv: number
  resolved_count: number
  range_start: string
  range_end: string
  generated_at: string
}

export type MebbisConfidence = 'high' | 'medium' | 'low' | 'none'

/** A proposal of the MEBBİS scrape for one person. */
export interface MebbisMatch {
  zuv_uuid: string
  individual_type?: number | null
  zuv_masked_name?: string | null
  zuv_masked_tc?: string | null
  zuv_existing_plain_name?: string | null
  zuv_existing_plain_tc?: string | null
  suggested_name?: string | null
  suggested_tc?: string | null
  confidence: MebbisConfidence | string
  match_reason: string
  has_conflict: boolean
}

/** A proposal with the operator's working fields, as the wizard holds it. */
export interface MebbisRow extends MebbisMatch {
  selected: boolean
  editable_name: string
  editable_tc: string
}

/** The payload of the scrape's end. */
export interface MebbisScrapeResult {
  teachers: MebbisMatch[]
  students: MebbisMatch[]
  scraped_at?: string
}

/** A person's names as `mebbis_apply_matches` takes them. */
export interface MebbisApplyItem {
  uuid: string
  plain_name: string | null
  plain_tc: string | null
}

/** An institution of the Zuv account, as the set-up's refusal lists them to pick from. */
export interface TenantCandidate {
  kurum_adi: string
  mernis_kodu: string
  adres: string
}

/** The settings row as the program answers it (`get_tenant_config` and the settings writes). */
export interface TenantConfig {
  tenant: string
  desktop_port: number
  preferred_subnet: string | null
  presence_url: string | null
  relay_url: string | null
  working_hours_start: string
  working_hours_end: string
  working_weekdays: number
  grid_minutes: number
  educator_min_break_minutes: number
  student_min_break_minutes: number
  late_start_enabled: boolean
  late_start_max_minutes: number
  early_finish_enabled: boolean
  early_finish_max_minutes: number
  early_finish_ignore_educator_exit: boolean
  early_start_enabled: boolean
  early_start_max_minutes: number
  contact_phone_enabled: boolean
}

/** The institution picked among the candidates of a refused set-up. */
export interface TenantPickerChoice {
  kurum_adi: string
  mernis_kodu: string
}

/** The filter of `query_activities`: camelCase keys, an empty one left out. */
export interface ActivityQueryFilter {
  activityType?: 'entry' | 'exit'
  individualType?: number
  search?: string
  startDate?: string
  endDate?: string
  individualUuid?: string
  isMatchedManually?: boolean
}

/** What `hard_delete_person` answers. */
export interface PersonHardDeleteResult {
  uuid: string
  source: 'zuv' | 'local'
  may_reappear_after_sync: boolean
}

/** A person as the merge screens show it. */
export interface MergePersonView {
  uuid: string
  source: string
  individual_type: number | null
  display_name: string
  deleted_at: string | null
  merged_into_uuid: string | null
}

/** A merge's seven values: each person's own, the recommended ones, and those the user chose. */
export type MergeChoiceValues = {
  full_name_plain: string | null
  identity_number_plain: string | null
  phone: string | null
  show_in_planning: boolean
  visible_weekdays: number
  sort_order: number | null
  final_deleted: boolean
}

/** One value of a merge's choices. */
export type MergeChoiceValue = MergeChoiceValues[keyof MergeChoiceValues]

/** Two plans of the two people whose times overlap. */
export interface MergePlanConflict {
  source_plan_id: number
  target_plan_id: number
  source_start_at: string
  source_end_at: string
  target_start_at: string
  target_end_at: string
}

/** What a merge would move, per kind of reference. */
export type MergeReferenceCounts = {
  activities: number
  educator_plans: number
  shifted_plans: number
  student_plans: number
  scoped_users: number
  external_person_links: number
  contacts: number
  educator_screens: number
  aliases: number
}

/** What `preview_person_merge` answers: what a merge of the source into the target would move and keep. */
export interface MergePreview {
  source: MergePersonView
  target: MergePersonView
  evidence: string | null
  evidence_fingerprint: string | null
  references: MergeReferenceCounts
  plan_conflicts: MergePlanConflict[]
  source_choices: MergeChoiceValues
  target_choices: MergeChoiceValues
  recommended_choices: MergeChoiceValues
  target_locked: boolean
  merge_revision: string
}

/** The merge `merge_people` takes. */
export interface MergePeopleInput {
  source_uuid: string
  target_uuid: string
  evidence_fingerprint?: string | null
  merge_revision?: string | null
  choices: Record<keyof MergeChoiceValues, MergeChoiceValue>
}
