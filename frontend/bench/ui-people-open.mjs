// Benchmark: opening the people view with 10,000 and then 50,000 people, from navigation to the
// first rows drawn, against a minimal page fed the same answers (limits 1.5x and 2x), in turns in
// the same Chromium against the real program; the people come from the fake Zuv server through
// the program's people sync.
// Usage: node bench/ui-people-open.mjs QUOREL_BIN QUOREL_FAKE_BIN   (run by scripts/bench)
import { reportRatio } from './lib.mjs'
import { runOpenBench } from './open-lib.mjs'

const SIZES = [
  { people: 10000, limit: 1.5, rounds: 9 },
  { people: 50000, limit: 2, rounds: 5 },
]

const FIRST = ['Çağla', 'Şükrü', 'Ömer', 'Gülşen', 'İsmail', 'Ilgın', 'Ayşe', 'Büşra', 'Özge', 'Ümit']
const LAST = ['Öztürk', 'Çelik', 'Şahin', 'Yıldız', 'Aydın', 'Doğan', 'Kılıç', 'Güneş', 'Işık', 'Ünal']
const uuid = (i) => `00000000-0000-4000-8000-${String(i).padStart(12, '0')}`
// Masked as the Zuv server sends them, with the digits that tell the people apart.
const person = (i) => ({
  uuid: uuid(i),
  full_name: `${FIRST[i % 10][0]}*** ${LAST[Math.floor(i / 10) % 10][0]}*** ${i}`,
  identity_number: `${i % 9 + 1}*********${i % 10}`,
  individual_type: i % 10 === 0 ? 2 : 1,
})

await runOpenBench({}, async ({ setPeople, open }) => {
  for (const size of SIZES) {
    await setPeople(Array.from({ length: size.people }, (_, i) => person(i)))
    const r = await open({
      url: '/people',
      selector: 'tbody tr[data-person]',
      main: 'list_individuals',
      fields: ['full_name', 'individual_type', 'source'],
      limit: 50,
      rounds: size.rounds,
    })
    console.log(
      `people ${size.people}: view ${r.viewMs.toFixed(0)} ms (${r.rows} rows drawn), minimal page ${r.minimalMs.toFixed(0)} ms ` +
        `(medians of ${size.rounds}; commands ${r.commands.join(', ')})`,
    )
    reportRatio(r.viewMs / r.minimalMs, size.limit, `people ${size.people} ratio`)
  }
})
