import { texts } from '../texts'

export type LessonPersonStatus = 'absent' | 'incomplete' | 'on_time' | 'late' | 'exempt'

export interface PersonInLesson {
  status: LessonPersonStatus
  first_entry_at?: string | null
  last_exit_at?: string | null
}

export interface LessonTimes {
  effective_start_at: string
  effective_end_at: string
}

const words = texts.plan.personStatus
const FIXED: Record<Exclude<LessonPersonStatus, 'incomplete'>, string> = {
  absent: words.absent,
  on_time: words.onTime,
  late: words.late,
  exempt: words.exempt,
}

// "YYYY-MM-DDTHH:MM:SS+03:00": the wall-clock hour and minute.
const clock = (t: string) => t.slice(11, 16)

/** How a person's status in one lesson reads; "incomplete" says what is missing. */
export function lessonStatusText(person: PersonInLesson, lesson: LessonTimes, isToday: boolean, nowMs: number): string {
  if (person.status !== 'incomplete') return FIXED[person.status] ?? ''
  const start = clock(lesson.effective_start_at)
  const end = clock(lesson.effective_end_at)
  const lateEntry = !!person.first_entry_at && clock(person.first_entry_at) > start
  let lastExit: string | null = person.last_exit_at ? clock(person.last_exit_at) : null
  if (lastExit !== null && isToday && lastExit < start) lastExit = null
  if (lastExit === null) {
    if (lateEntry) return words.lateEntry
    if (!isToday) return words.noExit
    if (nowMs < Date.parse(lesson.effective_start_at)) return words.notStarted
    if (nowMs < Date.parse(lesson.effective_end_at)) return words.inProgress
    return words.awaitingExit
  }
  const earlyExit = lastExit < end
  if (lateEntry && earlyExit) return words.lateAndEarly
  if (lateEntry) return words.lateEntry
  return words.earlyExit
}
