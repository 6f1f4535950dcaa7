// How lesson outcomes and a lesson's attendance read and look on the plan screens.
import { texts } from '../texts'
import type { CellStatus, ComparisonPerson, LessonOutcome, PlanComparison } from './planGrid'

export const OUTCOMES: LessonOutcome[] = ['on_time', 'late', 'incomplete', 'absent', 'exempt']
export const CELL_STATUSES: CellStatus[] = ['attended_on_time', 'partial', 'no_activity', 'exempt']

const words = texts.plan.personStatus
export const OUTCOME_TEXT: Record<LessonOutcome, string> = {
  on_time: words.onTime,
  late: words.late,
  incomplete: words.incomplete,
  absent: words.absent,
  exempt: words.exempt,
}

export interface StatusLook {
  /** Class of a card whose worst student has this status. */
  card: string
  /** Left bar of the educator. */
  bar: string
  /** Dot before each person's name. */
  dot: string
  /** Status text in the hover card. */
  text: string
  /** Badge background in the drawer. */
  badge: string
}

export const STATUS_LOOK: Record<LessonOutcome, StatusLook> = {
  on_time: { card: 'plan-cell-ontime', bar: 'bg-success', dot: 'bg-success', text: 'text-success', badge: 'bg-success/30' },
  late: { card: 'plan-cell-late', bar: 'bg-success', dot: 'bg-success/60', text: 'text-success', badge: 'bg-success/20' },
  incomplete: { card: 'plan-cell-incomplete', bar: 'bg-warning', dot: 'bg-warning', text: 'text-warning', badge: 'bg-warning/30' },
  absent: { card: 'plan-cell-absent', bar: 'bg-error', dot: 'bg-base-300', text: 'text-error', badge: 'bg-error/30' },
  exempt: { card: 'plan-cell-exempt', bar: 'bg-info/70', dot: 'bg-info/70', text: 'text-info', badge: 'bg-info/20' },
}

export type CellIcon = 'checkCircle' | 'dashedCircle' | 'circle' | 'cameraOff'
export const CELL_LOOK: Record<CellStatus, { text: string; icon: CellIcon; label: string }> = {
  attended_on_time: { text: 'text-success', icon: 'checkCircle', label: texts.plan.cellStatus.attended_on_time },
  partial: { text: 'text-warning', icon: 'dashedCircle', label: texts.plan.cellStatus.partial },
  no_activity: { text: 'text-base-content/40', icon: 'circle', label: texts.plan.cellStatus.no_activity },
  exempt: { text: 'text-info', icon: 'cameraOff', label: texts.plan.cellStatus.exempt },
}

/** The striped bar of an educator whose face is not known to the cameras. */
export const STRIPED_BAR =
  'repeating-linear-gradient(135deg, rgba(0,0,0,0.42) 0px, rgba(0,0,0,0.42) 2px, transparent 2px, transparent 5px)'

const RANK: Record<LessonOutcome, number> = { absent: 0, incomplete: 1, late: 2, on_time: 3, exempt: 4 }

/** A card's status: the worst of its students; exempt students never make it worse or better. */
export function lessonStatus(c: Pick<PlanComparison, 'cell_status' | 'students'>): LessonOutcome {
  if (c.cell_status === 'exempt') return 'exempt'
  if (!c.students.length) return 'absent'
  let worst: LessonOutcome = 'on_time'
  for (const s of c.students) if (RANK[s.status] < RANK[worst]) worst = s.status
  return worst
}

/** A person's status as text; an incomplete one says what is missing when a refiner is given. */
export function outcomeText(p: Pick<ComparisonPerson, 'status'>): string {
  return OUTCOME_TEXT[p.status] ?? ''
}
