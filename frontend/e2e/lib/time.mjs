// The scale of the browser tests' waits: QUOREL_TEST_TIME_SCALE, a positive number (default 1), as
// the test programs and scripts read it. It only stretches the time a test waits for a condition at
// most; nothing waits longer when the condition comes in time.
const raw = process.env.QUOREL_TEST_TIME_SCALE ?? ''
export const timeScale = raw === '' ? 1 : Number(raw)
if (!(Number.isFinite(timeScale) && timeScale > 0)) {
  throw new Error(`QUOREL_TEST_TIME_SCALE is not a positive number: ${raw}`)
}

/** A deadline in milliseconds, stretched by the scale. */
export function scaled(ms) {
  return Math.ceil(ms * timeScale)
}

// The tests' own clock: the machine's, or one that starts at QUOREL_TEST_CLOCK (an RFC 3339
// instant, e.g. 2026-12-31T23:59:00+03:00) when the file starts and runs on from there. The days a
// test writes its lessons on, the pages' clocks, the program's (QUOREL_CLOCK_START) and the fakes'
// (QUOREL_FAKE_CLOCK) all come from it, so a file runs at any hour of its own choosing.
const clockText = process.env.QUOREL_TEST_CLOCK ?? ''
const clockStart = clockText === '' ? NaN : Date.parse(clockText)
if (clockText !== '' && !(/^\d{4}-\d\d-\d\dT\d\d:\d\d(:\d\d(\.\d+)?)?(Z|[+-]\d\d:\d\d)$/.test(clockText) && Number.isFinite(clockStart))) {
  throw new Error(`QUOREL_TEST_CLOCK is not an RFC 3339 instant: ${clockText}`)
}
let clockOffset = clockText === '' ? 0 : clockStart - Date.now()

/** The tests' clock now, in milliseconds since the epoch. */
export function testNow() {
  return Date.now() + clockOffset
}

/** The tests' clock now as the program's and the fakes' clock variables take it. */
export function clockEnvironment() {
  const at = new Date(testNow()).toISOString()
  return { QUOREL_CLOCK_START: at, QUOREL_FAKE_CLOCK: at }
}

/**
 * For a file whose Istanbul day (+03:00) must not turn while it runs: when the tests' clock has
 * fewer than `seconds` left of its day (or, with `after`, the day has run for fewer than that
 * many seconds), the clock moves on to `after` seconds into the day, the next day's when too few
 * are left of this one. Called before the file
 * starts its fakes, program and browser, which all take their clocks from it, so nothing waits
 * for a midnight and nothing is skipped for one.
 */
export function clearOfMidnight(seconds, { after = 0 } = {}) {
  const into = (testNow() + 3 * 3600e3) % 86400e3
  if (86400e3 - into >= seconds * 1000 && into >= after * 1000) return
  clockOffset += (into < after * 1000 ? 0 : 86400e3) - into + after * 1000
}
