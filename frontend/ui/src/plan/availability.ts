// Who is free when on a day: each person's entry and exit, their lessons with a 10-minute margin,
// and the 40-minute gaps left between them. The quick-add form, the plan view's summary and the
// session detection share these rules.
import { turkishFold } from '../utils/turkish'
import { compareTr, PLAN_GAP_MINUTES } from './plan'
import { clockOf, LESSON_MINUTES, minutesOf, type PlanComparison, type Window } from './planGrid'
export type { BoundsRow } from '../api/planRecords'
import type { BoundsRow } from '../api/planRecords'

/** A person's day: the first reading, the last one, and whether that last one is an exit. */
export interface DayBounds {
  entryMin: number
  entryHhmm: string
  lastMin: number
  exitHhmm: string | null
  exitRead: boolean
}

export function dayBoundsFromRows(rows: BoundsRow[] | null | undefined): Map<string, DayBounds> {
  const out = new Map<string, DayBounds>()
  for (const r of rows ?? []) {
    const entryHhmm = clockOf(r.first_seen)
    const entryMin = minutesOf(r.first_seen)
    if (Number.isNaN(entryMin)) continue
    if (!r.last_seen) {
      out.set(r.uuid, { entryMin, entryHhmm, lastMin: entryMin, exitHhmm: null, exitRead: false })
      continue
    }
    const exitHhmm = clockOf(r.last_seen)
    out.set(r.uuid, {
      entryMin,
      entryHhmm,
      lastMin: minutesOf(r.last_seen),
      exitHhmm,
      exitRead: !!r.last_exit_at && clockOf(r.last_exit_at) === exitHhmm,
    })
  }
  return out
}

export interface Coverage {
  tier: number
  overlap: number
  distToStart: number
  entryHhmm: string | null
  exitHhmm: string | null
}

/** How well a person's day covers the lesson [s, e]: tier 0 in before it starts, 1 during, 2 after, 3 never. */
export function coverage(b: DayBounds | undefined, s: number, e: number): Coverage {
  if (!b) return { tier: 3, overlap: 0, distToStart: Infinity, entryHhmm: null, exitHhmm: null }
  return {
    tier: b.entryMin <= s ? 0 : b.entryMin <= e ? 1 : 2,
    overlap: Math.max(0, Math.min(b.lastMin, e) - Math.max(b.entryMin, s)),
    distToStart: Math.abs(b.entryMin - s),
    entryHhmm: b.entryHhmm,
    exitHhmm: b.exitHhmm,
  }
}

export function compareCoverage(a: { cov: Coverage; name: string }, b: { cov: Coverage; name: string }): number {
  return (
    a.cov.tier - b.cov.tier ||
    b.cov.overlap - a.cov.overlap ||
    (a.cov.distToStart === b.cov.distToStart ? 0 : a.cov.distToStart < b.cov.distToStart ? -1 : 1) ||
    compareTr(turkishFold(a.name), turkishFold(b.name))
  )
}

/** Each person's lessons of the day as 40-minute windows; flexible lessons block nobody. */
export function lessonWindowsByPerson(comparisons: PlanComparison[]): Map<string, Window[]> {
  const out = new Map<string, Window[]>()
  const add = (uuid: string | null, w: Window) => {
    if (!uuid) return
    const list = out.get(uuid)
    if (list) list.push(w)
    else out.set(uuid, [w])
  }
  for (const c of comparisons) {
    if (c.lesson_kind?.flexible) continue
    const m = minutesOf(c.actual_start_at ?? c.start_at)
    if (Number.isNaN(m)) continue
    const w = { start: m, end: m + LESSON_MINUTES }
    add(c.educator?.zuv_uuid ?? null, w)
    for (const s of c.students) add(s.zuv_uuid, w)
  }
  return out
}

export function cameraStudents(comparisons: PlanComparison[]): Set<string> {
  const out = new Set<string>()
  for (const c of comparisons) {
    if (!c.lesson_kind?.camera_check) continue
    for (const s of c.students) if (s.zuv_uuid) out.add(s.zuv_uuid)
  }
  return out
}

export interface PersonLike {
  uuid: string
  individual_type?: unknown
  show_in_planning?: unknown
  source?: unknown
  deleted_at?: unknown
  merged_into_uuid?: unknown
}

/** A student the camera follows: planned, from Zuv, and still a person of their own. */
export function isEligibleStudent(p: PersonLike): boolean {
  return (
    p.individual_type === 1 &&
    p.show_in_planning === true &&
    p.source === 'zuv' &&
    p.deleted_at == null &&
    p.merged_into_uuid == null
  )
}

export interface Gap {
  startMinutes: number
  endMinutes: number
}

/** The stretches of at least 40 minutes in [floor, end] that keep 10 minutes from every window. */
export function freeGaps(floor: number, end: number, windows: Window[]): Gap[] {
  if (end - floor < LESSON_MINUTES) return []
  const padded = windows
    .map((w) => ({ start: w.start - PLAN_GAP_MINUTES, end: w.end + PLAN_GAP_MINUTES }))
    .filter((w) => w.end > floor && w.start < end)
    .sort((a, b) => a.start - b.start || a.end - b.end)
  const out: Gap[] = []
  let c = floor
  for (const w of padded) {
    const stop = Math.min(w.start, end)
    if (stop - c >= LESSON_MINUTES) out.push({ startMinutes: c, endMinutes: stop })
    if (w.end > c) c = w.end
    if (c >= end) break
  }
  if (end - c >= LESSON_MINUTES) out.push({ startMinutes: c, endMinutes: end })
  return out
}

export interface AvailabilityOptions {
  boundsByUuid: Map<string, DayBounds>
  windowsByUuid: Map<string, Window[]>
  floorMin: number
  endMin: number
  checkPresence: boolean
  presenceExempt?: Set<string>
  honorExits: boolean
}

export function commonFreeGaps(uuids: string[], o: AvailabilityOptions): Gap[] {
  let floor = o.floorMin
  let end = o.endMin
  const windows: Window[] = []
  for (const uuid of uuids) {
    const b = o.boundsByUuid.get(uuid)
    if (o.checkPresence && !o.presenceExempt?.has(uuid)) {
      if (!b) return []
      floor = Math.max(floor, b.entryMin)
      if (o.honorExits && b.exitHhmm !== null && b.lastMin < end) end = b.lastMin
    }
    windows.push(...(o.windowsByUuid.get(uuid) ?? []))
  }
  return freeGaps(floor, end, windows)
}

export function earliestCommonStart(uuids: string[], o: AvailabilityOptions): number | null {
  return commonFreeGaps(uuids, o)[0]?.startMinutes ?? null
}

export interface Opportunity {
  uuid: string
  gaps: Gap[]
  openEnded: boolean
}

/**
 * Students who came in but have no camera lesson (`unplanned`), and camera students whose day
 * still has room for another lesson (`available`).
 */
export function sessionOpportunities(
  people: Iterable<PersonLike>,
  camera: Set<string>,
  o: AvailabilityOptions,
): { unplanned: Opportunity[]; available: Opportunity[] } {
  const unplanned: Opportunity[] = []
  const available: Opportunity[] = []
  for (const p of people) {
    if (!isEligibleStudent(p)) continue
    const exempt = o.presenceExempt?.has(p.uuid) ?? false
    const b = o.boundsByUuid.get(p.uuid)
    if (o.checkPresence && !exempt && !b) continue
    const openEnded = o.checkPresence && o.honorExits && !exempt && !!b && b.exitHhmm === null
    const gaps = commonFreeGaps([p.uuid], o)
    if (!camera.has(p.uuid)) unplanned.push({ uuid: p.uuid, gaps, openEnded })
    else if (!openEnded && gaps.length) available.push({ uuid: p.uuid, gaps, openEnded })
  }
  return { unplanned, available }
}

/** Students without a camera lesson who could still have one, earliest first. */
export function detectionQueue(
  people: Iterable<PersonLike>,
  camera: Set<string>,
  o: AvailabilityOptions,
): { uuid: string; earliestStart: number }[] {
  const out: { uuid: string; earliestStart: number }[] = []
  for (const p of people) {
    if (!isEligibleStudent(p) || camera.has(p.uuid)) continue
    const start = earliestCommonStart([p.uuid], o)
    if (start !== null) out.push({ uuid: p.uuid, earliestStart: start })
  }
  return out.sort((a, b) => a.earliestStart - b.earliestStart)
}

export const IGNORE_EXIT_KEY = 'quorel.plan.quickAddIgnoreExit'

export function readFlag(key: string, fallback: boolean): boolean {
  try {
    const v = localStorage.getItem(key)
    if (v === '1' || v === 'true') return true
    if (v === '0' || v === 'false') return false
  } catch {
    // unreadable storage: the default
  }
  return fallback
}
export function writeFlag(key: string, on: boolean): void {
  try {
    localStorage.setItem(key, on ? '1' : '0')
  } catch {
    // kept for this page only
  }
}
export const readIgnoreExit = () => readFlag(IGNORE_EXIT_KEY, false)
