// Readings the Zuv server writes in UTC against the real program, read by a browser (and a
// program machine) whose own zone is UTC: one reading, Ali's entry at 12:05 Turkish time sent as
// 09:05Z, shows as 12:05 in the lesson drawer, the grid, "Seans Tespit Et", the presence band, the
// live feed, "Geçmiş" and a display screen, and is stored at +03:00. Cem's reading at 00:30
// Turkish time, 21:30Z of the day before, belongs to today in the feed and in "Geçmiş".
import assert from 'node:assert/strict'
import { randomBytes } from 'node:crypto'
import { test } from 'node:test'
import { browser, hubForFile, must, page, program } from './lib/fileHub.mjs'
import { istanbulDay, localScreen, until, zuvReading } from './lib/hub.mjs'
import { assumeOnline } from './lib/pageScripts.mjs'
import { clearOfMidnight, testNow } from './lib/time.mjs'

// The readings are the program's today's: the file runs clear of Istanbul's midnight.
clearOfMidnight(120)

const SERVICE_KEY = randomBytes(32).toString('hex')
// The worker fake checks the program's signatures with this key.
process.env.QUOREL_SERVICE_KEY = SERVICE_KEY
const PASSWORD = 'Ekran-Şifresi-9'
const PEOPLE = [
  { uuid: 'e-ali', full_name: 'Ali Yılmaz', individual_type: 2 },
  { uuid: 's-ayse', full_name: 'Ayşe Kaya', individual_type: 1 },
  { uuid: 's-cem', full_name: 'Cem Er', individual_type: 1 },
]
const TODAY = istanbulDay(testNow())
/** The UTC text the server writes for a Turkish clock time of today ("…T09:05:00Z"). */
const utc = (hhmm) => new Date(`${TODAY}T${hhmm}:00+03:00`).toISOString().replace('.000Z', 'Z')
const local = (hhmm) => `${TODAY}T${hhmm}:00+03:00`
// Ayşe is in before the 12:00 lesson, Ali comes late: the lesson starts with him. Both stay long
// enough after it for another lesson, so "Seans Tespit Et" offers them.
const READINGS = [
  zuvReading('ayse-in', 's-ayse', 'entry', utc('11:55')),
  zuvReading('ali-in', 'e-ali', 'entry', utc('12:05')),
  zuvReading('ayse-out', 's-ayse', 'exit', utc('14:00')),
  zuvReading('ali-out', 'e-ali', 'exit', utc('15:00')),
  zuvReading('cem-night', 's-cem', 'entry', utc('00:30')),
]
const [Y, M, D] = TODAY.split('-')
const TODAY_DMY = `${D}.${M}.${Y}`

let screenCode

hubForFile({
  fakes: ['worker'],
  env: (f) => ({ QUOREL_WORKER_URL: f.worker.url, QUOREL_SERVICE_KEY: SERVICE_KEY, TZ: 'UTC' }),
  timezoneId: 'UTC',
  people: PEOPLE,
  activities: READINGS,
  initScripts: [assumeOnline],
  user: { name: 'mudur', password: 'Parola-123' },
}, async () => {
  await must('sync_all_individuals')
  await until('the people in the program', async () => (await must('list_individuals'))?.length === PEOPLE.length)
  await until('the readings in the program', async () => (await must('query_activities', { filter: {}, page: 1, pageSize: 10 }))?.total === READINGS.length)
  await must('set_planning_config', { workingHoursStart: '08:00', workingHoursEnd: '20:00', workingWeekdays: 127, gridMinutes: 60 })
  await must('create_manual_plan', {
    startAt: local('12:00'),
    endAt: local('12:40'),
    educatorZuvUuid: 'e-ali',
    studentZuvUuids: ['s-ayse'],
    lessonKindId: 1,
  })
  await must('compute_actual_plans_for_date', { date: TODAY })
  const made = await localScreen(must, {
    name: 'Giriş kapısı',
    password: PASSWORD,
    nameDisplay: 'plain',
    config: { sound_entry: 'off', sound_exit: 'off', flash_duration_s: 0 },
  })
  screenCode = made.access_code
})

test('the reading and the lesson it started are stored at +03:00', () => {
  const [reading, lesson] = program.sqlAll(
    "SELECT activity_time FROM activities WHERE uuid = 'ali-in'",
    `SELECT actual_start_at || ' ' || actual_end_at FROM plans WHERE start_at = '${local('12:00')}'`,
  )
  assert.equal(reading, local('12:05'))
  assert.equal(lesson, `${local('12:05')} ${local('12:45')}`)
})

async function openPlan() {
  await page.goto('about:blank')
  await page.goto(`${program.bridge}/#/plan?day=${TODAY}`)
  await page.locator(`[data-view="plan"][data-date="${TODAY}"]`).waitFor()
  await page.locator('[data-plan-card]').first().waitFor()
}

test('the grid, the presence band and the lesson drawer show 12:05', async () => {
  await openPlan()
  const card = page.locator('[data-plan-card]').first()
  // The shown start is the computed one, the planned one in brackets.
  await until('the computed start on the card', async () => /12:05\s*\(12:00\)/.test(await card.textContent()))

  // Ali's band begins at 12:05 of the 08:00–20:00 column.
  const band = page.locator('[data-educator-body="e-ali"] [data-band="present"]')
  await band.waitFor()
  const top = await band.evaluate((el) => parseFloat(el.style.top))
  assert.ok(Math.abs(top - ((12 * 60 + 5 - 8 * 60) / (12 * 60)) * 100) < 0.01, `band top ${top}%`)
  await browser.screenshot(page, 'plan')

  await card.click()
  const drawer = page.getByRole('dialog')
  const detail = drawer.getByTestId('plan-detail')
  await detail.waitFor()
  await until('the educator’s entry', async () => (await detail.textContent()).includes('Giriş: 12:05:00 · Çıkış: 15:00:00'))
  await drawer.getByRole('button', { name: 'Tüm hareketler' }).first().click()
  await drawer.getByRole('listitem').filter({ hasText: 'Giriş 12:05:00' }).first().waitFor()
  await browser.screenshot(page, 'drawer')
  await page.keyboard.press('Escape')
})

test('Seans Tespit Et shows Ali in from 12:05', async () => {
  await page.goto('about:blank')
  await page.goto(`${program.bridge}/#/plan/tespit?to=${TODAY}`)
  const ali = page.locator('[data-testid="quick-add-educators"] [data-person="e-ali"]')
  await ali.waitFor()
  assert.match(await ali.textContent(), /12:05–15:00/)
  assert.match(await page.locator('[data-testid="quick-add-students"] [data-person="s-ayse"]').textContent(), /11:55–14:00/)
  await browser.screenshot(page, 'detect')
})

test('the browser runs at UTC', async () => {
  assert.equal(await page.evaluate(() => [Intl.DateTimeFormat().resolvedOptions().timeZone, new Date().getTimezoneOffset()].join()), 'UTC,0')
})

test('the live feed lists the reading at 12:05:00, and Cem’s of 00:30 as today’s', async () => {
  await page.goto('about:blank')
  await page.goto(`${program.bridge}/#/`)
  await page.getByRole('heading', { name: 'Canlı Akış' }).waitFor()
  const row = page.locator('tr[data-uuid="ali-in"]')
  await row.waitFor()
  assert.match(await row.textContent(), /12:05:00/)
  const night = page.locator('tr[data-uuid="cem-night"]')
  assert.match(await night.textContent(), /00:30:00/)
  // Every row is today's: none carries a date.
  assert.doesNotMatch(await page.getByTestId('live-table').textContent(), /\d\d\.\d\d\.\d{4}/)
  await browser.screenshot(page, 'live')
})

test('Geçmiş lists both readings on today’s date at the institution’s clock', async () => {
  await page.goto('about:blank')
  await page.goto(`${program.bridge}/#/history`)
  await page.getByRole('heading', { name: 'Geçmiş' }).waitFor()
  const row = page.locator('tr[data-uuid="ali-in"]')
  await row.waitFor()
  assert.match(await row.locator('td').first().textContent(), new RegExp(`^\\s*${TODAY_DMY}\\s*12:05:00\\s*$`))
  const night = page.locator('tr[data-uuid="cem-night"]')
  assert.match(await night.locator('td').first().textContent(), new RegExp(`^\\s*${TODAY_DMY}\\s*00:30:00\\s*$`))
  await browser.screenshot(page, 'history')
})

test('a display screen lists the reading at 12:05:00', async () => {
  const screen = await browser.newPage()
  try {
    await screen.goto(`${program.lan}/e/${screenCode}`)
    await screen.getByLabel('Şifre').fill(PASSWORD)
    await screen.getByRole('button', { name: 'Bağlan' }).click()
    await screen.getByRole('heading', { name: 'Son Giriş/Çıkışlar' }).waitFor()
    const entry = screen.locator('li').filter({ hasText: 'Ali Yılmaz' }).filter({ hasText: 'Giriş' })
    await entry.first().waitFor()
    assert.match(await entry.first().textContent(), /12:05:00/)
    await browser.screenshot(screen, 'screen')
  } finally {
    await screen.close()
  }
})
