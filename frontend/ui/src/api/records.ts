// The records the program answers commands with, as they travel on the wire (snake_case members,
// as the program writes them). A record the program declares is its generated type
// (contract.gen.ts), under the record's own name (a command's arguments under the name the UI
// gives them, the people list's row as `IndividualRow`); the ones written out at the end travel
// only in events or refusals, which the program does not declare. Views and composables import
// them from here or through the module that uses them.
import type { ScreenRow, StartupState, SessionReportLesson } from './contract.gen'

export type {
  Activity,
  ActivityPage,
  ActivityQueryFilter,
  BkdsCompareReport,
  BkdsDiffRow,
  BkdsIndividualRow,
  BkdsIndividualsReport,
  BkdsSessionStatus,
  CreateLocalPersonInput,
  DailyCounts,
  EducatorListItem,
  Individual,
  LessonKind,
  LocalUserSession,
  LocalUserView,
  MebbisApplyItem,
  MergeCandidate,
  MergeChoices,
  MergePeopleInput,
  MergePersonView,
  MergePlanConflict,
  MergePreview,
  MergeReferenceCounts,
  MergeResult,
  MobileProvisioningInfo,
  MobileUserView,
  NetworkInfo,
  PersonDeletePreview,
  PersonHardDeleteResult,
  PlanCheckRemoveResult,
  PresenceWindow,
  RecoveryUser,
  SaatApplySummary,
  ScopeEducator,
  ScreenListItem,
  ScreenRow,
  ScreenRuntimeStatus,
  Service,
  SessionCounts,
  SessionReport,
  SessionReportLesson,
  SessionReportRow,
  TenantConfig,
  TenantPickerChoice,
  UpdateInfo,
  UpdateLocalPersonInput,
  VerifyReport,
  CreateLessonKindArgs as LessonKindInput,
  SetAttendanceCorrectionArgs as CorrectionFields,
} from './contract.gen'

export type StartupStatus = StartupState['status']

export type ScreenKind = ScreenRow['kind']
export type ScreenMode = ScreenRow['mode']
export type RoleFilter = ScreenRow['role_filter']
export type NameDisplay = ScreenRow['name_display']

/** A person as the people list holds it: the program's record. */
export type { Individual as IndividualRow } from './contract.gen'

/** How a lesson of the session report ended for the person. */
export type SessionOutcome = SessionReportLesson['status']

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
