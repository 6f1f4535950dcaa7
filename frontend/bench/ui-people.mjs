// Benchmark: searching the people view over 10,000 people (Turkish fold, filter, sort and draw)
// against a plain lower-case substring scan of the same display names, in the same Chromium page.
// The people come from the fake Zuv server through the program's people sync.
// Usage: node bench/ui-people.mjs QUOREL_BIN QUOREL_FAKE_BIN   (run by scripts/bench)
import { reportRatio, runBench } from './lib.mjs'

const PEOPLE = 10000
const ROUNDS = 21
const LIMIT = 3

// 100 first names by 100 surnames: every pair once, Turkish letters throughout.
const FIRST = ['Çağla', 'Şükrü', 'Ömer', 'Gülşen', 'İsmail', 'Ilgın', 'Ayşe', 'Büşra', 'Özge', 'Ümit']
const LAST = ['Öztürk', 'Çelik', 'Şahin', 'Yıldız', 'Aydın', 'Doğan', 'Kılıç', 'Güneş', 'Işık', 'Ünal']
const name = (i) => `${FIRST[i % 10]}${Math.floor(i / 1000)} ${LAST[Math.floor(i / 10) % 10]}${Math.floor(i / 100) % 10}`
// Each search names one person, typed in capitals as staff often do.
const SEARCHES = ['ÇAĞLA3 ÖZTÜRK7', 'şükrü5 işık2', 'ILGIN8 GÜNEŞ1']

const uuid = (i) => `00000000-0000-4000-8000-${String(i).padStart(12, '0')}`
const people = Array.from({ length: PEOPLE }, (_, i) => ({ uuid: uuid(i), full_name: name(i), individual_type: i % 10 === 0 ? 2 : 1 }))

await runBench({ entry: 'ui-people-page.ts', styles: true, people }, async ({ invoke, invokeText, openPage }) => {
  await invoke('sync_all_individuals')
  const answer = await invokeText('list_individuals')
  const stored = JSON.parse(answer).length
  if (stored !== PEOPLE) throw new Error(`the program holds ${stored} people, not ${PEOPLE}`)

  const page = await openPage({ locale: 'tr-TR' })
  await page.waitForFunction(() => typeof window.runPeopleBench === 'function')
  const r = await page.evaluate((input) => window.runPeopleBench(input), { answer, searches: SEARCHES, rounds: ROUNDS })
  console.log(
    `people ${r.people}; lower-case substring scan ${r.scanMs.toFixed(3)} ms, ` +
      `view filtered, sorted and drawn ${r.viewMs.toFixed(3)} ms (medians of ${ROUNDS})`,
  )
  if (r.people !== PEOPLE || r.shown !== 1) throw new Error(`the view held ${r.people} people and showed ${r.shown} for a search`)
  reportRatio(r.viewMs / r.scanMs, LIMIT)
})
