// The session-detection page's count: students the camera saw on a day who have no camera lesson
// and for whom a 40-minute lesson still fits.
import { cameraStudents, detectionQueue, isEligibleStudent, lessonWindowsByPerson, type DayBounds, type PersonLike } from './availability'
import { parseHhmm, type PlanComparison, type Planning } from './planGrid'
import { fill, texts } from '../texts'

export interface DetectInput {
  people: Iterable<PersonLike>
  comparisons: PlanComparison[]
  bounds: Map<string, DayBounds>
  planning: Planning
  date: string
  today: string
  ignoreExit: boolean
}

export function detectSummary(i: DetectInput): { count: number; present: number; unplannedPresent: number } {
  const camera = cameraStudents(i.comparisons)
  const list = [...i.people]
  const present = list.filter((p) => isEligibleStudent(p) && i.bounds.has(p.uuid))
  const unplannedPresent = present.filter((p) => !camera.has(p.uuid)).length
  if (i.date > i.today) return { count: 0, present: present.length, unplannedPresent }
  const queue = detectionQueue(list, camera, {
    boundsByUuid: i.bounds,
    windowsByUuid: lessonWindowsByPerson(i.comparisons),
    floorMin: parseHhmm(i.planning.working_hours_start),
    endMin: parseHhmm(i.planning.working_hours_end),
    checkPresence: true,
    honorExits: !(i.date === i.today && i.ignoreExit),
  })
  return { count: queue.length, present: present.length, unplannedPresent }
}

/**
 * Which description heads the page: that every student has a lesson only when the camera saw
 * students and each of them has one; a student without a lesson for whom none fits is still one
 * without a lesson, and the line under the description says so.
 */
export function detectInfo(s: { count: number; present: number; unplannedPresent: number }): 'allPlanned' | 'info' {
  return s.count === 0 && s.present > 0 && s.unplannedPresent === 0 ? 'allPlanned' : 'info'
}

/**
 * The header's badge, when a lesson fits for someone: how many students came in without a lesson
 * (the plan view's summary counts the same), and, when that is not all of them, for how many a
 * 40-minute lesson still fits, the count the page works on.
 */
export function detectBadge(s: { count: number; unplannedPresent: number }): string | null {
  if (s.count <= 0) return null
  const t = texts.plan.detect
  return s.count === s.unplannedPresent ? fill(t.badge, { n: s.count }) : fill(t.badgeSomeFit, { n: s.unplannedPresent, fit: s.count })
}
