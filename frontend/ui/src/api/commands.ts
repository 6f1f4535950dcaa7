// The command contract of the UIs: every program command a view, composable or store calls, with
// its arguments (camelCase keys, as the desktop takes them; the web bridge turns them into the
// route's snake_case body) and its answer, the wire record. Calls go through `api.call` (index.ts), so a
// renamed command, a changed argument or a changed answer fails the type check where it is used;
// commands.test.ts holds the names against the desktop's command table.
import type {
  AutoSyncJob,
  BoundsRow,
  CheckSelection,
  DayRules,
  ImportFetchResult,
  PersonLinkDecision,
  PlanCheckReport,
  PlanComparison,
  ProviderKey,
  SaatApplyResult,
  SaatPreviewRow,
  SignInRequest,
  StoredCredentials,
} from './planRecords'
import type {
  ActivityPage,
  ActivityQueryFilter,
  ApplyPlansResult,
  ApplySaatResult,
  BkdsCompareReport,
  BkdsIndividualsResult,
  BkdsSession,
  CorrectionFields,
  CreateLocalPersonInput,
  DailyCounts,
  DeletePreview,
  Educator,
  IndividualRow,
  LessonKind,
  LessonKindInput,
  LocalUserSession,
  MebbisApplyItem,
  MergeCandidate,
  MergePeopleInput,
  MergePreview,
  MergeResult,
  MobileUser,
  NetworkInfo,
  PersonHardDeleteResult,
  PresenceRow,
  ProvisioningInfo,
  RecoveryUser,
  RuntimeEntry,
  ScreenForm,
  ScreenListItem,
  Service,
  SessionLesson,
  SessionReport,
  TenantConfig,
  TenantPickerChoice,
  UpdateInfo,
  UpdateLocalPersonInput,
  UserRow,
  VerifyResult,
} from './records'
import type { Contract } from './contract.gen'

/** A command's arguments and answer; the members only carry the types. */
export interface Command<Args, Answer> {
  readonly args: (args: Args) => void
  readonly answer: () => Answer
}
const command = <Args, Answer>() => ({}) as Command<Args, Answer>

type Uuid = string
/** A calendar day, "YYYY-MM-DD". */
type Day = string
/** A plan time of the program, "YYYY-MM-DDTHH:MM:SS+03:00". */
type PlanTime = string
/**
 * No answer: the program writes null, which a client copy's call through its hub gives as
 * undefined. A command that always runs on this computer answers null.
 */
type Nothing = null | undefined
/** What a write answers: nothing from the desktop's own handler, {"ok":true} from the web route. */
type Done = Nothing | { ok: true }
/** A new row's id: the desktop answers the number, the web route an object holding it. */
type NewId<Key extends string> = number | { [K in Key]: number }

/** The service of one student of a lesson, as the plan commands take it. */
export interface StudentServiceArg {
  service_id: number | null
  note: string | null
  return_service_mode: 'same' | 'none' | 'other'
  return_service_id: number | null
  return_note: string | null
}
/** The service of a person, or of a student in one lesson. */
export interface ServiceArgs {
  serviceId: number | null
  serviceNote: string | null
  returnServiceMode: 'same' | 'none' | 'other'
  returnServiceId: number | null
  returnNote: string | null
}
interface ManualPlanArgs {
  startAt: PlanTime
  endAt: PlanTime
  educatorZuvUuid: Uuid
  studentZuvUuids: Uuid[]
  lessonKindId?: number | null
  studentServices?: StudentServiceArg[]
}
interface MobileRights {
  role: string
  scopedEducatorUuid: Uuid | null
  canStartEarly: boolean
  flowScope: string
  nameDisplay: string
}
type ScreenInput = Omit<ScreenForm, 'id' | 'access_code'>
/** A row to write back: only one with a proposed hour goes. */
type SaatApplyItem = Pick<SaatPreviewRow, 'id' | 'save_ref' | 'tarih'> & { proposed: string }
// The lesson-hour correction of each provider: the same arguments and answers under its own name.
const saatPreview = () => command<{ date: Day }, SaatPreviewRow[]>()
const saatApply = () => command<{ items: SaatApplyItem[] }, SaatApplyResult[]>()

/** Every command the UIs call, by area. */
export const commands = {
  // ---- start, sign-in, users ----
  get_app_mode: command<void, string>(),
  get_startup_state: command<void, Contract['get_startup_state']['answer']>(),
  is_setup_complete: command<void, boolean>(),
  log_window_debug_event: command<{ event: string; detail: string }, null>(),
  // A restart that works never answers; one that fails is refused.
  restart_app: command<void, never>(),
  check_for_update: command<void, UpdateInfo | null>(),
  login: command<{ username: string; password: string; remember: boolean }, { username?: string; user_id?: number }>(),
  logout: command<void, Done>(),
  local_user_session: command<void, LocalUserSession>(),
  local_user_login: command<{ username: string; password: string; remember: boolean; autoLogin: boolean }, LocalUserSession>(),
  local_user_logout: command<void, null>(),
  local_user_list: command<void, UserRow[]>(),
  local_user_create: command<{ displayName: string; password: string }, NewId<'id'>>(),
  local_user_delete: command<{ userId: number }, Done>(),
  local_user_change_own_password: command<{ oldPassword: string; newPassword: string }, Done>(),
  local_user_admin_reset_password: command<{ userId: number; newPassword: string }, Done>(),
  recovery_install_code: command<void, string>(),
  recovery_verify_code: command<{ code: string }, { grant: string; users: RecoveryUser[] }>(),
  recovery_reset_password: command<{ grant: string; userId: number; newPassword: string }, null>(),

  // ---- the Zuv server's access, setup and sync ----
  setup_credentials: command<
    { args: { server_url: string; username: string; password: string; tenant_picker_choice?: TenantPickerChoice } },
    Done
  >(),
  get_stored_credentials_meta: command<void, Contract['get_stored_credentials_meta']['answer']>(),
  get_tenant_config: command<void, TenantConfig | null>(),
  sync_tenant_from_api: command<void, TenantConfig>(),
  /** The number of people read from the Zuv server. */
  sync_all_individuals: command<void, number>(),
  verify_zuv_data: command<{ days: number }, VerifyResult>(),
  suggest_ip_range: command<void, { start: string; end: string } | null>(),
  scan_ip_range_for_zuv: command<{ start: string; end: string }, string | null>(),

  // ---- settings ----
  get_polling_interval: command<void, number>(),
  set_polling_interval: command<{ seconds: number }, Done>(),
  set_planning_config: command<
    { workingHoursStart: string; workingHoursEnd: string; workingWeekdays: number; gridMinutes: number },
    TenantConfig
  >(),
  set_attendance_correction: command<CorrectionFields, TenantConfig>(),
  get_keep_awake: command<void, boolean | { keep_awake_enabled?: boolean } | null>(),
  set_keep_awake: command<{ enabled: boolean }, Done>(),
  get_notification_prefs: command<void, Contract['get_notification_prefs']['answer'] | null>(),
  set_notification_prefs: command<Contract['set_notification_prefs']['args'], Contract['set_notification_prefs']['answer']>(),
  get_plan_filter_prefs: command<void, { only_entry?: boolean; only_planned?: boolean } | null>(),
  set_plan_filter_prefs: command<{ onlyEntry: boolean; onlyPlanned: boolean }, Done>(),
  get_network_info: command<void, NetworkInfo>(),

  // ---- client mode ----
  client_info: command<void, { hub_url?: string | null; link_state?: string } | null>(),
  client_probe_hub: command<{ url: string }, { url?: string; version?: string | null }>(),
  client_set_hub_url: command<{ url: string }, string>(),
  client_setup: command<{ hubUrl: string; username: string; password: string; remember: boolean }, null>(),
  client_reset: command<void, null>(),

  // ---- activities ----
  query_activities: command<{ filter: ActivityQueryFilter; page: number; pageSize: number }, ActivityPage>(),
  get_daily_counts: command<{ startOfDay: string }, DailyCounts>(),
  get_person_day_activities: command<{ uuid: Uuid; date: Day }, { activity_time: string; activity_type: string }[]>(),

  // ---- people ----
  list_individuals: command<void, IndividualRow[]>(),
  list_educators: command<void, Educator[] | { educators?: Educator[] }>(),
  create_local_person: command<{ input: CreateLocalPersonInput }, IndividualRow>(),
  update_local_person: command<{ input: UpdateLocalPersonInput }, IndividualRow>(),
  set_person_masked_overrides: command<{ uuid: Uuid; nameOverride: string | null; tcOverride: string | null }, Done>(),
  set_person_manual: command<{ uuid: Uuid; plainName: string | null; plainTc: string | null }, Done>(),
  set_individual_show_in_planning: command<{ uuid: Uuid; value: boolean }, Done>(),
  set_individual_visible_weekdays: command<{ uuid: Uuid; mask: number }, Done>(),
  set_individual_contact: command<{ uuid: Uuid; phone: string }, Done>(),
  get_individual_contact: command<{ uuid: Uuid }, string | null>(),
  set_individual_default_lesson_kind: command<{ uuid: Uuid; kindId: number | null }, Done>(),
  set_individual_service: command<{ uuid: Uuid } & ServiceArgs, Done>(),
  set_educator_sort_order: command<{ orderedUuids: Uuid[] }, Done>(),
  preview_person_delete: command<{ uuid: Uuid }, DeletePreview>(),
  soft_delete_person: command<{ uuid: Uuid }, IndividualRow>(),
  restore_person: command<{ uuid: Uuid }, IndividualRow>(),
  hard_delete_person: command<{ uuid: Uuid }, PersonHardDeleteResult>(),
  prepare_local_person_merge: command<{ input: UpdateLocalPersonInput; targetUuid: Uuid }, IndividualRow>(),
  list_person_merge_candidates: command<void, MergeCandidate[]>(),
  take_unsurfaced_person_merge_candidates: command<void, MergeCandidate[]>(),
  preview_person_merge: command<{ sourceUuid: Uuid; targetUuid: Uuid }, MergePreview>(),
  /** The candidates still pending. */
  dismiss_person_merge_candidate: command<
    { personAUuid: Uuid; personBUuid: Uuid; evidenceFingerprint: string },
    number | { pending_count: number }
  >(),
  merge_people: command<{ input: MergePeopleInput }, MergeResult>(),

  // ---- services and lesson kinds ----
  list_services: command<void, Service[]>(),
  create_service: command<{ name: string; color: string | null; note: string | null }, NewId<'id'>>(),
  update_service: command<{ id: number; name: string; color: string | null; note: string | null; active: boolean }, Done>(),
  delete_service: command<{ id: number }, Done>(),
  list_lesson_kinds: command<void, LessonKind[]>(),
  create_lesson_kind: command<LessonKindInput, NewId<'id'>>(),
  update_lesson_kind: command<LessonKindInput & { id: number; active: boolean }, Done>(),
  delete_lesson_kind: command<{ id: number }, Done>(),

  // ---- plans of a day ----
  compute_comparison_for_date: command<{ date: Day }, PlanComparison[]>(),
  get_presence_for_date: command<{ date: Day }, PresenceRow[]>(),
  get_day_individual_bounds: command<{ date: Day; individualType?: number }, BoundsRow[]>(),
  compute_lesson_preview: command<
    { date: Day; educatorUuid: Uuid; studentUuids: Uuid[]; startAt: PlanTime; endAt: PlanTime; lessonKindId: number | null },
    PlanComparison | null
  >(),
  create_manual_plan: command<ManualPlanArgs, NewId<'plan_id'>>(),
  update_manual_plan: command<{ planId: number } & Omit<ManualPlanArgs, 'lessonKindId'> & { lessonKindId?: number | null }, Done>(),
  delete_manual_plan: command<{ planId: number }, Done>(),
  delete_plans_for_date: command<{ date: Day }, number>(),
  set_plan_student_service: command<Contract['set_plan_student_service']['args'], Done>(),
  compute_actual_plans_for_date: command<{ date: Day }, PlanComparison[]>(),
  compute_actual_plans_for_date_with_overrides: command<
    {
      date: Day
      maxForwardMinutes: number
      maxBackwardMinutes: number
      earlyFinishIgnoreEducatorExit: boolean
      maxEarlyStartMinutes: number
    },
    PlanComparison[]
  >(),
  get_day_compute_override: command<{ date: Day }, DayRules | null>(),
  reset_day_compute_override: command<{ date: Day }, PlanComparison[]>(),
  compute_session_report: command<{ startDate: Day; endDate: Day }, SessionReport>(),
  get_person_session_detail: command<Contract['get_person_session_detail']['args'], { lessons?: SessionLesson[] }>(),

  // ---- plan providers, import and check ----
  get_external_provider: command<void, string>(),
  set_external_provider: command<{ provider: string }, Done>(),
  remove_external_provider: command<void, Done>(),
  get_provider_credentials: command<{ provider: ProviderKey | string }, StoredCredentials | null>(),
  save_provider_credentials: command<SignInRequest, Nothing>(),
  test_provider_connection: command<SignInRequest, Done>(),
  /** The names of the server's databases. */
  yopeck_discover_database: command<{ serverUrl: string; username: string; password: string }, string[]>(),
  get_ecop_transport: command<void, string>(),
  set_ecop_transport: command<{ transport: string }, Done>(),
  wecos_session_status: command<void, string | null>(),
  wecos_start_login: command<void, null>(),
  import_fetch_day: command<{ provider: string; date: Day }, ImportFetchResult>(),
  import_fetch_range: command<{ provider: string; start: Day; end: Day }, ImportFetchResult>(),
  import_save_person_links: command<{ provider: string; decisions: PersonLinkDecision[] }, Nothing>(),
  import_apply_plan: command<Contract['import_apply_plan']['args'], Contract['import_apply_plan']['answer']>(),
  plan_check_run: command<{ start: Day; end: Day; checks: CheckSelection; runId: string }, PlanCheckReport>(),
  plan_check_apply_plans: command<
    {
      start: Day
      end: Day
      expectedProvider: string
      createLocalUnmatched: boolean
      updateOnTimeChange: boolean
      orphanPlanIds: number[]
    },
    ApplyPlansResult
  >(),
  plan_check_apply_saat: command<
    { start: Day; end: Day; expectedProvider: string; runId: string; confirmed: { tarih: string; id: string; proposed: string }[] },
    ApplySaatResult
  >(),
  lila_saat_preview: saatPreview(),
  ecop_saat_preview: saatPreview(),
  yopeck_saat_preview: saatPreview(),
  lila_saat_apply: saatApply(),
  ecop_saat_apply: saatApply(),
  yopeck_saat_apply: saatApply(),
  get_auto_sync_jobs: command<void, AutoSyncJob[]>(),
  set_auto_sync_job: command<{ job: AutoSyncJob }, AutoSyncJob>(),
  run_auto_sync_now: command<{ job: string }, Done>(),

  // ---- BKDS and MEBBİS ----
  bkds_session_status: command<void, Partial<BkdsSession> | null>(),
  bkds_client_login: command<void, null>(),
  bkds_cancel_login: command<void, null>(),
  bkds_clear_session: command<void, Done>(),
  bkds_run_comparison: command<{ startDate: Day; endDate: Day }, BkdsCompareReport>(),
  bkds_fetch_individuals: command<void, BkdsIndividualsResult>(),
  mebbis_start_scrape: command<void, null>(),
  mebbis_cancel_scrape: command<void, null>(),
  mebbis_apply_matches: command<{ matches: MebbisApplyItem[] }, number>(),

  // ---- display screens ----
  list_screens: command<void, ScreenListItem[]>(),
  get_screen: command<{ id: number }, ScreenForm>(),
  create_screen: command<{ input: ScreenInput }, ScreenForm>(),
  update_screen: command<{ id: number; input: ScreenInput }, ScreenForm>(),
  delete_screen: command<{ id: number }, Done>(),
  regenerate_access_code: command<{ id: number }, ScreenForm>(),
  list_screen_runtime: command<void, RuntimeEntry[]>(),

  // ---- the phone app ----
  get_mobile_provisioning_info: command<void, ProvisioningInfo>(),
  mobile_enable: command<void, ProvisioningInfo>(),
  mobile_rotate_pin: command<void, ProvisioningInfo>(),
  mobile_disable: command<void, Done>(),
  mobile_user_list: command<void, MobileUser[]>(),
  /** The new account's id. */
  mobile_user_create: command<{ displayName: string; username: string; password: string } & MobileRights, number>(),
  mobile_user_update_permissions: command<{ userId: number } & MobileRights, Done>(),
  mobile_user_reset_password: command<{ userId: number; newPassword: string }, Done>(),
  mobile_user_delete: command<{ userId: number }, Done>(),
  get_educators_for_mobile_scope: command<void, Contract['get_educators_for_mobile_scope']['answer']>(),
}

export type Commands = typeof commands
export type CommandName = keyof Commands
export type ArgsOf<K extends CommandName> = Parameters<Commands[K]['args']>[0]
export type AnswerOf<K extends CommandName> = ReturnType<Commands[K]['answer']>
/** The argument list of a call: none for a command without arguments. */
export type CallArgs<K extends CommandName> = [ArgsOf<K>] extends [void] ? [] : [args: ArgsOf<K>]

