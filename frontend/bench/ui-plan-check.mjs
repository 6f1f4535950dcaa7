// Benchmark: the plan check view drawing the report of a 92-day range with findings on every day
// (20 lessons a day that nobody came to) with all day cards open, against the plan_check_run call
// that produced the report (limit 1x); both timed in the same Chromium page against the real
// program.
// Usage: node bench/ui-plan-check.mjs QUOREL_BIN QUOREL_FAKE_BIN   (run by scripts/bench)
import { reportRatio, runBench } from './lib.mjs'

const DAYS = 92
const EDUCATORS = 5
const PER_EDUCATOR = 4
const STUDENTS = EDUCATORS * PER_EDUCATOR
const ROUNDS = 7
const LIMIT = 1

const two = (n) => String(n).padStart(2, '0')
const ymd = (ms) => {
  const d = new Date(ms + 3 * 3600e3)
  return `${d.getUTCFullYear()}-${two(d.getUTCMonth() + 1)}-${two(d.getUTCDate())}`
}
// The range ends yesterday, so every day of it is over and checked.
const days = Array.from({ length: DAYS }, (_, i) => ymd(Date.now() - (DAYS - i) * 86400e3))
const uuid = (i) => `00000000-0000-4000-8000-${String(i).padStart(12, '0')}`
const people = Array.from({ length: EDUCATORS + STUDENTS }, (_, i) => ({
  uuid: uuid(i),
  full_name: `K*** Y*** ${i}`,
  individual_type: i < EDUCATORS ? 2 : 1,
}))

await runBench({ entry: 'ui-plan-check-page.ts', styles: true, people }, async ({ program, invoke, openPage }) => {
  await invoke('sync_all_individuals')
  await invoke('set_planning_config', { workingHoursStart: '08:00', workingHoursEnd: '20:00', workingWeekdays: 127, gridMinutes: 30 })
  const stored = await invoke('list_individuals')
  if (stored.length !== people.length) throw new Error(`the program holds ${stored.length} people, not ${people.length}`)
  // Each educator teaches four lessons an hour apart, each to a student of their own.
  for (const day of days) {
    for (let e = 0; e < EDUCATORS; e++) {
      for (let k = 0; k < PER_EDUCATOR; k++) {
        await invoke('create_manual_plan', {
          startAt: `${day}T${two(9 + k)}:00:00+03:00`,
          endAt: `${day}T${two(9 + k)}:40:00+03:00`,
          educatorZuvUuid: uuid(e),
          studentZuvUuids: [uuid(EDUCATORS + e * PER_EDUCATOR + k)],
          lessonKindId: 1,
        })
      }
    }
  }
  const args = { start: days[0], end: days.at(-1), checks: { completion: true, coverage: true, source: false, saat: false } }
  const report = await invoke('plan_check_run', args)
  const lacking = report.days.filter((d) => !(d.completion?.rows.length > 0))
  if (report.days.length !== DAYS || lacking.length) throw new Error(`${lacking.length} of ${report.days.length} days have no finding`)

  const page = await openPage({ timezoneId: 'Europe/Istanbul' })
  await page.waitForFunction(() => typeof window.runPlanCheckBench === 'function')
  const r = await page.evaluate(([b, rounds]) => window.runPlanCheckBench(b, rounds), [{ bridge: program.bridge, token: program.token, args }, ROUNDS])
  console.log(
    `days ${DAYS}, day cards ${r.cards} (${r.open} open and drawn), table rows ${r.rows}; plan_check_run ${r.runMs.toFixed(2)} ms, ` +
      `report drawn with every card open ${r.viewMs.toFixed(2)} ms (medians of ${ROUNDS})`,
  )
  if (r.cards !== DAYS || r.open !== DAYS) throw new Error(`the view drew ${r.open} of ${r.cards} cards open, not ${DAYS}`)
  reportRatio(r.viewMs / r.runMs, LIMIT)
})
