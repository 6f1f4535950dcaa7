// The program's calendar day is the day at the fixed offset UTC+03:00, whatever the computer's
// time zone says.
const OFFSET_MS = 3 * 60 * 60 * 1000
const DAY_MS = 24 * 60 * 60 * 1000

const two = (n: number) => String(n).padStart(2, '0')

/** The UTC+3 date of the instant as YYYY-MM-DD. */
export function todayYmd(now: Date | number = Date.now()): string {
  const d = new Date((typeof now === 'number' ? now : now.getTime()) + OFFSET_MS)
  return `${d.getUTCFullYear()}-${two(d.getUTCMonth() + 1)}-${two(d.getUTCDate())}`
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
  const ms = new Date(instant).getTime()
  if (Number.isNaN(ms)) return null
  const d = new Date(ms + OFFSET_MS)
  return (
    `${two(d.getUTCDate())}.${two(d.getUTCMonth() + 1)}.${d.getUTCFullYear()} ` +
    `${two(d.getUTCHours())}:${two(d.getUTCMinutes())}:${two(d.getUTCSeconds())}`
  )
}
