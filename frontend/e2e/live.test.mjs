// The live feed of the desktop window against the real program: readings added to the fake Zuv
// server reach the table through the program's own poller and `activity_new` event.
import assert from 'node:assert/strict'
import { chmodSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { after, test } from 'node:test'
import { drawn, watchDrawn } from './lib/drawn.mjs'
import { control } from './lib/fakes.mjs'
import { browser, fakes, hubForFile, invoke, page, program } from './lib/fileHub.mjs'
import { until, zuvReading as reading } from './lib/hub.mjs'
import { clearOfMidnight, scaled, testNow } from './lib/time.mjs'
import { signInOnWeb } from './lib/web.mjs'

// The seeded day is the program's today so far: the file runs clear of Istanbul's midnight, on
// both sides of it.
clearOfMidnight(120, { after: 30 })

// The default browser is a script that writes down the addresses it is asked to open.
const stubDir = mkdtempSync(join(tmpdir(), 'quorel-live-browser-'))
const opened = join(stubDir, 'opened.txt')
const stub = join(stubDir, 'browser')
writeFileSync(stub, `#!/bin/sh\nprintf '%s\\n' "$1" >> '${opened}'\n`)
chmodSync(stub, 0o755)

const PEOPLE = [
  { uuid: 'p-ayse', full_name: 'Ayşe Kaya', individual_type: 1 },
  { uuid: 'p-mehmet', full_name: 'Mehmet Demir', individual_type: 2 },
  { uuid: 'p-zeynep', full_name: 'Zeynep Ak', individual_type: 1 },
  { uuid: 'p-deniz', full_name: 'Deniz Er', individual_type: 1 },
]
const SEEDED = 60

const two = (n) => String(n).padStart(2, '0')

// The seeded day: 60 readings of three people spread over today so far (at most a minute
// apart), then two camera entries of a fourth person just before now.
function seed(now) {
  const dayStart = Math.floor((now + 3 * 3600e3) / 86400e3) * 86400e3 - 3 * 3600e3
  const step = Math.max(1, Math.min(60000, Math.floor((now - dayStart - 20000) / (SEEDED + 2))))
  const out = []
  for (let i = 0; i < SEEDED; i++) {
    out.push(reading(`s-${two(i)}`, PEOPLE[i % 3].uuid, i % 2 ? 'exit' : 'entry', now - 20000 - (SEEDED - i) * step))
  }
  out.push(reading('d-1', 'p-deniz', 'entry', now - 15000))
  out.push(reading('d-2', 'p-deniz', 'entry', now - 10000))
  return out
}

// Every command answer of one kind can be held back until the test lets it go.
function holdQueries() {
  const ipc = window.__QUOREL_IPC__
  window.__held = []
  window.__holdSearch = null
  window.__QUOREL_IPC__ = {
    ...ipc,
    invoke(command, args) {
      const answer = ipc.invoke(command, args)
      if (command !== 'query_activities' || window.__holdSearch === null || args?.filter?.search !== window.__holdSearch) return answer
      return new Promise((resolve, reject) => window.__held.push(() => answer.then(resolve, reject)))
    },
  }
}

// The seeded day ends where the hub starts.
hubForFile(() => ({
  env: { BROWSER: stub },
  people: PEOPLE,
  activities: seed(testNow()),
  initScripts: [holdQueries],
  user: { name: 'mudur', password: 'Parola-123' },
}), async () => {
  assert.equal((await invoke('set_polling_interval', { seconds: 1 }))?.failed, undefined)
  await until('the seeded readings in the program', async () => {
    const r = await invoke('query_activities', { filter: {}, page: 1, pageSize: 1 })
    return r?.total === SEEDED + 2
  })
  await until('the people in the program', async () => {
    const people = await invoke('list_individuals')
    return Array.isArray(people) && people.length === PEOPLE.length
  })
})

after(async () => {
  rmSync(stubDir, { recursive: true, force: true })
})

const rowUuids = () => page.locator('[data-testid="live-table"] tbody tr[data-uuid]').evaluateAll((rows) => rows.map((r) => r.dataset.uuid))
const pageLabel = () => page.getByTestId('page-label').textContent()

// The rows drawn highlighted, and whether `uuid` was one of them: a new reading is highlighted for a
// few seconds of the page's clock, which a loaded machine may spend before the test looks.
const highlightedRows = () => [...document.querySelectorAll('tr[data-highlighted="true"]')].map((r) => r.dataset.uuid).join()
async function highlightDrawn(p, uuid) {
  const states = await drawn(p, 'highlighted')
  assert.ok(states?.some((s) => s.split(',').includes(uuid)), `${uuid} never drawn highlighted: ${JSON.stringify(states)}`)
}

// Screenshots wait for row moves and fades to end.
const settled = () => page.waitForFunction(() => document.getAnimations().every((a) => a.playState !== 'running'))

async function openLive() {
  await page.goto('about:blank')
  await page.goto(`${program.bridge}/#/`)
  await page.getByRole('heading', { name: 'Canlı Akış' }).waitFor()
}

test('a new reading is merged at the top of page 1, and on page 2 only counted', async () => {
  await page.addInitScript(() => localStorage.setItem('zuv.live.pageSize', '25'))
  await openLive()
  await until('page 1 of the seeded day', async () => (await rowUuids()).length === 25)
  assert.deepEqual((await rowUuids()).slice(0, 3), ['d-2', 'd-1', 's-59'])
  assert.equal(await pageLabel(), 'Sayfa 1 / 3')
  // The role of each reading comes from the people list; the seeded ones are automatic.
  const first = page.locator('tr[data-uuid="d-2"]')
  assert.match(await first.textContent(), /Deniz Er.*Öğrenci.*Otomatik/)

  await watchDrawn(page, 'highlighted', highlightedRows)
  // A second before now: Zuv's times are whole seconds, and n-2 below must be newer than this one,
  // not of the same second (whose order is the server's to choose).
  await control(`${fakes.zuv.control}/activities`, [reading('n-1', 'p-mehmet', 'entry', testNow() - 1000)])
  await until('the new reading at the top', async () => (await rowUuids())[0] === 'n-1', 30000)
  await highlightDrawn(page, 'n-1')
  assert.equal((await rowUuids()).length, 25, 'the page keeps its size')
  assert.equal(await pageLabel(), 'Sayfa 1 / 3')
  await browser.screenshot(page, 'live-table')
  // The highlight goes after its time (the page's clock runs on).
  await page.clock.runFor(3100)
  await page.locator('tr[data-uuid="n-1"]:not([data-highlighted])').waitFor()

  await page.getByRole('button', { name: '›' }).click()
  await until('page 2', async () => (await pageLabel()) === 'Sayfa 2 / 3' && !(await rowUuids()).includes('n-1'))
  const page2 = await rowUuids()
  await control(`${fakes.zuv.control}/activities`, [reading('n-2', 'p-zeynep', 'exit', testNow())])
  const banner = page.getByTestId('pending-banner')
  await banner.waitFor({ timeout: scaled(30000) })
  assert.equal(await banner.textContent().then((t) => t.trim()), "1 yeni kayıt — sayfa 1'e git")
  assert.deepEqual(await rowUuids(), page2, 'page 2 is left as it was')
  await banner.click()
  await until('page 1 with the new reading', async () => (await rowUuids())[0] === 'n-2')
  assert.equal(await pageLabel(), 'Sayfa 1 / 3')
  assert.equal(await banner.count(), 0)
})

test('grouped mode lists one row per person with counts, and opens a person', async () => {
  await openLive()
  await page.getByRole('button', { name: 'Kişiye göre grupla' }).click()
  await page.getByTestId('group-count').filter({ hasText: '4 kişi' }).waitFor()
  const all = await invoke('query_activities', { filter: {}, page: 1, pageSize: 5000 })
  const want = PEOPLE.map((p) => {
    const mine = all.items.filter((a) => a.individual_uuid === p.uuid)
    return [p.uuid, String(mine.filter((a) => a.activity_type === 'entry').length), String(mine.filter((a) => a.activity_type === 'exit').length)]
  })
  const shown = () =>
    Promise.all(
      PEOPLE.map(async (p) => {
        const row = page.locator(`tr[data-person="${p.uuid}"]`)
        return [p.uuid, await row.locator('[data-col="entries"]').textContent(), await row.locator('[data-col="exits"]').textContent()]
      }),
    )
  // The switch keeps the list's page of readings until the day's readings arrive, and groups what
  // it holds: all four people may show before their counts are the day's.
  await until('the counts of the whole day', async () => JSON.stringify(await shown()) === JSON.stringify(want), 30000).catch(() => {})
  assert.deepEqual(await shown(), want)
  // Newest person first; the persons' order follows their last reading.
  const order = await page.locator('tr[data-person]').evaluateAll((rows) => rows.map((r) => r.dataset.person))
  assert.equal(order[0], 'p-zeynep')
  await page.locator('tr[data-person="p-deniz"]').click()
  assert.equal(await page.locator('tr[data-person="p-deniz"]').getAttribute('aria-expanded'), 'true')
  await page.getByRole('button', { name: 'Tümünü daralt' }).waitFor()
  await settled()
  await browser.screenshot(page, 'grouped')
  // The mode is remembered for the next visit.
  await openLive()
  await page.getByTestId('group-count').waitFor()
  await page.getByRole('button', { name: 'Tümü', exact: true }).first().click()
  await until('the single readings again', async () => (await rowUuids()).length > 0)
})

test('in first-entry mode a second reading of the day shows as an exit', async () => {
  await openLive()
  const second = page.locator('tr[data-uuid="d-2"]')
  await second.waitFor()
  assert.match(await second.textContent(), /Giriş/)
  await page.evaluate(() => localStorage.setItem('zuv.live.prefs', JSON.stringify({ direction_source: 'first_entry' })))
  await openLive()
  await page.locator('tr[data-uuid="d-2"]').filter({ hasText: 'Çıkış' }).waitFor()
  assert.match(await page.locator('tr[data-uuid="d-1"]').textContent(), /Giriş/)
  // "Çıkış" then lists that reading although the camera called it an entry.
  await page.getByRole('button', { name: 'Çıkış', exact: true }).click()
  await until('the exits by first reading', async () => {
    const ids = await rowUuids()
    return ids.includes('d-2') && !ids.includes('d-1')
  })
  await page.getByRole('button', { name: 'Tümü', exact: true }).first().click()
  await page.evaluate(() => localStorage.removeItem('zuv.live.prefs'))
})

test('an older search answered after a newer one does not replace its result', async () => {
  await openLive()
  await until('the table', async () => (await rowUuids()).length > 0)
  await page.evaluate(() => (window.__holdSearch = 'a'))
  const search = page.getByPlaceholder('Ara...')
  await search.fill('a')
  await until('the held answer', () => page.evaluate(() => window.__held.length === 1))
  await search.fill('ayşe')
  await until('the newer result', async () => {
    const ids = await rowUuids()
    return ids.length > 0 && ids.every((id) => id.startsWith('s-') && Number(id.slice(2)) % 3 === 0)
  })
  const newer = await rowUuids()
  await page.evaluate(() => window.__held.splice(0).forEach((release) => release()))
  await page.waitForFunction(() => document.querySelector('[data-testid="live-table"]')?.dataset.loading === 'false')
  assert.deepEqual(await rowUuids(), newer)
})

test('the LAN web build shows a new reading at the top of its live view', async () => {
  // A LAN browser beside the window: another tab of the same browser.
  const p = await browser.newPage()
  try {
    await signInOnWeb(p, program.web)
    await p.getByRole('heading', { name: 'Canlı Akış' }).waitFor()
    const ids = () => p.locator('[data-testid="live-table"] tbody tr[data-uuid]').evaluateAll((rows) => rows.map((r) => r.dataset.uuid))
    await until('the web table', async () => (await ids()).length > 0)
    await watchDrawn(p, 'highlighted', highlightedRows)
    await control(`${fakes.zuv.control}/activities`, [reading('w-1', 'p-ayse', 'entry', testNow())])
    await until('the new reading at the top', async () => (await ids())[0] === 'w-1', 30000)
    await highlightDrawn(p, 'w-1')
    await browser.screenshot(p, 'web-live')
  } finally {
    await p.close()
  }
})

test('the video guide opens the chosen video in the default browser', async () => {
  await openLive()
  await page.getByRole('button', { name: 'Video Rehberi' }).click()
  const menu = page.getByRole('menu', { name: 'Video Rehberi' })
  await menu.waitFor()
  await browser.screenshot(page, 'video-guide')
  await menu.getByRole('menuitem', { name: 'Ders Ekleme' }).click()
  assert.equal(await menu.count(), 0, 'the menu closes on a choice')
  const lines = await until('the browser asked to open the video', () => {
    try {
      return readFileSync(opened, 'utf8').split('\n').filter(Boolean)
    } catch {
      return null
    }
  })
  assert.equal(lines.length, 1)
  assert.match(lines[0], /^https:\/\/[^/]+\/videolar\?v=planlama-1--ders-ekleme$/)
})

test('after midnight the feed starts the new day without a restart', async () => {
  await openLive()
  await until('today in the table', async () => (await rowUuids()).length > 0)
  const untilMidnight = await page.evaluate(() => {
    const shifted = Date.now() + 3 * 3600e3
    return Math.floor(shifted / 86400e3) * 86400e3 + 86400e3 - shifted
  })
  await page.clock.fastForward(untilMidnight + 1000)
  // The new day has no readings yet: the table empties without a reload of the page.
  await until('the new day', async () => (await rowUuids()).length === 0)
  assert.equal(await page.locator('[data-testid="live-table"] tbody td').first().textContent(), '—')
})
