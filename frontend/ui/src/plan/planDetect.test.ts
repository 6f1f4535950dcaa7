// @vitest-environment node
import { describe, expect, it } from 'vitest'
import { cameraStudents, dayBoundsFromRows, lessonWindowsByPerson, sessionOpportunities } from './availability'
import { detectBadge, detectSummary } from './planDetect'
import { DEFAULT_PLANNING, parseHhmm, type PlanComparison } from './planGrid'

const student = (uuid: string, extra: Record<string, unknown> = {}) => ({ uuid, individual_type: 1, show_in_planning: true, source: 'zuv', ...extra })
const at = (d: string, hhmm: string) => `${d}T${hhmm}:00+03:00`

function day(d: string) {
  // Ayla came at 09:00 and left at 09:30 (a read exit); Burak has a camera lesson; Cem came at 19:50,
  // too late for a lesson before closing; Deniz is a local record.
  const bounds = dayBoundsFromRows([
    { uuid: 'ayla', first_seen: at(d, '09:00'), last_seen: at(d, '09:30'), last_exit_at: at(d, '09:30') },
    { uuid: 'burak', first_seen: at(d, '09:00'), last_seen: at(d, '12:00'), last_exit_at: null },
    { uuid: 'cem', first_seen: at(d, '19:50'), last_seen: null, last_exit_at: null },
    { uuid: 'deniz', first_seen: at(d, '09:00'), last_seen: null, last_exit_at: null },
  ])
  const comparisons = [
    { plan_id: 1, start_at: at(d, '10:00'), actual_start_at: null, educator: { zuv_uuid: 'e' }, students: [{ zuv_uuid: 'burak' }], lesson_kind: { camera_check: true, flexible: false } },
  ] as unknown as PlanComparison[]
  const people = [student('ayla'), student('burak'), student('cem'), student('deniz', { source: 'local' }), student('emel')]
  return { people, comparisons, bounds, planning: DEFAULT_PLANNING, date: d }
}

describe('session detection count', () => {
  it.each([
    ['a past day honours the exit', '2026-03-02', '2026-03-03', true, 0],
    ['today without the preference honours the exit', '2026-03-03', '2026-03-03', false, 0],
    ['today with the preference ignores the exit', '2026-03-03', '2026-03-03', true, 1],
    ['a future day counts nothing', '2026-03-04', '2026-03-03', true, 0],
  ])('%s', (_, date, today, ignoreExit, count) => {
    const s = detectSummary({ ...day(date), today, ignoreExit })
    expect(s.count).toBe(count)
    // Ayla, Burak and Cem came in (Deniz is not from the camera system, Emel never came).
    expect(s.present).toBe(3)
    expect(s.unplannedPresent).toBe(2)
  })

  it('tells an empty day apart', () => {
    const s = detectSummary({ ...day('2026-03-02'), bounds: new Map(), today: '2026-03-03', ignoreExit: false })
    expect(s).toEqual({ count: 0, present: 0, unplannedPresent: 0 })
  })
})

// The plan view's summary and the page's badge on one day: the summary counts every student who came
// in without a lesson, the badge says that count and, apart, those a 40-minute lesson still fits.
describe('the badge beside the plan view’s count', () => {
  const withoutCem = (d: ReturnType<typeof day>) => ({ ...d, bounds: new Map([...d.bounds].filter(([uuid]) => uuid !== 'cem')) })
  it.each([
    ['Ayla fits, Cem does not', (d: ReturnType<typeof day>) => d, 2, '2 öğrenciye hiç seans girilmemiş · 1 öğrenciye 40 dakikalık ders sığıyor'],
    ['Ayla alone, and she fits', withoutCem, 1, '1 öğrenciye hiç seans girilmemiş'],
  ])('%s', (_, shape, unplanned, badge) => {
    // Today with the preference on: Ayla's exit no longer ends her day.
    const d = shape(day('2026-03-03'))
    const s = detectSummary({ ...d, today: '2026-03-03', ignoreExit: true })
    const strip = sessionOpportunities(d.people, cameraStudents(d.comparisons), {
      boundsByUuid: d.bounds,
      windowsByUuid: lessonWindowsByPerson(d.comparisons),
      floorMin: parseHhmm(d.planning.working_hours_start),
      endMin: parseHhmm(d.planning.working_hours_end),
      checkPresence: true,
      honorExits: false,
    })
    expect(strip.unplanned.length).toBe(unplanned)
    expect(detectBadge(s)).toBe(badge)
  })

  it('has none while no lesson fits', () => {
    expect(detectBadge(detectSummary({ ...day('2026-03-02'), today: '2026-03-03', ignoreExit: false }))).toBeNull()
  })
})
