// The rows of the live feed against the real program: of readings of several days that reach a
// fresh program together, page 1 takes in today's only, as a reload lists them; a reading stamped
// tomorrow neither stops the poll nor heads a load; on a phone-wide screen the table scrolls in its
// own box; and the grouped feed of a busy day scrolls under bursts of the wheel without a gap, an
// overlap or a jump.
import assert from 'node:assert/strict'
import { test } from 'node:test'
import { heard, listenFor, steadyBox } from './lib/drawn.mjs'
import { control } from './lib/fakes.mjs'
import { browser, fakes, hubForFile, invoke, page, program } from './lib/fileHub.mjs'
import { istanbulDay, until, zuvAt, zuvReading as reading } from './lib/hub.mjs'
import { feedRows } from './lib/liveFeed.mjs'
import { clearOfMidnight, testNow } from './lib/time.mjs'
import { signInOnWeb } from './lib/web.mjs'

const PEOPLE = [
  { uuid: 'p-ayse', full_name: 'Ayşe Kaya', individual_type: 1 },
  { uuid: 'p-mehmet', full_name: 'Mehmet Demir', individual_type: 2 },
  { uuid: 'p-zeynep', full_name: 'Zeynep Ak', individual_type: 1 },
]
const DAY_MS = 86400e3
// The file's days on the tests' clock (the pages' clock), clear of a midnight the file could run
// into, and two minutes into the day (a reading of a minute ago is today's).
clearOfMidnight(90, { after: 120 })
const TODAY = istanbulDay(testNow())
const YESTERDAY = istanbulDay(testNow() - DAY_MS)
const TOMORROW = istanbulDay(testNow() + DAY_MS)
const dmy = (day) => day.split('-').reverse().join('.')

hubForFile({ people: PEOPLE, user: { name: 'mudur', password: 'Parola-123' } }, async () => {
  assert.equal((await invoke('set_polling_interval', { seconds: 1 }))?.failed, undefined)
  assert.equal((await invoke('sync_all_individuals'))?.failed, undefined)
})

async function openLive() {
  await page.goto('about:blank')
  await page.goto(`${program.bridge}/#/`)
  await page.getByRole('heading', { name: 'Canlı Akış' }).waitFor()
}

const cellOf = (uuid) => page.locator(`tr[data-uuid="${uuid}"] td`).first()

test('of readings of several days that arrive together page 1 takes in today’s, as a reload lists them', async () => {
  await openLive()
  await page.locator('[data-testid="live-table"][data-loading="false"] tbody td').filter({ hasText: '—' }).first().waitFor()
  await listenFor(page, 'activity_new')
  // A program that had none of them: the poller takes them all and announces them together; the
  // feed lists today.
  await control(`${fakes.zuv.control}/activities`, [
    reading('y-0910', 'p-ayse', 'entry', zuvAt(YESTERDAY, '09:10')),
    reading('y-2330', 'p-mehmet', 'exit', zuvAt(YESTERDAY, '23:30')),
    reading('t-0012', 'p-zeynep', 'entry', zuvAt(TODAY, '00:12')),
  ])
  const sent = async () => (await heard(page, 'activity_new')).flat().map((a) => a.uuid)
  await until('the three readings sent to the page', async () => {
    const s = await sent()
    return ['y-0910', 'y-2330', 't-0012'].every((u) => s.includes(u))
  })
  await page.locator('tr[data-uuid="t-0012"]').waitFor()
  assert.deepEqual(await page.locator('tr[data-uuid]').evaluateAll((rows) => rows.map((r) => r.dataset.uuid)), ['t-0012'])
  assert.match(await cellOf('t-0012').textContent(), /^\s*00:12:00\s*$/)
  await browser.screenshot(page, 'live-several-days')

  // A reload lists the same.
  await openLive()
  await page.locator('tr[data-uuid="t-0012"]').waitFor()
  assert.equal(await page.locator('tr[data-uuid]').count(), 1)
  assert.match(await cellOf('t-0012').textContent(), /^\s*00:12:00\s*$/)
  // Yesterday's are stored all the same.
  assert.equal(Number(program.sql("SELECT count(*) FROM activities WHERE uuid IN ('y-0910', 'y-2330')")), 2)
})

const stored = (uuid) => Number(program.sql(`SELECT count(*) FROM activities WHERE uuid = '${uuid}'`)) === 1

test('a reading stamped tomorrow neither stops the poll nor heads the feed after a reload', async () => {
  // A camera whose clock runs a day ahead: its reading is stored and stays at the top of the
  // server's newest-first list.
  await control(`${fakes.zuv.control}/activities`, [reading('f-ahead', 'p-ayse', 'entry', zuvAt(TOMORROW, '09:00'))])
  await until('the reading of tomorrow stored', () => stored('f-ahead'))
  // A reading of a minute ago, listed below it, is taken all the same.
  await control(`${fakes.zuv.control}/activities`, [reading('t-now', 'p-zeynep', 'exit', testNow() - 60e3)])
  await until('the reading of a minute ago stored', () => stored('t-now'))

  // Every load lists the day in force: today's readings, tomorrow's on none of them.
  await openLive()
  await page.locator('tr[data-uuid="t-now"]').waitFor()
  // (In the day's first minutes 00:12 is still ahead: the order is the times', not the test's.)
  assert.deepEqual((await feedRows(page)).sort(), ['t-0012', 't-now'])
  await page.getByRole('button', { name: 'Kişiye göre grupla' }).click()
  await page.locator('tr[data-person="p-zeynep"]').waitFor()
  assert.deepEqual(await page.locator('tr[data-person]').evaluateAll((rows) => rows.map((r) => r.dataset.person)), ['p-zeynep'])
  await page.getByRole('button', { name: 'Tümü', exact: true }).click()
  await page.locator('tr[data-uuid="t-now"]').waitFor()
})

test('on a phone-wide screen the feed’s tables scroll in their own box and the page never sideways', async () => {
  const web = await browser.newPage()
  try {
    await web.setViewportSize({ width: 390, height: 844 })
    await signInOnWeb(web, program.web)
    await web.getByRole('heading', { name: 'Canlı Akış' }).waitFor()
    await web.locator('tr[data-uuid="t-now"]').waitFor()
    const fit = () =>
      web.evaluate(() => {
        const box = document.querySelector('[data-testid="live-table"] table').parentElement
        const card = document.querySelector('[data-testid="live-table"]').getBoundingClientRect()
        const b = box.getBoundingClientRect()
        // The page scrolls in the document or in the shell's main area.
        const over = (el) => el.scrollWidth - el.clientWidth
        return {
          page: Math.max(over(document.documentElement), over(document.querySelector('main'))),
          boxInCard: b.left >= card.left - 0.5 && b.right <= card.right + 0.5,
          // The table is wider than the screen: its box is what scrolls.
          boxScrolls: box.scrollWidth > box.clientWidth,
        }
      })
    assert.deepEqual(await fit(), { page: 0, boxInCard: true, boxScrolls: true })
    await browser.screenshot(web, 'live-narrow')
    await web.getByRole('button', { name: 'Kişiye göre grupla' }).click()
    await web.locator('tr[data-person="p-zeynep"]').waitFor()
    assert.deepEqual(await fit(), { page: 0, boxInCard: true, boxScrolls: true })
    await web.waitForFunction(() => document.getAnimations().every((a) => a.playState !== 'running'))
    await browser.screenshot(web, 'live-narrow-grouped')
    await web.getByRole('button', { name: 'Tümü', exact: true }).click()
  } finally {
    await web.close()
  }
})

test('the grouped feed of a busy day keeps its place and its rows under bursts of the wheel', async () => {
  // A thousand people's readings of today, one each, written straight into the database.
  const n = 1000
  program.sql(
    `WITH RECURSIVE k(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM k WHERE i < ${n}) ` +
      `INSERT INTO individuals (uuid, full_name, individual_type) SELECT printf('g-%04d', i), printf('Kişi %04d', i), 1 + i % 2 FROM k`,
  )
  program.sql(
    `WITH RECURSIVE k(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM k WHERE i < ${n}) ` +
      `INSERT INTO activities (uuid, individual_uuid, activity_type, activity_time, server_created_at, server_updated_at) ` +
      `SELECT printf('ga-%04d', i), printf('g-%04d', i), 'entry', ` +
      `printf('${TODAY}T%02d:%02d:%02d+03:00', i / 3600, i / 60 % 60, i % 60), 'x', 'x' FROM k`,
  )
  await page.addInitScript(() => localStorage.setItem('zuv.live.pageSize', '200'))
  await openLive()
  await page.getByRole('button', { name: 'Kişiye göre grupla' }).click()
  await page.getByTestId('group-count').filter({ hasText: `${n + 1} kişi` }).waitFor()
  const main = page.locator('main')
  await page.locator('tr[data-person]').first().waitFor()
  const box = await steadyBox(main)
  await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2)

  // The state once the page is still: no animation runs and the scroll position has stood for
  // three checks in a row.
  const still = () =>
    until('the page at rest', async () => {
      const a = await page.evaluate(async () => {
        const frame = () => new Promise((r) => requestAnimationFrame(() => r()))
        const at = document.querySelector('main').scrollTop
        for (let i = 0; i < 3; i++) await frame()
        const running = document.getAnimations().some((x) => x.playState === 'running')
        return !running && document.querySelector('main').scrollTop === at ? at : null
      })
      return a === null ? null : { top: a }
    })
  const drawn = () =>
    page.evaluate(() => {
      const m = document.querySelector('main').getBoundingClientRect()
      const body = document.querySelector('[data-testid="live-table"] tbody').getBoundingClientRect()
      const rows = [...document.querySelectorAll('tr[data-person]')].map((r) => {
        const b = r.getBoundingClientRect()
        return { person: r.dataset.person, top: b.top, bottom: b.bottom }
      })
      rows.sort((a, b) => a.top - b.top)
      const top = Math.max(m.top, body.top)
      const bottom = Math.min(m.bottom, body.bottom)
      const overlaps = rows.slice(1).filter((r, i) => r.top < rows[i].bottom - 0.5).length
      const inView = rows.filter((r) => r.bottom > top && r.top < bottom)
      // Every pixel row of the view that the table covers is under a drawn row.
      let gap = 0
      let y = top
      for (const r of inView) {
        if (r.top > y + 0.5) gap = Math.max(gap, r.top - y)
        y = Math.max(y, r.bottom)
      }
      if (bottom > y + 0.5) gap = Math.max(gap, bottom - y)
      return { overlaps, gap, max: document.querySelector('main').scrollHeight - document.querySelector('main').clientHeight }
    })

  let at = (await still()).top
  for (const [i, burst] of [[12, 400], [20, 250], [8, -600], [30, 300], [16, -500]].entries()) {
    const [count, dy] = burst
    for (let k = 0; k < count; k++) await page.mouse.wheel(0, dy)
    const rest = await still()
    const d = await drawn()
    const want = Math.min(d.max, Math.max(0, at + count * dy))
    assert.ok(Math.abs(rest.top - want) <= 1, `burst ${i}: the view rests at ${rest.top} px, the wheel took it to ${want} px`)
    assert.equal(d.overlaps, 0, `burst ${i}: ${d.overlaps} rows drawn over others`)
    assert.ok(d.gap <= 0.5, `burst ${i}: a gap of ${d.gap} px without rows`)
    at = rest.top
  }
  await browser.screenshot(page, 'grouped-scrolled')
})
