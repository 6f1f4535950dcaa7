// The plan area's records as the program answers the plan commands and takes their arguments
// (snake_case members, as the program writes them). A record the program declares is its
// generated type (contract.gen.ts), named here as the plan modules call it; the plan modules
// (plan/) work on them and re-export them under their own names; the command contract
// (commands.ts) names them.
import type {
  CheckSelection,
  DayBoundsRow,
  PlanActualsRow,
  SaveProviderCredentialsArgs,
  TenantConfig,
} from './contract.gen'

export type {
  AutoSyncJob,
  CheckFailure,
  CheckSelection,
  CoverageDay,
  CoverageRow,
  ImportDayResult,
  ImportFetchResult,
  ImportLesson,
  ImportPerson,
  LessonKindRef,
  PersonKey,
  PlanCheckDay,
  PlanCheckReport,
  SaatApplyResult,
  SaatCheckDay,
  SaatCheckRow,
  SaatPreviewRow,
  SourceCheckDay,
  SourceIssueRow,
  AutoSyncTrigger as Trigger,
  CompletionDay as CompletionCheckDay,
  DayBoundsRow as ComparisonPerson,
  DayComputeRules as DayRules,
  ImportOrphanPlan as ImportOrphan,
  PersonLinkDecision,
  PlanActualsRow as PlanComparison,
  PlanCheckSummary as PlanCheckTotals,
  PresenceSpanRow as BoundsRow,
  ProviderCredentialsMeta as StoredCredentials,
  StudentServiceRef as ServiceRef,
} from './contract.gen'

// ---- a day of plans ----

export type LessonOutcome = DayBoundsRow['status']
export type CellStatus = PlanActualsRow['cell_status']

/** The working window, weekdays and grid of the planning views. */
export type Planning = Pick<TenantConfig, 'working_hours_start' | 'working_hours_end' | 'working_weekdays' | 'grid_minutes'>

// ---- plan providers ----

export type ProviderKey = 'lila' | 'ecop' | 'yopeck'

export type SignInRequest = Omit<SaveProviderCredentialsArgs, 'provider'> & { provider: ProviderKey }

// ---- the plan import ----

/** The people a provider's lesson names; the program keeps the kind as a text. */
export type PersonKind = 'educator' | 'student'

// A day's fetch is an `ImportDayResult` (with the orphans and the lessons already imported), a
// range's an `ImportFetchResult` (with the days that could not be read).

// ---- the plan check ----

export type CheckKey = keyof CheckSelection

// ---- a refused plan save ----

export interface PlanIssue {
  kind: string
  [field: string]: unknown
}

// ---- the scheduled jobs ----

/** The jobs the schedule dialog shows. */
export type JobName = 'import' | 'saat'
