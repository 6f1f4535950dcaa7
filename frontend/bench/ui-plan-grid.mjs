// Benchmark: the plan view of one past day with 40 educators, 600 lessons and 1,500 people, drawn
// in status mode with presence bands, against the compute_comparison_for_date call of that day
// (limit 2x; drawn means every lesson of the columns in the window, as a secretary sees it); and
// the session opportunities of the day against the get_day_individual_bounds call
// (limit 1x); all timed in the same Chromium page against the real program.
// Usage: node bench/ui-plan-grid.mjs QUOREL_BIN QUOREL_FAKE_BIN   (run by scripts/bench)
import { zuvReading } from '../e2e/lib/hub.mjs'
import { reportRatio, runBench } from './lib.mjs'

const EDUCATORS = 40
const PEOPLE = 1500
const LESSONS = 600
const ROUNDS = 7
const VIEW_LIMIT = 2
const OPP_LIMIT = 1

const two = (n) => String(n).padStart(2, '0')
const ymd = (ms) => {
  const d = new Date(ms + 3 * 3600e3)
  return `${d.getUTCFullYear()}-${two(d.getUTCMonth() + 1)}-${two(d.getUTCDate())}`
}
const DAY = ymd(Date.now() - 86400e3)
const hhmm = (m) => `${two(Math.floor(m / 60))}:${two(m % 60)}`
const at = (m) => `${DAY}T${hhmm(m)}:00+03:00`

const uuid = (i) => `00000000-0000-4000-8000-${String(i).padStart(12, '0')}`
const people = Array.from({ length: PEOPLE }, (_, i) => ({ uuid: uuid(i), full_name: `Kişi ${i}`, individual_type: i < EDUCATORS ? 2 : 1 }))
// Each educator teaches 15 lessons 50 minutes apart from 06:00; each lesson has its own student.
// Everyone of the day comes in before the first lesson and the students leave after theirs.
const lessons = Array.from({ length: LESSONS }, (_, i) => ({
  educator: uuid(i % EDUCATORS),
  student: uuid(EDUCATORS + i),
  start: 360 + Math.floor(i / EDUCATORS) * 50,
}))
const readings = []
for (let e = 0; e < EDUCATORS; e++) {
  readings.push([uuid(e), 'entry', 350], [uuid(e), 'exit', 360 + 15 * 50 + 5])
}
for (const l of lessons) readings.push([l.student, 'entry', l.start - 20], [l.student, 'exit', l.start + 95])
// Some students come in without a lesson.
for (let i = EDUCATORS + LESSONS; i < EDUCATORS + LESSONS + 200; i++) readings.push([uuid(i), 'entry', 600], [uuid(i), 'exit', 800])
const activities = readings.map(([who, type, m], i) => zuvReading(`10000000-0000-4000-8000-${String(i).padStart(12, '0')}`, who, type, at(m)))

await runBench({ entry: 'ui-plan-grid-page.ts', styles: true, people, activities }, async ({ program, invoke, openPage }) => {
  await invoke('sync_all_individuals')
  await invoke('verify_zuv_data', { days: 3 })
  await invoke('set_planning_config', { workingHoursStart: '06:00', workingHoursEnd: '22:00', workingWeekdays: 127, gridMinutes: 30 })
  const stored = await invoke('list_individuals')
  if (stored.length !== PEOPLE) throw new Error(`the program holds ${stored.length} people, not ${PEOPLE}`)
  for (const l of lessons) {
    await invoke('create_manual_plan', {
      startAt: at(l.start),
      endAt: at(l.start + 40),
      educatorZuvUuid: l.educator,
      studentZuvUuids: [l.student],
      lessonKindId: 1,
    })
  }
  await invoke('compute_actual_plans_for_date', { date: DAY })

  const page = await openPage({ timezoneId: 'Europe/Istanbul' })
  await page.waitForFunction(() => typeof window.runPlanGridBench === 'function')
  const r = await page.evaluate(([b, rounds]) => window.runPlanGridBench(b, rounds), [{ bridge: program.bridge, token: program.token, date: DAY }, ROUNDS])
  console.log(
    `lessons drawn ${r.cards} of ${LESSONS} (every lesson of the ${r.columnsInView} columns in the window, ` +
      `${r.incomplete} incomplete), presence bands ${r.bands}, opportunity students ${r.opportunities} (medians of ${ROUNDS})`,
  )
  console.log(`compute_comparison_for_date ${r.compareMs.toFixed(2)} ms, plan view drawn ${r.viewMs.toFixed(2)} ms`)
  reportRatio(r.viewMs / r.compareMs, VIEW_LIMIT, 'view ratio')
  console.log(`get_day_individual_bounds ${r.boundsMs.toFixed(2)} ms, session opportunities ${r.oppMs.toFixed(2)} ms`)
  reportRatio(r.oppMs / r.boundsMs, OPP_LIMIT, 'opportunities ratio')
  if (r.columnsInView === 0 || r.incomplete !== 0) throw new Error(`the view left ${r.incomplete} of ${r.columnsInView} columns in the window incomplete`)
})
