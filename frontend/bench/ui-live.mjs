// Benchmark: the live view's grouped mode (building the person groups, paging them and drawing
// the first page) over 5,000 of today's readings, against the query_activities call that fetched
// them, in the same Chromium page. The readings come from the fake Zuv server through the
// program's own Zuv check.
// Usage: node bench/ui-live.mjs QUOREL_BIN QUOREL_FAKE_BIN   (run by scripts/bench)
import { zuvReading } from '../e2e/lib/hub.mjs'
import { reportRatio, runBench } from './lib.mjs'

const READINGS = 5000
const PEOPLE = 400
const ROUNDS = 9
const LIMIT = 3

const uuid = (i) => `00000000-0000-4000-8000-${String(i).padStart(12, '0')}`
const people = Array.from({ length: PEOPLE }, (_, i) => ({ uuid: uuid(i), full_name: `K*** Y*** ${i}`, individual_type: i % 10 === 0 ? 2 : 1 }))
// Today's readings, spread over the day so far.
const now = Date.now()
const dayStart = Math.floor((now + 3 * 3600e3) / 86400e3) * 86400e3 - 3 * 3600e3
const step = Math.max(1, Math.floor((now - dayStart - 60000) / READINGS))
const activities = Array.from({ length: READINGS }, (_, i) =>
  zuvReading(`10000000-0000-4000-8000-${String(i).padStart(12, '0')}`, uuid(i % PEOPLE), i % 2 ? 'exit' : 'entry', dayStart + 1000 + i * step),
)

await runBench({ entry: 'ui-live-page.ts', styles: true, people, activities }, async ({ program, invoke, openPage }) => {
  await invoke('verify_zuv_data', { days: 1 })
  const startDate = `${activities[0].activity_time.slice(0, 10)}T00:00:00`
  const stored = await invoke('query_activities', { filter: { startDate }, page: 1, pageSize: 1 })
  if (stored.total < READINGS) throw new Error(`the program holds ${stored.total} of today's readings, not ${READINGS}`)

  const page = await openPage()
  await page.waitForFunction(() => typeof window.runLiveBench === 'function')
  const r = await page.evaluate(
    ([b, rounds]) => window.runLiveBench(b, rounds),
    [{ bridge: program.bridge, token: program.token, filter: { startDate } }, ROUNDS],
  )
  console.log(
    `readings ${r.rows}, people ${r.groups}; query_activities ${r.queryMs.toFixed(2)} ms, ` +
      `grouped mode built, paged and drawn ${r.viewMs.toFixed(2)} ms (medians of ${ROUNDS})`,
  )
  if (r.rows !== READINGS || r.groups !== PEOPLE) throw new Error(`the view grouped ${r.rows} readings into ${r.groups} people`)
  reportRatio(r.viewMs / r.queryMs, LIMIT)
})
