// The history panel's controls and the activity filter they stand for.
import { todayYmd } from '../../utils/day'
import type { ActivityFilter } from '../live/feed'

export interface HistoryControls {
  startDate: string
  startTime: string
  endDate: string
  endTime: string
  person: string
  type: 'all' | 'entry' | 'exit'
  role: 'all' | 1 | 2
  match: 'all' | 'auto' | 'manual'
  search: string
}

const WEEK_MS = 7 * 24 * 60 * 60 * 1000

/**
 * The first range: the last seven days up to today, both on the program's UTC+3 calendar, so
 * that between 00:00 and 03:00 Turkish time today's readings are in the range.
 */
export function defaultControls(now: number = Date.now()): HistoryControls {
  return {
    startDate: todayYmd(now - WEEK_MS),
    startTime: '00:00',
    endDate: todayYmd(now),
    endTime: '23:59',
    person: '',
    type: 'all',
    role: 'all',
    match: 'all',
    search: '',
  }
}

/** The controls as the activity query's filter; the range covers whole minutes at both ends. */
export function historyFilter(c: HistoryControls): ActivityFilter {
  const f: ActivityFilter = {}
  if (c.startDate) f.startDate = `${c.startDate}T${c.startTime ? `${c.startTime}:00` : '00:00:00'}`
  if (c.endDate) f.endDate = `${c.endDate}T${c.endTime ? `${c.endTime}:59.999` : '23:59:59.999'}`
  if (c.person) f.individualUuid = c.person
  if (c.type !== 'all') f.activityType = c.type
  if (c.role !== 'all') f.individualType = c.role
  if (c.match !== 'all') f.isMatchedManually = c.match === 'manual'
  const search = c.search.trim()
  if (search) f.search = search
  return f
}

/** The day count of the Zuv check when it is a whole number from 1 to 366, else null. */
export function verifyDays(value: unknown): number | null {
  const n = typeof value === 'number' ? value : typeof value === 'string' && value.trim() !== '' ? Number(value) : NaN
  return Number.isInteger(n) && n >= 1 && n <= 366 ? n : null
}
