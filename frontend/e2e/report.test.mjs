// The session report over seeded plans against the real program: sorting, a person's lessons,
// the range check, and the export in the desktop window and in the LAN web build.
import assert from 'node:assert/strict'
import { mkdtempSync, readFileSync, rmSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { after, test } from 'node:test'
import { browser, calls, clearCalls, hub, hubForFile, page, program } from './lib/fileHub.mjs'
import { istanbulDay, manualPlan, recordCalls, syncPeople, until } from './lib/hub.mjs'
import { scaled, testNow } from './lib/time.mjs'
import { signInOnWeb, savedSpreadsheet } from './lib/web.mjs'

const PEOPLE = [
  { uuid: 'e-cem', full_name: 'Cem Hoca', individual_type: 2 },
  { uuid: 'e-deniz', full_name: 'Deniz Hoca', individual_type: 2 },
  { uuid: 's-ayse', full_name: 'Ayşe Öğrenci', individual_type: 1 },
  { uuid: 's-bora', full_name: 'Bora Öğrenci', individual_type: 1 },
]

const saveDir = mkdtempSync(join(tmpdir(), 'quorel-report-'))
// Two and three days ago (UTC+03:00): Deniz has three lessons, Cem one.
const dayAgo = (n) => istanbulDay(testNow() - n * 86400e3)
const FIRST = dayAgo(3)
const LAST = dayAgo(2)

hubForFile({
  env: { QUOREL_TEST_SAVE_PATH: join(saveDir, 'rapor.xlsx') },
  people: PEOPLE,
  initScripts: [recordCalls],
  user: { name: 'mudur', password: 'Parola-123' },
}, async () => {
  await syncPeople(hub, PEOPLE.length)
  const lessons = [
    [FIRST, '09:00', 'e-deniz', ['s-ayse']],
    [FIRST, '10:00', 'e-deniz', ['s-ayse', 's-bora']],
    [LAST, '09:00', 'e-deniz', ['s-bora']],
    [LAST, '11:00', 'e-cem', ['s-ayse']],
  ]
  for (const lesson of lessons) await manualPlan(hub.must, ...lesson)
})

after(async () => {
  rmSync(saveDir, { recursive: true, force: true })
})

// The browser keeps its session cookie from one page to the next: only the first page signs in.
let signedIn = false
async function openWebReport(p) {
  if (!signedIn) await signInOnWeb(p, program.web)
  signedIn = true
  await p.goto(`${program.web}/report`)
  await p.getByRole('heading', { name: 'Seans Raporu' }).waitFor()
}

const names = () => page.locator('table tbody tr td:first-child').allTextContents()

async function openReport() {
  await page.goto('about:blank')
  await page.goto(`${program.bridge}/#/report`)
  await page.getByRole('heading', { name: 'Seans Raporu' }).waitFor({ timeout: scaled(60000) })
  await page.getByLabel('Başlangıç').fill(FIRST)
  await page.getByLabel('Bitiş').fill(LAST)
  await until('the seeded range', async () =>
    (await calls('compute_session_report')).some((c) => c.args.startDate === FIRST && c.args.endDate === LAST),
  )
  await page.locator('table tbody tr').first().waitFor()
}

test('the report sorts by name and by counts, and a row opens its lessons', async () => {
  await openReport()
  assert.deepEqual(await names(), ['Cem Hoca', 'Deniz Hoca'])
  await page.getByRole('button', { name: 'Plan', exact: true }).click()
  assert.deepEqual(await names(), ['Deniz Hoca', 'Cem Hoca'])
  await page.getByRole('columnheader', { name: 'Plan ▼' }).waitFor()
  await page.getByRole('button', { name: 'Plan ▼' }).click()
  assert.deepEqual(await names(), ['Cem Hoca', 'Deniz Hoca'])
  await page.getByRole('button', { name: 'Tümü · 4 / ', exact: false }).waitFor()

  // The students keep the chosen order: fewest planned lessons first.
  await page.getByRole('tab', { name: 'Öğrenciler' }).click()
  await until('the students tab', async () => (await names()).join() === 'Bora Öğrenci,Ayşe Öğrenci')
  await page.getByRole('tab', { name: 'Eğitimciler' }).click()

  await page.locator('table tbody tr', { hasText: 'Deniz Hoca' }).click()
  const drawer = page.getByRole('dialog', { name: 'Deniz Hoca — ders detayı' })
  await until('the three lessons', async () => (await drawer.getByTestId('detail-lesson').count()) === 3)
  const detail = (await calls('get_person_session_detail')).at(-1)
  assert.deepEqual(detail.args, { role: 'educator', zuvUuid: 'e-deniz', startDate: FIRST, endDate: LAST })
  const [y, mo, d] = FIRST.split('-')
  await drawer.getByText(`${d}.${mo}.${y} · 09:00`).waitFor()
  await drawer.getByRole('button', { name: 'Grup' }).click()
  await until('the group lesson only', async () => (await drawer.getByTestId('detail-lesson').count()) === 1)
  await browser.screenshot(page, 'report-detail-drawer')
  await drawer.getByRole('button', { name: 'Kapat' }).click()
  await drawer.waitFor({ state: 'detached' })
  await browser.screenshot(page, 'report')
})

test('a start after the end is refused before any call', async () => {
  await openReport()
  await clearCalls()
  await page.getByLabel('Başlangıç').fill(dayAgo(1))
  await page.getByText('Başlangıç tarihi bitişten sonra olamaz.').waitFor()
  assert.ok(await page.getByRole('button', { name: 'Yenile' }).isDisabled())
  assert.ok(await page.getByRole('button', { name: "⤓ Excel'e aktar" }).isDisabled())
  assert.deepEqual(await calls('compute_session_report'), [])
  // The earlier report stays on screen.
  assert.deepEqual(await names(), ['Cem Hoca', 'Deniz Hoca'])
})

test('the export writes a spreadsheet in the window and downloads one in the LAN web build', async () => {
  await openReport()
  await page.getByRole('button', { name: "⤓ Excel'e aktar" }).click()
  const file = join(saveDir, 'rapor.xlsx')
  const bytes = await savedSpreadsheet(file)
  assert.equal(bytes.subarray(0, 2).toString('latin1'), 'PK')
  assert.equal(await page.getByText('Dışa aktarım başarısız').count(), 0)

  const p = await browser.newPage()
  try {
    await openWebReport(p)
    await p.getByLabel('Başlangıç').fill(FIRST)
    await p.getByLabel('Bitiş').fill(LAST)
    await p.locator('table tbody tr', { hasText: 'Deniz Hoca' }).waitFor()
    const [download] = await Promise.all([p.waitForEvent('download'), p.getByRole('button', { name: "⤓ Excel'e aktar" }).click()])
    assert.equal(download.suggestedFilename(), 'seans-raporu.xlsx')
    const saved = join(saveDir, 'indirilen.xlsx')
    await download.saveAs(saved)
    const b = readFileSync(saved)
    assert.equal(b.subarray(0, 2).toString('latin1'), 'PK')
    await browser.screenshot(p, 'report-web')
  } finally {
    await p.close()
  }
})

test('on a phone-wide screen the toolbar keeps every control, the period buttons too, inside its card', async () => {
  const p = await browser.newPage()
  try {
    await p.setViewportSize({ width: 390, height: 844 })
    await openWebReport(p)
    const presets = ['Bu ay', 'Geçen ay', 'Bu hafta', 'Bugün', 'Dün']
    for (const name of presets) await p.getByRole('button', { name, exact: true }).waitFor()
    const fit = await p.getByRole('button', { name: 'Bu ay', exact: true }).evaluate((first) => {
      const card = first.closest('.rounded-box')
      const edge = card.getBoundingClientRect()
      const out = [...card.querySelectorAll('button, input')]
        .filter((el) => {
          const b = el.getBoundingClientRect()
          return b.left < edge.left - 0.5 || b.right > edge.right + 0.5 || el.scrollWidth > el.clientWidth + 0.5
        })
        .map((el) => el.textContent.trim() || el.getAttribute('aria-label'))
      return { out, hidden: card.scrollWidth - card.clientWidth, page: document.documentElement.scrollWidth - innerWidth }
    })
    assert.deepEqual(fit, { out: [], hidden: 0, page: 0 })
    // Still pressable: a period chosen there loads its range.
    await p.getByRole('button', { name: 'Dün', exact: true }).click()
    assert.equal(await p.getByRole('button', { name: 'Dün', exact: true }).getAttribute('aria-pressed'), 'true')
    await p.waitForFunction(() => document.getAnimations().every((a) => a.playState !== 'running'))
    await browser.screenshot(p, 'report-narrow')
  } finally {
    await p.close()
  }
})

// Last in the file: the page's clock moves on by up to a month.
test('a report left open over the turn of the month no longer lights "Bu ay" over the month gone by', async () => {
  await page.goto('about:blank')
  await page.goto(`${program.bridge}/#/report`)
  await page.getByRole('heading', { name: 'Seans Raporu' }).waitFor({ timeout: scaled(60000) })
  const thisMonth = page.getByRole('button', { name: 'Bu ay', exact: true })
  await until('"Bu ay" lit', async () => (await thisMonth.getAttribute('aria-pressed')) === 'true')
  const [start, end] = [await page.getByLabel('Başlangıç').inputValue(), await page.getByLabel('Bitiş').inputValue()]
  // The first second of the next month at the institution (+03:00), on the page's clock.
  const pageNow = await page.evaluate(() => Date.now())
  const [y, m] = istanbulDay(pageNow).split('-').map(Number)
  const nextMonth = Date.parse(`${m === 12 ? y + 1 : y}-${String((m % 12) + 1).padStart(2, '0')}-01T00:00:01+03:00`)
  await page.clock.fastForward(nextMonth - pageNow)
  await until('"Bu ay" no longer lit', async () => (await thisMonth.getAttribute('aria-pressed')) === 'false')
  // The range stays the month it was.
  assert.deepEqual([await page.getByLabel('Başlangıç').inputValue(), await page.getByLabel('Bitiş').inputValue()], [start, end])
  await browser.screenshot(page, 'report-month-turned')
})
