// Benchmark: opening the plan view of a past day with 100 and with 600 lessons (1,500 people, the
// day's readings), from navigation to the first lessons drawn, against a minimal page that asks
// the one command carrying the lessons and draws as many plain cards as the view drew (limit 2.0x
// each), in turns in the same Chromium against the real program.
// Usage: node bench/ui-plan-open.mjs QUOREL_BIN QUOREL_FAKE_BIN   (run by scripts/bench)
import { zuvReading } from '../e2e/lib/hub.mjs'
import { reportRatio } from './lib.mjs'
import { drawnIn, runOpenBench } from './open-lib.mjs'

const PEOPLE = 1500
const LIMIT = 2.0
const ROUNDS = 7
// Each educator teaches 15 lessons 50 minutes apart from 06:00; each lesson has its own student.
const DAYS = [
  { lessons: 100, educators: 10, back: 1 },
  { lessons: 600, educators: 40, back: 2 },
]

const two = (n) => String(n).padStart(2, '0')
const ymd = (ms) => {
  const d = new Date(ms + 3 * 3600e3)
  return `${d.getUTCFullYear()}-${two(d.getUTCMonth() + 1)}-${two(d.getUTCDate())}`
}
const hhmm = (m) => `${two(Math.floor(m / 60))}:${two(m % 60)}`
const uuid = (i) => `00000000-0000-4000-8000-${String(i).padStart(12, '0')}`
const people = Array.from({ length: PEOPLE }, (_, i) => ({ uuid: uuid(i), full_name: `Kişi ${i}`, individual_type: i < 40 ? 2 : 1 }))

const plans = DAYS.map(({ lessons, educators, back }) => {
  const day = ymd(Date.now() - back * 86400e3)
  const at = (m) => `${day}T${hhmm(m)}:00+03:00`
  const list = Array.from({ length: lessons }, (_, i) => ({
    educator: uuid(i % educators),
    student: uuid(40 + i),
    start: 360 + Math.floor(i / educators) * 50,
  }))
  const readings = []
  for (let e = 0; e < educators; e++) readings.push([uuid(e), 'entry', 350], [uuid(e), 'exit', 360 + 15 * 50 + 5])
  for (const l of list) readings.push([l.student, 'entry', l.start - 20], [l.student, 'exit', l.start + 95])
  return { day, at, list, readings, lessons }
})
const activities = plans.flatMap((p, d) =>
  p.readings.map(([who, type, m], i) => zuvReading(`1000000${d}-0000-4000-8000-${String(i).padStart(12, '0')}`, who, type, p.at(m))),
)

// Chromium keeps no HTTP cache for a page whose requests are routed, as the bench's is (its
// minimal page is routed): every opening there fetches the page's files again, which a window
// opened again takes from its cache (they are sent immutable). The view is also opened on a page
// without routes, after the judged rounds of the same run, for that figure beside the judged one.
async function cachedOpenings(bench, url, rounds) {
  const page = await bench.browser.contexts()[0].newPage()
  const once = async () => {
    await page.goto(`${bench.program.bridge}/__bench/none#idle`)
    await page.evaluate(() => {
      sessionStorage.clear()
      sessionStorage.setItem('bench.selector', '[data-plan-card]')
    })
    await page.goto('about:blank')
    await page.goto(`${bench.program.bridge}/#${url}`)
    await drawnIn(page)
    return page.evaluate(() => window.__benchDrawn)
  }
  await once()
  const ms = []
  for (let i = 0; i < rounds; i++) ms.push(await once())
  await page.close()
  return [...ms].sort((a, b) => a - b)[Math.floor(ms.length / 2)]
}

await runOpenBench({ people, activities }, async (bench) => {
  const { invoke, open } = bench
  await invoke('sync_all_individuals')
  await invoke('verify_zuv_data', { days: 4 })
  await invoke('set_planning_config', { workingHoursStart: '06:00', workingHoursEnd: '22:00', workingWeekdays: 127, gridMinutes: 30 })
  for (const p of plans) {
    for (const l of p.list) {
      await invoke('create_manual_plan', {
        startAt: p.at(l.start),
        endAt: p.at(l.start + 40),
        educatorZuvUuid: l.educator,
        studentZuvUuids: [l.student],
        lessonKindId: 1,
      })
    }
    await invoke('compute_actual_plans_for_date', { date: p.day })
  }
  for (const p of plans) {
    const r = await open({
      url: `/plan?day=${p.day}`,
      selector: '[data-plan-card]',
      main: 'compute_comparison_for_date',
      fields: ['start_at', 'end_at', 'educator.full_name', 'status'],
      limit: 100000,
      rounds: ROUNDS,
      mainOnly: true,
      cards: true,
    })
    console.log(
      `plan day of ${p.lessons} lessons: view ${r.viewMs.toFixed(0)} ms (${r.rows} lessons drawn), minimal page ${r.minimalMs.toFixed(0)} ms ` +
        `(medians of ${ROUNDS}; the view's commands ${r.commands.join(', ')}; the minimal page's compute_comparison_for_date)`,
    )
    const cached = await cachedOpenings(bench, `/plan?day=${p.day}`, ROUNDS)
    console.log(`  the view with the page's files in the browser's cache: ${cached.toFixed(0)} ms, ${(cached / r.minimalMs).toFixed(2)}x the minimal page`)
    reportRatio(r.viewMs / r.minimalMs, LIMIT, `plan view of ${p.lessons} lessons against the minimal page: ratio`)
  }
})
