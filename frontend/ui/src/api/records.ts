// The records the program answers commands with, as they travel on the wire (snake_case members,
// as the program writes them). A record the program declares is its generated type
// (contract.gen.ts), named here as the UI calls it; the ones written out below travel in events,
// refusals or commands the program does not declare yet. The command contract (commands.ts) names
// them as answers, and views and composables import them from here or through the module that
// uses them.
import type {
  Individual,
  ScreenRow,
  StartupState,
  SessionReportLesson,
} from './contract.gen'

export type {
  BkdsCompareReport,
  BkdsDiffRow,
  BkdsIndividualRow,
  DailyCounts,
  LessonKind,
  LocalUserSession,
  MergeCandidate,
  MergePersonView,
  MergePlanConflict,
  MergePreview,
  MergeReferenceCounts,
  MergeResult,
  MobileProvisioningInfo as ProvisioningInfo,
  MobileUserView as MobileUser,
  NetworkInfo,
  PersonHardDeleteResult,
  RecoveryUser,
  ScreenListItem,
  Service,
  SessionCounts,
  SessionReport,
  TenantConfig,
  BkdsIndividualsReport as BkdsIndividualsResult,
  BkdsSessionStatus as BkdsSession,
  CreateLessonKindArgs as LessonKindInput,
  CreateLocalPersonInputInput as CreateLocalPersonInput,
  EducatorListItem as Educator,
  LocalUserView as UserRow,
  MebbisApplyItemInput as MebbisApplyItem,
  MergeChoices as MergeChoiceValues,
  MergePeopleInputInput as MergePeopleInput,
  PersonDeletePreview as DeletePreview,
  PlanCheckRemoveResult as ApplyPlansResult,
  PresenceWindow as PresenceRow,
  SaatApplySummary as ApplySaatResult,
  ScreenRow as ScreenForm,
  ScreenRuntimeStatus as RuntimeEntry,
  SessionReportLesson as SessionLesson,
  SessionReportRow as ReportRow,
  SetAttendanceCorrectionArgs as CorrectionFields,
  TenantPickerChoiceInput as TenantPickerChoice,
  UpdateLocalPersonInputInput as UpdateLocalPersonInput,
  VerifyReport as VerifyResult,
} from './contract.gen'

export type StartupStatus = StartupState['status']

export type ScreenKind = ScreenRow['kind']
export type ScreenMode = ScreenRow['mode']
export type RoleFilter = ScreenRow['role_filter']
export type NameDisplay = ScreenRow['name_display']

/** A person as the people list holds it: the program's record, of which a row may carry only some members. */
export type IndividualRow = Pick<Individual, 'uuid'> & Partial<Individual> & { [field: string]: unknown }

/** How a lesson of the session report ended for the person. */
export type SessionOutcome = SessionReportLesson['status']

export interface UpdateInfo {
  version: string
  current_version?: string
  mandatory?: boolean
  notes?: string
  pub_date?: string
}

export interface ActivityPage {
  items: Activity[]
  total: number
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

export interface ScopeEducator {
  uuid: string
  display_name: string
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

/** An institution of the Zuv account, as the set-up's refusal lists them to pick from. */
export interface TenantCandidate {
  kurum_adi: string
  mernis_kodu: string
  adres: string
}
