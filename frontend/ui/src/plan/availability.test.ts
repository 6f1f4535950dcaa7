// @vitest-environment node
import { describe, expect, it } from 'vitest'
import {
  cameraStudents,
  commonFreeGaps,
  compareCoverage,
  coverage,
  dayBoundsFromRows,
  detectionQueue,
  freeGaps,
  lessonWindowsByPerson,
  sessionOpportunities,
  type AvailabilityOptions,
} from './availability'
import { formatHhmm, parseHhmm, type PlanComparison } from './planGrid'

const D = '2026-03-02'
const at = (hhmm: string) => `${D}T${hhmm}:00+03:00`
const m = parseHhmm
const gaps = (list: { startMinutes: number; endMinutes: number }[]) => list.map((g) => `${formatHhmm(g.startMinutes)}-${formatHhmm(g.endMinutes)}`)

function lesson(start: string, educator: string, students: string[], kind: { camera_check?: boolean; flexible?: boolean } = {}): PlanComparison {
  return {
    plan_id: 1,
    start_at: at(start),
    end_at: at(start),
    actual_start_at: null,
    actual_end_at: null,
    actual_computed_at: null,
    actual_source: null,
    effective_start_at: at(start),
    effective_end_at: at(start),
    cell_status: 'partial',
    educator: { zuv_uuid: educator, display_name: educator, status: 'on_time', first_entry_at: null, last_exit_at: null, service: null, service_note: null, return_service: null },
    students: students.map((s) => ({ zuv_uuid: s, display_name: s, status: 'on_time', first_entry_at: null, last_exit_at: null, service: null, service_note: null, return_service: null })),
    shift_reason: null,
    lesson_kind: { id: 1, name: 'K', camera_check: kind.camera_check ?? true, flexible: kind.flexible ?? false, color: null, color_on_time: null, color_incomplete: null, color_absent: null, active: true },
  }
}

describe('day bounds', () => {
  it('reads entry, last reading and whether it was an exit', () => {
    const b = dayBoundsFromRows([
      { uuid: 'a', first_seen: at('09:05'), last_seen: at('12:00'), last_exit_at: at('12:00') },
      { uuid: 'b', first_seen: at('09:05'), last_seen: at('12:00'), last_exit_at: at('11:00') },
      { uuid: 'c', first_seen: at('09:05'), last_seen: null, last_exit_at: null },
    ])
    expect(b.get('a')).toEqual({ entryMin: 545, entryHhmm: '09:05', lastMin: 720, exitHhmm: '12:00', exitRead: true })
    expect(b.get('b')?.exitRead).toBe(false)
    expect(b.get('c')).toEqual({ entryMin: 545, entryHhmm: '09:05', lastMin: 545, exitHhmm: null, exitRead: false })
  })

  it('orders coverage by tier, overlap, distance, then name', () => {
    const b = dayBoundsFromRows([
      { uuid: 'early', first_seen: at('08:00'), last_seen: at('12:00'), last_exit_at: null },
      { uuid: 'during', first_seen: at('10:10'), last_seen: at('12:00'), last_exit_at: null },
      { uuid: 'after', first_seen: at('11:00'), last_seen: at('12:00'), last_exit_at: null },
    ])
    const s = m('10:00')
    const e = m('10:40')
    const rows = [
      { name: 'Yok', cov: coverage(undefined, s, e) },
      { name: 'Sonra', cov: coverage(b.get('after'), s, e) },
      { name: 'Arada', cov: coverage(b.get('during'), s, e) },
      { name: 'Erken', cov: coverage(b.get('early'), s, e) },
      { name: 'Çok erken', cov: coverage(b.get('early'), s, e) },
    ]
    expect(rows.sort(compareCoverage).map((r) => r.name)).toEqual(['Çok erken', 'Erken', 'Arada', 'Sonra', 'Yok'])
    expect(coverage(b.get('during'), s, e)).toMatchObject({ tier: 1, overlap: 30, distToStart: 10 })
  })
})

describe('free gaps', () => {
  it.each([
    ['empty day', '08:00', '10:00', [], ['08:00-10:00']],
    ['too short', '08:00', '08:39', [], []],
    ['39 minutes between padded lessons is no gap', '08:00', '13:00', ['09:00', '10:39'], ['08:00-08:50', '11:29-13:00']],
    ['40 minutes is', '08:00', '13:00', ['09:00', '10:40'], ['08:00-08:50', '09:50-10:30', '11:30-13:00']],
    ['a lesson before the floor still pushes it', '09:00', '11:00', ['08:40'], ['09:30-11:00']],
    ['overlapping lessons', '08:00', '12:00', ['09:00', '09:20'], ['08:00-08:50', '10:10-12:00']],
  ])('%s', (_, floor, end, starts, expected) => {
    const windows = starts.map((s) => ({ start: m(s), end: m(s) + 40 }))
    expect(gaps(freeGaps(m(floor), m(end), windows))).toEqual(expected)
  })
})

describe('common gaps and opportunities', () => {
  // Today, working hours 08:00-18:00, a student in 09:05-12:00 (exit read), an educator in
  // 08:00-17:00 with a lesson at 10:00.
  const lessons = [lesson('10:00', 'edu', ['other'])]
  const rows = [
    { uuid: 'stu', first_seen: at('09:05'), last_seen: at('12:00'), last_exit_at: at('12:00') },
    { uuid: 'edu', first_seen: at('08:00'), last_seen: at('17:00'), last_exit_at: at('17:00') },
  ]
  const opts = (patch: Partial<AvailabilityOptions> = {}): AvailabilityOptions => ({
    boundsByUuid: dayBoundsFromRows(rows),
    windowsByUuid: lessonWindowsByPerson(lessons),
    floorMin: m('08:00'),
    endMin: m('18:00'),
    checkPresence: true,
    honorExits: true,
    ...patch,
  })

  it('keeps to everybody’s presence and lessons', () => {
    expect(gaps(commonFreeGaps(['stu', 'edu'], opts()))).toEqual(['09:05-09:50', '10:50-12:00'])
  })

  it.each([
    ['no bounds means no gap', ['stu', 'ghost'], {}, []],
    ['an exempt (local) person is not limited by presence', ['stu', 'ghost'], { presenceExempt: new Set(['ghost']) }, ['09:05-12:00']],
    ['ignoring exits opens the afternoon', ['stu'], { honorExits: false }, ['09:05-18:00']],
    ['a future day checks only lessons', ['edu', 'ghost'], { checkPresence: false }, ['08:00-09:50', '10:50-18:00']],
  ])('%s', (_, who, patch, expected) => {
    expect(gaps(commonFreeGaps(who as string[], opts(patch as Partial<AvailabilityOptions>)))).toEqual(expected)
  })

  it('lets flexible lessons block nobody and tells camera students', () => {
    const list = [lesson('09:00', 'e', ['s1'], { flexible: true }), lesson('11:00', 'e', ['s2'], { camera_check: false }), lesson('12:00', 'e', ['s3'])]
    expect([...lessonWindowsByPerson(list).keys()].sort()).toEqual(['e', 's2', 's3'])
    expect([...cameraStudents(list)].sort()).toEqual(['s1', 's3'])
  })

  it('lists unplanned and available students, and the detection queue', () => {
    const person = (uuid: string, patch = {}) => ({ uuid, individual_type: 1, show_in_planning: true, source: 'zuv', deleted_at: null, merged_into_uuid: null, ...patch })
    const people = [
      person('stu'),
      person('late'),
      person('cam'),
      person('absent'),
      person('local', { source: 'local' }),
      person('gone', { deleted_at: 'x' }),
      { ...person('edu'), individual_type: 2 },
    ]
    const more = [
      ...rows,
      { uuid: 'late', first_seen: at('08:10'), last_seen: at('09:00'), last_exit_at: at('09:00') },
      { uuid: 'cam', first_seen: at('08:00'), last_seen: at('13:00'), last_exit_at: at('13:00') },
      { uuid: 'local', first_seen: at('08:00'), last_seen: at('13:00'), last_exit_at: at('13:00') },
    ]
    const camLessons = [...lessons, lesson('08:00', 'edu', ['cam'])]
    const o = opts({ boundsByUuid: dayBoundsFromRows(more), windowsByUuid: lessonWindowsByPerson(camLessons) })
    const camera = cameraStudents(camLessons)
    const r = sessionOpportunities(people, camera, o)
    expect(r.unplanned.map((u) => [u.uuid, gaps(u.gaps)])).toEqual([
      ['stu', ['09:05-12:00']],
      ['late', ['08:10-09:00']],
    ])
    expect(r.available.map((u) => [u.uuid, gaps(u.gaps)])).toEqual([['cam', ['08:50-13:00']]])
    expect(detectionQueue(people, camera, o)).toEqual([
      { uuid: 'late', earliestStart: m('08:10') },
      { uuid: 'stu', earliestStart: m('09:05') },
    ])
  })
})
