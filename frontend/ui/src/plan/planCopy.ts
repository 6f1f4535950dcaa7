// Copying lessons from one day to another: which source lessons can go, why the others cannot,
// and the lesson each copy becomes.
import { fill, texts } from '../texts'
import { stepDay } from './dates'
import { isoWeekday, LESSON_MINUTES, minutesOf, planTimestamp, type PlanComparison } from './planGrid'

const WEEKDAY_NAMES = ['Pazartesi', 'Salı', 'Çarşamba', 'Perşembe', 'Cuma', 'Cumartesi', 'Pazar']
/** The Turkish weekday name of a date, Monday first. */
export const weekdayName = (date: string) => WEEKDAY_NAMES[isoWeekday(date) - 1] ?? ''

/** The same weekday one week earlier. */
export const sourceOf = (target: string) => stepDay(target, -7)

export interface Occupant {
  kind: 'educator' | 'student'
  minute: number
  educatorUuid: string
  studentUuid: string | null
}

/** The target day's people by start minute: "e:" or "s:", the uuid, "|", the minute. */
export function targetOccupancy(target: PlanComparison[]): Map<string, Occupant> {
  const out = new Map<string, Occupant>()
  for (const c of target) {
    const minute = minutesOf(c.start_at)
    const educatorUuid = c.educator?.zuv_uuid ?? ''
    if (educatorUuid) out.set(`e:${educatorUuid}|${minute}`, { kind: 'educator', minute, educatorUuid, studentUuid: null })
    for (const s of c.students) {
      if (s.zuv_uuid) out.set(`s:${s.zuv_uuid}|${minute}`, { kind: 'student', minute, educatorUuid, studentUuid: s.zuv_uuid })
    }
  }
  return out
}

export interface EducatorLike {
  individual_type?: unknown
  deleted_at?: unknown
  merged_into_uuid?: unknown
  show_in_planning?: unknown
  visible_weekdays?: unknown
}

/** Whether the educator has a column on the date's weekday. */
export function educatorShownOn(person: EducatorLike | undefined, date: string): boolean {
  if (!person || person.deleted_at != null || person.merged_into_uuid != null || person.show_in_planning !== true) return false
  const mask = typeof person.visible_weekdays === 'number' ? person.visible_weekdays : 127
  return (mask & (1 << (isoWeekday(date) - 1))) !== 0
}

export type CopyState =
  | { state: 'disabled_no_educator' }
  | { state: 'disabled_conflict'; with: Occupant }
  | { state: 'selectable' }

export function copyState(
  c: PlanComparison,
  targetDate: string,
  occupancy: Map<string, Occupant>,
  person: (uuid: string) => EducatorLike | undefined,
): CopyState {
  const educator = c.educator?.zuv_uuid ?? ''
  if (!educator || !educatorShownOn(person(educator), targetDate)) return { state: 'disabled_no_educator' }
  const minute = minutesOf(c.start_at)
  const own = occupancy.get(`e:${educator}|${minute}`)
  if (own) return { state: 'disabled_conflict', with: own }
  for (const s of c.students) {
    const hit = s.zuv_uuid ? occupancy.get(`s:${s.zuv_uuid}|${minute}`) : undefined
    if (hit) return { state: 'disabled_conflict', with: hit }
  }
  return { state: 'selectable' }
}

export function copyTooltip(s: CopyState, targetDate: string, selected: boolean, nameOf: (uuid: string) => string): string {
  const t = texts.plan.copy
  if (s.state === 'disabled_no_educator') return fill(t.noEducator, { weekday: weekdayName(targetDate) })
  if (s.state === 'disabled_conflict') {
    const educator = s.with.educatorUuid ? nameOf(s.with.educatorUuid) : ''
    if (s.with.kind === 'educator') return fill(t.educatorBusy, { educator })
    return fill(t.studentBusy, { student: s.with.studentUuid ? nameOf(s.with.studentUuid) : '', educator })
  }
  return selected ? t.selected : t.clickToSelect
}

/** The new lesson for a source lesson: the same clock start on the target day, 40 minutes long. */
export function copyPayload(c: PlanComparison, targetDate: string) {
  const start = minutesOf(c.start_at)
  const students = c.students.filter((s) => !!s.zuv_uuid)
  return {
    startAt: planTimestamp(targetDate, start),
    endAt: planTimestamp(targetDate, start + LESSON_MINUTES),
    educatorZuvUuid: c.educator?.zuv_uuid ?? '',
    studentZuvUuids: students.map((s) => s.zuv_uuid as string),
    lessonKindId: c.lesson_kind?.id,
    studentServices: students.map((s) => ({
      service_id: s.service?.id ?? null,
      note: s.service_note ?? null,
      return_service_mode: s.return_service?.mode ?? 'same',
      return_service_id: s.return_service?.service?.id ?? null,
      return_note: s.return_service?.note ?? null,
    })),
  }
}
