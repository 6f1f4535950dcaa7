import { clockHm, wallClock } from '../../../../shared/clock.mjs'
import type { SessionReportRow, SessionCounts } from '../../api/records'
import { nameCollator } from '../people/people'

export type TypeFilter = 'all' | 'individual' | 'group'
export type Preset = 'this_month' | 'last_month' | 'this_week' | 'today' | 'yesterday' | 'custom'
export const COUNT_KEYS = ['planned', 'on_time', 'late', 'incomplete', 'absent', 'exempt', 'delivered'] as const
export type CountKey = (typeof COUNT_KEYS)[number]
export type SortColumn = 'name' | CountKey

export const zeroCounts = (): SessionCounts => ({ planned: 0, on_time: 0, late: 0, incomplete: 0, absent: 0, exempt: 0, delivered: 0 })

export function addCounts(a: SessionCounts, b: SessionCounts): SessionCounts {
  const out = zeroCounts()
  for (const k of COUNT_KEYS) out[k] = (a[k] ?? 0) + (b[k] ?? 0)
  return out
}

export function rowCounts(r: SessionReportRow, type: TypeFilter): SessionCounts {
  if (type === 'individual') return r.individual ?? zeroCounts()
  if (type === 'group') return r.group ?? zeroCounts()
  return addCounts(r.individual ?? zeroCounts(), r.group ?? zeroCounts())
}

export function sumCounts(rows: readonly SessionReportRow[], type: TypeFilter): SessionCounts {
  return rows.reduce((acc, r) => addCounts(acc, rowCounts(r, type)), zeroCounts())
}

const two = (n: number) => String(n).padStart(2, '0')
/** A local calendar date as YYYY-MM-DD. */
export const ymd = (d: Date) => `${d.getFullYear()}-${two(d.getMonth() + 1)}-${two(d.getDate())}`

/** The range of a preset on the institution's calendar (the day at UTC+03:00, not the computer's). */
export function presetRange(preset: Exclude<Preset, 'custom'>, now: Date | number = Date.now()): { start: string; end: string } {
  const w = wallClock(now)!
  const y = w.year
  const m = w.month - 1
  const today = w.day
  const day = new Date(y, m, today)
  switch (preset) {
    case 'today':
      return { start: ymd(day), end: ymd(day) }
    case 'yesterday': {
      const d = new Date(y, m, today - 1)
      return { start: ymd(d), end: ymd(d) }
    }
    case 'this_month':
      return { start: ymd(new Date(y, m, 1)), end: ymd(new Date(y, m + 1, 0)) }
    case 'last_month':
      return { start: ymd(new Date(y, m - 1, 1)), end: ymd(new Date(y, m, 0)) }
    case 'this_week': {
      const back = (day.getDay() + 6) % 7
      return { start: ymd(new Date(y, m, today - back)), end: ymd(new Date(y, m, today - back + 6)) }
    }
  }
}

/**
 * The preset a range is shown under on the day `now` falls on: the chosen one while the range is
 * still its range that day, else none. A report left open over the turn of a month keeps last
 * month's dates, and "Bu ay" no longer names them.
 */
export function activePreset(chosen: Preset, start: string, end: string, now: Date | number = Date.now()): Preset {
  if (chosen === 'custom') return chosen
  const r = presetRange(chosen, now)
  return r.start === start && r.end === end ? chosen : 'custom'
}

export const rangeValid = (start: string, end: string) => start <= end

export interface ShownRow {
  row: SessionReportRow
  name: string
  counts: SessionCounts
}

/** Rows in the table's order; ties keep the name order. */
export function sortRows(rows: readonly ShownRow[], column: SortColumn, asc: boolean): ShownRow[] {
  const dir = asc ? 1 : -1
  return [...rows].sort((a, b) => {
    if (column !== 'name') {
      const d = a.counts[column] - b.counts[column]
      if (d !== 0) return d * dir
      return nameCollator.compare(a.name, b.name)
    }
    return nameCollator.compare(a.name, b.name) * dir
  })
}

/** The share of each outcome of the planned lessons, in percent. */
export function barSegments(c: SessionCounts): { key: 'on_time' | 'late' | 'incomplete' | 'absent' | 'exempt'; pct: number }[] {
  const base = c.planned > 0 ? c.planned : 1
  return (['on_time', 'late', 'incomplete', 'absent', 'exempt'] as const).map((key) => ({ key, pct: (100 * (c[key] ?? 0)) / base }))
}

/** "DD.MM.YYYY" of a "YYYY-MM-DD" date. */
export function dmy(date: string): string {
  const m = /^(\d{4})-(\d{2})-(\d{2})/.exec(date)
  return m ? `${m[3]}.${m[2]}.${m[1]}` : date
}

/** The "HH:MM" of a time stamp on the institution's clock. */
export function localClock(stamp: string | null | undefined): string {
  if (!stamp) return ''
  return clockHm(stamp) ?? stamp
}
