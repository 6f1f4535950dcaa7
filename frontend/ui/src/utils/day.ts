// The program's calendar day is the day at the fixed offset UTC+03:00, whatever the computer's
// time zone says (the institution's clock, shared/clock.mjs).
import { clockHms, dayDmy, dayYmd, OFFSET_MS } from '../../../shared/clock.mjs'

const DAY_MS = 24 * 60 * 60 * 1000

/** The UTC+3 date of the instant as YYYY-MM-DD. */
export function todayYmd(now: Date | number = Date.now()): string {
  return dayYmd(now) ?? ''
}

/** The start of the UTC+3 day as the program takes it: "YYYY-MM-DDT00:00:00", no offset. */
export function startOfTodayText(now: Date | number = Date.now()): string {
  return `${todayYmd(now)}T00:00:00`
}

/** Milliseconds from now to the next UTC+3 midnight. */
export function msUntilNextDay(now: number = Date.now()): number {
  const shifted = now + OFFSET_MS
  return Math.floor(shifted / DAY_MS) * DAY_MS + DAY_MS - shifted
}

/** A view that shows today keeps showing today after midnight; one on another day stays. */
export function followToday(shown: string, previousDay: string, today: string): string {
  return shown === previousDay ? today : shown
}

/** A time stamp as the status bar shows it: the UTC+3 wall clock, "DD.MM.YYYY HH:MM:SS". */
export function formatUtc3(instant: string | number | Date): string | null {
  const day = dayDmy(instant)
  return day === null ? null : `${day} ${clockHms(instant)}`
}
