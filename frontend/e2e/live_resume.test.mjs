// The LAN web build's live feed after its events were away: readings the program stored while the
// page's event socket was down (dropped while the program ran, or the program restarted) reach
// page 1 once the page is connected again, in time order, and the next live reading lands above.
import assert from 'node:assert/strict'
import { test } from 'node:test'
import { control } from './lib/fakes.mjs'
import { browser, fakes, hubForFile, invoke, program } from './lib/fileHub.mjs'
import { istanbulDay, until, zuvReading as reading } from './lib/hub.mjs'
import { cutEvents, feedRows, feedTopIs, whileEventsAreCut } from './lib/liveFeed.mjs'
import { clearOfMidnight, scaled, testNow } from './lib/time.mjs'
import { haltUnderPage, signInOnWeb } from './lib/web.mjs'

// The readings are the program's today's: the file runs clear of Istanbul's midnight.
clearOfMidnight(120)

const PEOPLE = [
  { uuid: 'p-ayse', full_name: 'Ayşe Kaya', individual_type: 1 },
  { uuid: 'p-mehmet', full_name: 'Mehmet Demir', individual_type: 2 },
  { uuid: 'p-zeynep', full_name: 'Zeynep Ak', individual_type: 1 },
]

const addReadings = (list) => control(`${fakes.zuv.control}/activities`, list)
const stored = (list) => Number(program.sql(`SELECT count(*) FROM activities WHERE uuid IN (${list.map((r) => `'${r.uuid}'`).join(',')})`))

hubForFile({ people: PEOPLE, initScripts: [cutEvents], user: { name: 'mudur', password: 'Parola-123' } }, async () => {
  assert.equal((await invoke('set_polling_interval', { seconds: 1 }))?.failed, undefined)
  assert.equal((await invoke('sync_all_individuals'))?.failed, undefined)
  // A reading from before, so page 1 has a row under the ones to come: of today, which the page
  // shows, even in the first minutes after midnight.
  const midnight = Date.parse(`${istanbulDay(testNow())}T00:00:00+03:00`)
  const early = [reading('early', 'p-ayse', 'entry', Math.max(testNow() - 600e3, midnight))]
  await addReadings(early)
  await until('the early reading stored', () => stored(early) === 1)
})

// Zuv's times are whole seconds: each reading made here is a second newer than the one before.
let last = 0
function nextReadings(prefix, count) {
  last = Math.max(last + 1000, Math.floor(testNow() / 1000) * 1000)
  const out = []
  for (let i = 1; i <= count; i++) {
    out.push(reading(`${prefix}-${i}`, PEOPLE[i % 3].uuid, i % 2 ? 'entry' : 'exit', last))
    if (i < count) last += 1000
  }
  return out
}

/** Page 1 holds the missed readings above what it showed before; the next live one lands on top. */
async function caughtUp(p, missed, before, name) {
  const ids = missed.map((r) => r.uuid).reverse()
  await feedTopIs(p, ids, before.slice(0, 3), 'the missed readings at the top of page 1')
  await browser.screenshot(p, `${name}-caught-up`)
  const next = nextReadings(`${name}-next`, 1)
  await addReadings(next)
  await feedTopIs(p, [next[0].uuid, ...ids], before.slice(0, 3), 'the next reading above them')
}

// The browser keeps its session cookie from one page to the next.
let signedIn = false
async function openWebLive() {
  const p = await browser.newPage()
  if (signedIn) await p.goto(`${program.web}/`)
  else await signInOnWeb(p, program.web)
  signedIn = true
  await p.getByRole('heading', { name: 'Canlı Akış' }).waitFor()
  await until('the web table', async () => (await feedRows(p)).length > 0)
  return p
}

test('readings stored while the page’s event socket was down reach page 1 once it is back', async () => {
  const p = await openWebLive()
  try {
    const before = await feedRows(p)
    const missed = nextReadings('gap', 3)
    await whileEventsAreCut(p, async () => {
      await addReadings(missed)
      await until('the missed readings stored', () => stored(missed) === missed.length)
    })
    await caughtUp(p, missed, before, 'web-drop')
  } finally {
    await p.close()
  }
})

test('readings that reached the Zuv server while the program was stopped show after its restart', async () => {
  const p = await openWebLive()
  try {
    const before = await feedRows(p)
    await haltUnderPage(program, browser, p)
    const missed = nextReadings('stopped', 3)
    await addReadings(missed)
    await program.restart()
    browser.attach(program)
    await until('the missed readings stored after the restart', () => stored(missed) === missed.length)
    // The page tries again after its growing delay: the clock goes there at once.
    await p.clock.fastForward(20000)
    await p.getByTestId('connection').getByText('Bağlı', { exact: true }).waitFor({ timeout: scaled(60000) })
    await caughtUp(p, missed, before, 'web-restart')
  } finally {
    await p.close()
  }
})
