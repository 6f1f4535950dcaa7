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
// test writes its lessons on, and the pages' clocks, come from it, so a file can be run at any hour
// of its own choosing: the program keeps the machine's clock.
const clockText = process.env.QUOREL_TEST_CLOCK ?? ''
const clockStart = clockText === '' ? NaN : Date.parse(clockText)
if (clockText !== '' && !(/^\d{4}-\d\d-\d\dT\d\d:\d\d(:\d\d(\.\d+)?)?(Z|[+-]\d\d:\d\d)$/.test(clockText) && Number.isFinite(clockStart))) {
  throw new Error(`QUOREL_TEST_CLOCK is not an RFC 3339 instant: ${clockText}`)
}
const clockOffset = clockText === '' ? 0 : clockStart - Date.now()

/** The tests' clock now, in milliseconds since the epoch. */
export function testNow() {
  return Date.now() + clockOffset
}

/**
 * Returns once the Istanbul day (+03:00) has at least `seconds` left and, with `after`, has run for
 * at least that many seconds, waiting past its midnight otherwise: for a file whose day must not
 * turn while it runs. The day is the tests' clock's, or with `now: Date.now` the machine's, which
 * is the program's: a file whose readings are the program's today keeps that day in view, the
 * program's clock being one no test can set.
 */
export async function clearOfMidnight(seconds, { after = 0, now = testNow } = {}) {
  const into = () => (now() + 3 * 3600e3) % 86400e3
  const clear = () => 86400e3 - into() >= seconds * 1000 && into() >= after * 1000
  while (!clear()) await new Promise((resolve) => setTimeout(resolve, Math.min(1000, Math.max(50, 86400e3 - into() + 50))))
}
