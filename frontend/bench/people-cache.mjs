// Benchmark: loading the UI's people cache with 10,000 people and resolving every person's
// canonical row, against JSON.parse of the same list_individuals answer in the same Chromium
// page. The people come from the fake Zuv server through the program's own people sync.
// Usage: node bench/people-cache.mjs QUOREL_BIN QUOREL_FAKE_BIN   (run by scripts/bench)
import { reportRatio, runBench } from './lib.mjs'

const PEOPLE = 10000
const ROUNDS = 31
const LIMIT = 2

const people = Array.from({ length: PEOPLE }, (_, i) => ({
  uuid: `00000000-0000-4000-8000-${String(i).padStart(12, '0')}`,
  full_name: `K*** Y*** ${i}`,
  identity_number: `1*******${String(i % 100).padStart(2, '0')}`,
  individual_type: i % 10 === 0 ? 2 : 1,
}))

await runBench({ entry: 'people-cache-page.ts', people }, async ({ invoke, invokeText, openPage }) => {
  await invoke('sync_all_individuals')
  const answer = await invokeText('list_individuals')
  const count = JSON.parse(answer).length
  if (count < PEOPLE) throw new Error(`list_individuals answered ${count} people, not ${PEOPLE}`)

  const page = await openPage()
  await page.waitForFunction(() => typeof window.runPeopleCacheBench === 'function')
  // The answer travels to the page as the bridge delivers it: one text of the program's JSON.
  const r = await page.evaluate(([text, rounds]) => window.runPeopleCacheBench(text, rounds), [answer, ROUNDS])
  console.log(
    `people ${r.people}, resolved ${r.resolved}; JSON.parse ${r.parseMs.toFixed(2)} ms, ` +
      `cache load ${r.loadMs.toFixed(2)} ms, load + resolve all ${r.cacheMs.toFixed(2)} ms (medians of ${ROUNDS})`,
  )
  if (r.resolved !== r.people) throw new Error(`resolved ${r.resolved} of ${r.people} people`)
  reportRatio(r.cacheMs / r.parseMs, LIMIT)
})
