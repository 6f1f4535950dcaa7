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
