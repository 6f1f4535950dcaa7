// The live feed under its filters, on the desktop window and the LAN web build: with a direction, a
// role or a search chosen, a new reading joins page 1 only when the filters let it in; the others
// show once the filter is cleared. On a later page, the banner counts only the readings page 1
// would list.
import assert from 'node:assert/strict'
import { test } from 'node:test'
import { drawn, heard, listenFor, watchDrawn } from './lib/drawn.mjs'
import { control } from './lib/fakes.mjs'
import { browser, fakes, hubForFile, invoke, page, program } from './lib/fileHub.mjs'
import { until, zuvReading as reading } from './lib/hub.mjs'
import { feedRows } from './lib/liveFeed.mjs'
import { clearOfMidnight, testNow } from './lib/time.mjs'
import { signInOnWeb } from './lib/web.mjs'

// The seeded day is the program's today so far: the file runs clear of Istanbul's midnight, on
// both sides of it.
clearOfMidnight(120, { after: 30 })

const PEOPLE = [
  { uuid: 'p-ayse', full_name: 'Ayşe Kaya', individual_type: 1 },
  { uuid: 'p-mehmet', full_name: 'Mehmet Demir', individual_type: 2 },
  { uuid: 'p-zeynep', full_name: 'Zeynep Ak', individual_type: 1 },
]
const SEEDED = 40

// Today so far: 40 readings of the three people (entries, every fourth one an exit), at most a
// minute apart, ending 20 s before the hub starts: more entries than a page of 25 holds.
function seed(now) {
  const dayStart = Math.floor((now + 3 * 3600e3) / 86400e3) * 86400e3 - 3 * 3600e3
  const step = Math.max(1, Math.min(60000, Math.floor((now - dayStart - 20000) / SEEDED)))
  return Array.from({ length: SEEDED }, (_, i) =>
    reading(`s-${i}`, PEOPLE[i % 3].uuid, i % 4 === 3 ? 'exit' : 'entry', now - 20000 - (SEEDED - i) * step),
  )
}

hubForFile(() => ({ people: PEOPLE, activities: seed(testNow()), user: { name: 'mudur', password: 'Parola-123' } }), async () => {
  assert.equal((await invoke('set_polling_interval', { seconds: 1 }))?.failed, undefined)
  assert.equal((await invoke('sync_all_individuals'))?.failed, undefined)
  await until('the seeded readings in the program', async () => (await invoke('query_activities', { filter: {}, page: 1, pageSize: 1 }))?.total === SEEDED)
})

const stored = (uuid) => Number(program.sql(`SELECT count(*) FROM activities WHERE uuid = '${uuid}'`)) === 1
// Zuv's times are whole seconds: each reading made here is a second newer than the one before.
let last = 0
const nextTime = () => (last = Math.max(last + 1000, Math.floor(testNow() / 1000) * 1000))
let made = 0

/**
 * Stores a reading that the filter keeps out, then one it lets in: the program announces them in
 * that order, so once the second one is on the page the first one has reached it too.
 */
async function missThenHit(miss, hit) {
  const m = reading(`miss-${++made}`, miss[0], miss[1], nextTime())
  const h = reading(`hit-${made}`, hit[0], hit[1], nextTime())
  await control(`${fakes.zuv.control}/activities`, [m])
  await until(`${m.uuid} stored`, () => stored(m.uuid))
  await control(`${fakes.zuv.control}/activities`, [h])
  await until(`${h.uuid} stored`, () => stored(h.uuid))
  return { miss: m.uuid, hit: h.uuid }
}

const rowTexts = (p) =>
  p.locator('[data-testid="live-table"] tbody tr[data-uuid]').evaluateAll((rows) => rows.map((r) => [r.dataset.uuid, r.textContent]))
const loaded = (p) => p.locator('[data-testid="live-table"][data-loading="false"]').waitFor()
const typeButton = (p, name) => p.locator('[data-view="live"] [role="group"]').getByRole('button', { name, exact: true })

// Each filter kind: how to choose it and clear it, what every row it lists shows, and a reading it
// keeps out and one it lets in (person, direction).
const CASES = [
  {
    kind: 'the direction "Giriş"',
    choose: (p) => typeButton(p, 'Giriş').click(),
    clear: (p) => typeButton(p, 'Tümü').click(),
    fits: (text) => text.includes('Giriş') && !text.includes('Çıkış'),
    miss: ['p-ayse', 'exit'],
    hit: ['p-mehmet', 'entry'],
  },
  {
    kind: 'the role "Öğrenci"',
    choose: (p) => p.getByRole('combobox', { name: 'Rol' }).selectOption({ label: 'Öğrenci' }),
    clear: (p) => p.getByRole('combobox', { name: 'Rol' }).selectOption({ label: 'Tümü' }),
    fits: (text) => text.includes('Öğrenci'),
    miss: ['p-mehmet', 'entry'],
    hit: ['p-zeynep', 'exit'],
  },
  {
    kind: 'a search',
    choose: (p) => p.getByPlaceholder('Ara...').fill('ayse'),
    clear: (p) => p.getByPlaceholder('Ara...').fill(''),
    fits: (text) => text.includes('Ayşe Kaya'),
    miss: ['p-zeynep', 'entry'],
    hit: ['p-ayse', 'exit'],
  },
]

async function filtersHold(p, build) {
  for (const c of CASES) {
    const what = `${build}, ${c.kind}`
    await c.choose(p)
    await loaded(p)
    await until(`${what}: page 1 listed under the filter`, async () => {
      const rows = await rowTexts(p)
      return rows.length > 0 && rows.every(([, text]) => c.fits(text))
    })
    const { miss, hit } = await missThenHit(c.miss, c.hit)
    await until(`${what}: the matching reading at the top`, async () => (await feedRows(p))[0] === hit, 30000)
    const rows = await rowTexts(p)
    assert.equal(rows.some(([uuid]) => uuid === miss), false, `${what}: ${miss} shows although the filter keeps it out`)
    assert.deepEqual(rows.filter(([, text]) => !c.fits(text)), [], `${what}: rows the filter keeps out`)
    await browser.screenshot(p, `live-filter-${build}-${CASES.indexOf(c)}`)
    // Cleared, the filter lists what it kept out, in its place by time.
    await c.clear(p)
    await until(`${what}: both readings once the filter is cleared`, async () => {
      const ids = await feedRows(p)
      return ids.indexOf(hit) === 0 && ids.indexOf(miss) === 1
    })
  }
}

async function openLive() {
  await page.goto('about:blank')
  await page.goto(`${program.bridge}/#/`)
  await page.getByRole('heading', { name: 'Canlı Akış' }).waitFor()
}

test('on the desktop window a new reading joins page 1 only when the filters in force let it in', async () => {
  await openLive()
  await filtersHold(page, 'desktop')
})

test('on the LAN web build a new reading joins page 1 only when the filters in force let it in', async () => {
  const p = await browser.newPage()
  try {
    await signInOnWeb(p, program.web)
    await p.getByRole('heading', { name: 'Canlı Akış' }).waitFor()
    await filtersHold(p, 'web')
  } finally {
    await p.close()
  }
})

test('on page 2 under "Giriş" the banner counts only the new entries', async () => {
  await page.addInitScript(() => localStorage.setItem('zuv.live.pageSize', '25'))
  await openLive()
  await typeButton(page, 'Giriş').click()
  await loaded(page)
  await until('two pages of entries', async () => (await page.getByTestId('page-label').textContent()) === 'Sayfa 1 / 2')
  await page.getByRole('button', { name: '›' }).click()
  await until('page 2', async () => (await page.getByTestId('page-label').textContent()) === 'Sayfa 2 / 2')
  await loaded(page)
  await listenFor(page, 'activity_new')
  const banner = page.getByTestId('pending-banner')
  await watchDrawn(page, 'banner', () => document.querySelector('[data-testid="pending-banner"]')?.textContent.trim())
  const { miss, hit } = await missThenHit(['p-zeynep', 'exit'], ['p-zeynep', 'entry'])
  const sent = async () => (await heard(page, 'activity_new')).flat().map((a) => a.uuid)
  await until('both readings sent to the page', async () => (await sent()).includes(hit))
  assert.ok((await sent()).includes(miss))
  await banner.waitFor()
  assert.deepEqual(await drawn(page, 'banner'), ["1 yeni kayıt — sayfa 1'e git"])
  await browser.screenshot(page, 'live-filter-banner')
  await banner.click()
  await until('page 1 with the new entry on top', async () => (await feedRows(page))[0] === hit)
  assert.equal((await feedRows(page)).includes(miss), false)
  await typeButton(page, 'Tümü').click()
  await loaded(page)
})

test('on page 2 one event of 600 readings shows 600 in the banner, not the 500 the buffer keeps', async () => {
  await openLive()
  await typeButton(page, 'Tümü').click()
  await loaded(page)
  await until('more than one page', async () => !(await page.getByTestId('page-label').textContent()).endsWith('/ 1'))
  await page.getByRole('button', { name: '›' }).click()
  await until('page 2', async () => (await page.getByTestId('page-label').textContent()).startsWith('Sayfa 2 /'))
  await loaded(page)
  await listenFor(page, 'activity_new')
  // One second of 600 readings, newer than every stored one: one poll stores them, one event
  // carries them.
  const t = nextTime()
  const batch = Array.from({ length: 600 }, (_, i) => reading(`many-${i}`, PEOPLE[i % 3].uuid, 'entry', t))
  await control(`${fakes.zuv.control}/activities`, batch)
  await until('the 600 readings sent to the page', async () => (await heard(page, 'activity_new')).flat().filter((a) => a.uuid.startsWith('many-')).length === 600)
  assert.equal((await heard(page, 'activity_new')).filter((e) => e.some((a) => a.uuid.startsWith('many-'))).length, 1)
  const bannerText = () => page.evaluate(() => document.querySelector('[data-testid="pending-banner"]')?.textContent.trim() ?? null)
  let shown = null
  await until('the banner counts all 600', async () => (shown = await bannerText()) === "600 yeni kayıt — sayfa 1'e git").catch((e) => {
    throw new Error(`${e.message}; the banner reads ${JSON.stringify(shown)}`)
  })
  await page.getByTestId('pending-banner').scrollIntoViewIfNeeded()
  await browser.screenshot(page, 'live-filter-banner-600')
  await page.getByTestId('pending-banner').click()
  await until('page 1 with the new readings on top', async () => (await feedRows(page))[0]?.startsWith('many-'))
})
