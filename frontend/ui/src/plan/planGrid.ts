// The plan grid's model: one day's lessons (`PlanComparison`), clock arithmetic on minutes since
// midnight, the rows of the time column, the lane layout of overlapping lessons and the zoom.
import { PLAN_GAP_MINUTES } from './plan'
export type {
  CellStatus,
  ComparisonPerson,
  LessonKindRef,
  LessonOutcome,
  PlanComparison,
  Planning,
  ServiceRef,
} from '../api/planRecords'
import type { PlanComparison, Planning } from '../api/planRecords'

export const LESSON_MINUTES = 40
/** Width of one lane of an educator column, and of the time column (rem). */
export const LANE_REM = 10
export const TIME_COLUMN_REM = 4
export const DRAG_THRESHOLD_PX = 4
export const AUTO_SCROLL_EDGE_PX = 32
export const FIT_MIN = 0.3
export const FIT_MAX = 1.5
export const HOVER_CARD_WIDTH = 260
export const HOVER_CARD_HEIGHT = 160
export { PLAN_GAP_MINUTES }

export const DEFAULT_PLANNING: Planning = {
  working_hours_start: '08:00',
  working_hours_end: '20:00',
  working_weekdays: 127,
  grid_minutes: 60,
}

const two = (n: number) => String(n).padStart(2, '0')

/** "HH:MM" (or a longer text starting so) to minutes since midnight; NaN when unreadable. */
export function parseHhmm(text: string | null | undefined): number {
  const m = /^(\d{1,2}):(\d{2})/.exec(text ?? '')
  return m ? Number(m[1]) * 60 + Number(m[2]) : NaN
}

export function formatHhmm(minutes: number): string {
  const m = Math.max(0, Math.round(minutes))
  return `${two(Math.floor(m / 60))}:${two(m % 60)}`
}

/** The clock time of an ISO text, read as its characters, never converted. */
export function clockOf(iso: string | null | undefined): string {
  return (iso ?? '').slice(11, 16)
}
export function minutesOf(iso: string | null | undefined): number {
  return parseHhmm(clockOf(iso))
}

/** The time a plan write sends: the date, the clock time and the fixed offset. */
export function planTimestamp(date: string, minutes: number): string {
  return `${date}T${formatHhmm(minutes)}:00+03:00`
}

/** The start of each time row: every step from the window's start that is still inside it. */
export function gridSlots(start: number, end: number, step: number): number[] {
  const out: number[] = []
  if (!(step > 0)) return out
  for (let t = start; t < end; t += step) out.push(t)
  return out
}

export function snapRound(t: number, start: number, step: number): number {
  return start + Math.floor((t - start) / step + 0.5) * step
}
export function snapDown(t: number, start: number, step: number): number {
  return start + Math.floor((t - start) / step) * step
}

export function slotFraction(t: number, start: number, end: number): number {
  if (end <= start) return 0
  return Math.min(1, Math.max(0, (t - start) / (end - start)))
}
export function lessonHeightFraction(start: number, end: number): number {
  return end <= start ? 0 : LESSON_MINUTES / (end - start)
}

export interface Window {
  start: number
  end: number
}

/** A time row: its start minute and its height in pixels. */
export interface GridRow {
  minute: number
  px: number
}

/**
 * The grid's one vertical scale. Every minute of the working window has the same height: a row is
 * one step tall, and a window that does not end on a step ends with a shorter row. The column is
 * as tall as its rows, and cards, bands, the hover box and the pointer all go through `fraction`
 * and `minuteAt` of that same height, so a time sits on its row's line whatever the window.
 */
export interface GridScale {
  start: number
  end: number
  step: number
  rows: GridRow[]
  /** Height of the column in pixels: the rows' sum. */
  px: number
  /** Where minute `t` sits, as a fraction of the column's height (clamped to 0..1). */
  fraction(t: number): number
  /** The minute at a fraction of the column's height, unrounded. */
  minuteAt(fraction: number): number
}

export function gridScale(start: number, end: number, step: number, rowPx: number): GridScale {
  const perMinute = step > 0 ? rowPx / step : 0
  const rows = gridSlots(start, end, step).map((minute) => ({ minute, px: (Math.min(end, minute + step) - minute) * perMinute }))
  return {
    start,
    end,
    step,
    rows,
    px: end > start ? (end - start) * perMinute : 0,
    fraction: (t) => slotFraction(t, start, end),
    minuteAt: (f) => start + f * Math.max(0, end - start),
  }
}

export function overlaps(t: number, windows: Window[], length = LESSON_MINUTES): boolean {
  return windows.some((w) => t < w.end && w.start < t + length)
}

/** Monday 1 .. Sunday 7 of a "YYYY-MM-DD" text, read at local midnight. */
export function isoWeekday(date: string): number {
  const [y, m, d] = date.split('-').map(Number)
  const day = new Date(y, m - 1, d).getDay()
  return day === 0 ? 7 : day
}
export function weekdayOpen(mask: number, weekday: number): boolean {
  return ((mask >> (weekday - 1)) & 1) === 1
}

const ROW_HEIGHTS: Record<number, number> = { 5: 16, 10: 20, 15: 24, 20: 28, 30: 36, 60: 56 }
/** Pixel height of one time row; an unknown step falls back to the hourly row. */
export function rowHeight(gridMinutes: number): number {
  return ROW_HEIGHTS[gridMinutes] ?? 56
}

export interface Lane {
  lane: number
  laneCount: number
}

/**
 * Places overlapping windows side by side: each takes the first lane free at its start; windows
 * that chain into each other form a cluster and share its lane count. Answers in input order.
 */
export function layoutLanes(windows: Window[]): Lane[] {
  const order = windows.map((w, i) => ({ w, i })).sort((a, b) => a.w.start - b.w.start || a.w.end - b.w.end)
  const out: Lane[] = windows.map(() => ({ lane: 0, laneCount: 1 }))
  let cluster: number[] = []
  let laneEnds: number[] = []
  let clusterEnd = -Infinity
  const close = () => {
    const count = Math.max(1, laneEnds.length)
    for (const i of cluster) out[i].laneCount = count
    cluster = []
    laneEnds = []
  }
  for (const { w, i } of order) {
    if (cluster.length && w.start >= clusterEnd) close()
    if (!cluster.length) clusterEnd = -Infinity
    let lane = laneEnds.findIndex((end) => end <= w.start)
    if (lane < 0) {
      lane = laneEnds.length
      laneEnds.push(w.end)
    } else laneEnds[lane] = w.end
    out[i].lane = lane
    cluster.push(i)
    clusterEnd = Math.max(clusterEnd, w.end)
  }
  if (cluster.length) close()
  return out
}

export interface PlacedBox extends Lane {
  /** Where the card starts, in percent of its column's height. */
  top: number
}

/**
 * How far down each card of a column may reach without covering another (percent of the column):
 * to the top of the first card below it that shares some of its width, or the column's end.
 */
export function roomBelow(cards: PlacedBox[]): number[] {
  const span = (b: PlacedBox) => [b.lane / b.laneCount, (b.lane + 1) / b.laneCount]
  return cards.map((b) => {
    const [left, right] = span(b)
    let bottom = 100
    for (const o of cards) {
      if (o === b || o.top <= b.top || o.top >= bottom) continue
      const [l, r] = span(o)
      if (l < right - 1e-9 && r > left + 1e-9) bottom = o.top
    }
    return bottom - b.top
  })
}

/**
 * How many lines of names a card shows in `roomPx`: its border (1 px each side), its padding
 * (0.25rem each side) and the time's line take their part, each line of names 1rem.
 */
export function namesLinesIn(roomPx: number, fontPx: number): number {
  const font = fontPx > 0 ? fontPx : 16
  return Math.max(0, Math.floor((roomPx - 2 - 1.5 * font + 0.5) / font))
}

/** The zoom that fits every column across the container, or 1 before anything is measured. */
export function fitScale(containerWidth: number, factors: number[], rootFontPx: number): number {
  const sum = factors.reduce((s, f) => s + LANE_REM * f, 0)
  if (!(containerWidth > 0) || sum === 0) return 1
  const font = rootFontPx > 0 ? rootFontPx : 16
  const scale = containerWidth / ((TIME_COLUMN_REM + sum) * font + factors.length + 1)
  return Math.min(FIT_MAX, Math.max(FIT_MIN, scale))
}

/** Auto-scroll speed in pixels per frame for a pointer `distance` px from an edge. */
export function autoScrollStep(distance: number): number {
  const t = Math.min(1, Math.max(0, 1 - distance / AUTO_SCROLL_EDGE_PX))
  return 3 + t * 11
}

export interface Band {
  from: number
  to: number
  kind: 'present' | 'gone'
}

/**
 * The presence bands under an educator's column: green while inside, and today a yellow band from
 * the last exit (or the entry, with no exit) up to the now line.
 */
export function presenceBands(
  presence: { first_entry_at: string | null; last_exit_at: string | null } | undefined,
  o: { windowStart: number; windowEnd: number; nowMinutes: number; latestEnd: number; isToday: boolean },
): Band[] {
  if (!presence?.first_entry_at) return []
  const e = minutesOf(presence.first_entry_at)
  if (Number.isNaN(e)) return []
  const xRaw = presence.last_exit_at ? minutesOf(presence.last_exit_at) : NaN
  const x = Number.isNaN(xRaw) ? e : xRaw
  const n = Math.min(o.windowEnd, Math.max(o.nowMinutes, o.latestEnd, o.windowStart))
  const out: Band[] = []
  if (x > e) {
    out.push({ from: e, to: x, kind: 'present' })
    if (o.isToday && x < n) out.push({ from: x, to: n, kind: 'gone' })
  } else if (o.isToday && e < n) out.push({ from: e, to: n, kind: 'gone' })
  return out
}

/**
 * The slot under the pointer in an educator's column: the row the pointer is in (its minute
 * snapped down to the grid), when a whole lesson fits there and does not clash with that
 * educator's planned lessons.
 */
export function hoverSlot(fraction: number, grid: GridScale, planned: Window[]): number | null {
  const s = slotAt(fraction, grid, planned)
  return s.fits ? s.minute : null
}

/**
 * The row under a point of an educator's column and whether a lesson fits there; when it does not,
 * why: it would run past the working hours (`late`), or it meets a lesson of that educator (`busy`,
 * with the first such lesson).
 */
export type Slot =
  | { minute: number; fits: true }
  | { minute: number; fits: false; why: 'outside' }
  | { minute: number; fits: false; why: 'late' }
  | { minute: number; fits: false; why: 'busy'; lesson: Window }

export function slotAt(fraction: number, grid: GridScale, planned: Window[]): Slot {
  // A pointer on a row's line belongs to the row below it, whatever the float rounding says.
  const raw = grid.minuteAt(fraction) + 1e-6
  const minute = snapDown(raw, grid.start, grid.step)
  if (minute < grid.start) return { minute, fits: false, why: 'outside' }
  if (minute > grid.end - LESSON_MINUTES) return { minute, fits: false, why: 'late' }
  const lesson = planned.find((w) => minute < w.end && w.start < minute + LESSON_MINUTES)
  if (lesson) return { minute, fits: false, why: 'busy', lesson }
  return { minute, fits: true }
}

/** A drop target's minute (the card's top on the nearest row line) and whether a whole lesson fits there. */
export function dropMinute(fraction: number, grid: GridScale): { minute: number; valid: boolean } {
  const minute = snapRound(grid.minuteAt(fraction), grid.start, grid.step)
  return { minute, valid: minute >= grid.start && minute <= grid.end - LESSON_MINUTES }
}

/** Whether a lesson's computed actual times moved it away from its plan (compared to the minute). */
export function actualShifted(c: PlanComparison): boolean {
  if (!c.actual_computed_at) return false
  if (!c.actual_start_at && !c.actual_end_at) return false
  const minute = (t: string) => t.slice(0, 16)
  return (
    (!!c.actual_start_at && minute(c.actual_start_at) !== minute(c.start_at)) ||
    (!!c.actual_end_at && minute(c.actual_end_at) !== minute(c.end_at))
  )
}

/**
 * The columns worth drawing cards for: those within the scroll area's width, plus a quarter of
 * it on either side. Answers [first, last] indices, or null when all are (nothing measured yet, or the
 * columns fit). Column i spans its lanes' width plus its 1 px border after the time column.
 */
export function columnsInView(
  factors: number[],
  o: { containerWidth: number; scrollLeft: number; scale: number; fontPx: number },
): [number, number] | null {
  if (!(o.containerWidth > 0) || !(o.scale > 0)) return null
  const font = o.fontPx > 0 ? o.fontPx : 16
  const margin = o.containerWidth / 4
  const from = (o.scrollLeft - margin) / o.scale
  const to = (o.scrollLeft + o.containerWidth + margin) / o.scale
  let x = TIME_COLUMN_REM * font
  let first = -1
  let last = -1
  factors.forEach((f, i) => {
    const end = x + LANE_REM * f * font + 1
    if (end > from && x < to) {
      if (first < 0) first = i
      last = i
    }
    x = end
  })
  if (x * o.scale <= o.containerWidth) return null
  return first < 0 ? [0, -1] : [first, last]
}
