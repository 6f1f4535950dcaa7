// The institution's clock: every time and date the interfaces show is the wall clock at the fixed
// offset UTC+03:00, whatever zone the browser or the device is set to. The program stores and
// sends its times at that offset; a computer set to another zone must not move them, and two views
// must never show one reading at two different times.
//
// The desktop and LAN interface and the display-screen application both format through this
// module; nothing else turns an instant into a wall clock.

export const OFFSET_MS = 3 * 60 * 60 * 1000

/** The zone name for Intl formatters: the fixed offset +03:00 (the IANA sign is inverted). */
export const INSTITUTION_ZONE = 'Etc/GMT-3'

// A date and a time with no offset: "2025-03-10T09:10:00", "2025-03-10 09:10:00.5".
const NAIVE = /^(\d{4})-(\d{2})-(\d{2})[T ](\d{2}):(\d{2})(?::(\d{2})(?:\.(\d{1,9}))?)?$/

function naiveMs(m) {
  const [y, mo, d, h, mi, s] = [1, 2, 3, 4, 5, 6].map((i) => Number(m[i] ?? 0))
  const ms = m[7] ? Math.floor(Number(`0.${m[7]}`) * 1000) : 0
  const t = Date.UTC(y, mo - 1, d, h, mi, s, ms)
  const back = new Date(t)
  // Date.UTC rolls 2025-02-30 over into March; a date that is no date is no time.
  if (back.getUTCMonth() !== mo - 1 || back.getUTCDate() !== d || h > 23 || mi > 59 || s > 59) return NaN
  return t
}

function textMs(text, naiveOffsetMs) {
  const t = text.trim()
  if (t === '') return NaN
  const m = NAIVE.exec(t)
  if (m) return naiveMs(m) - naiveOffsetMs
  return Date.parse(t)
}

/**
 * The instant (milliseconds) of a time text, a number of milliseconds or a Date; NaN when it is
 * none. A text with no offset is a wall-clock time of the institution, as the program writes
 * them, never one of the browser's zone.
 */
export function instantOf(value) {
  if (value instanceof Date) return value.getTime()
  if (typeof value === 'number') return Number.isFinite(value) ? value : NaN
  if (typeof value !== 'string') return NaN
  return textMs(value, OFFSET_MS)
}

/**
 * The instant of a bookkeeping stamp: SQLite's datetime('now') writes UTC with no offset
 * ("2025-03-01 21:30:00"); a text with an offset keeps it.
 */
export function utcInstantOf(value) {
  if (typeof value !== 'string') return instantOf(value)
  return textMs(value, 0)
}

const two = (n) => String(n).padStart(2, '0')

/** The institution's calendar and clock fields of an instant (see instantOf); null when it is none. */
export function wallClock(value) {
  const ms = instantOf(value)
  if (Number.isNaN(ms)) return null
  const d = new Date(ms + OFFSET_MS)
  if (Number.isNaN(d.getTime())) return null
  return {
    year: d.getUTCFullYear(),
    month: d.getUTCMonth() + 1,
    day: d.getUTCDate(),
    hour: d.getUTCHours(),
    minute: d.getUTCMinutes(),
    second: d.getUTCSeconds(),
    weekday: d.getUTCDay(),
  }
}

/** "HH:MM" on the institution's clock, or null. */
export function clockHm(value) {
  const w = wallClock(value)
  return w ? `${two(w.hour)}:${two(w.minute)}` : null
}

/** "HH:MM:SS" on the institution's clock, or null. */
export function clockHms(value) {
  const w = wallClock(value)
  return w ? `${two(w.hour)}:${two(w.minute)}:${two(w.second)}` : null
}

/** The institution's calendar date, "YYYY-MM-DD", or null. */
export function dayYmd(value) {
  const w = wallClock(value)
  return w ? `${w.year}-${two(w.month)}-${two(w.day)}` : null
}

/** The institution's calendar date, "DD.MM.YYYY", or null. */
export function dayDmy(value) {
  const w = wallClock(value)
  return w ? `${two(w.day)}.${two(w.month)}.${w.year}` : null
}

/** Minutes since the institution's midnight, or null. */
export function minuteOfDay(value) {
  const w = wallClock(value)
  return w ? w.hour * 60 + w.minute : null
}
