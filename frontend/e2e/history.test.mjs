// The history view of the desktop window against the real program: the Zuv check fills the
// database from the fake Zuv server, a time window lists its readings, and the export writes a
// spreadsheet where the save dialog points.
import assert from 'node:assert/strict'
import { mkdtempSync, readFileSync, rmSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { after, test } from 'node:test'
import { control } from './lib/fakes.mjs'
import { browser, fakes, hubForFile, invoke, page, program } from './lib/fileHub.mjs'
import { istanbulDay, until, zuvReading } from './lib/hub.mjs'
import { clearOfMidnight, scaled, testNow } from './lib/time.mjs'
import { signInOnWeb, savedSpreadsheet } from './lib/web.mjs'

// A reading of the program's today, a few minutes old: the file runs clear of Istanbul's midnight,
// on both sides of it.
const TODAY_MS = 6 * 60e3
clearOfMidnight(120, { after: TODAY_MS / 1000 + 30 })

const saveDir = mkdtempSync(join(tmpdir(), 'quorel-history-'))

const PEOPLE = [
  { uuid: 'p-ayse', full_name: 'Ayşe Kaya', individual_type: 1 },
  { uuid: 'p-mehmet', full_name: 'Mehmet Demir', individual_type: 2 },
]

const DAY_MS = 86400e3
// Two days ago on the program's calendar.
const day = istanbulDay(testNow() - 2 * DAY_MS)
const reading = (uuid, person, type, hms) => zuvReading(uuid, person, type, `${day}T${hms}+03:00`)
const READINGS = [
  reading('h-0810', 'p-ayse', 'entry', '08:10:00'),
  reading('h-0840', 'p-mehmet', 'entry', '08:40:00'),
  reading('h-0900', 'p-ayse', 'exit', '09:00:00'),
  reading('h-0915', 'p-mehmet', 'exit', '09:15:30'),
  reading('h-0920', 'p-ayse', 'entry', '09:20:00'),
]

// The answers of the commands the test wants to compare the page with.
function recordAnswers() {
  const ipc = window.__QUOREL_IPC__
  window.__answers = {}
  window.__QUOREL_IPC__ = {
    ...ipc,
    async invoke(command, args) {
      const answer = await ipc.invoke(command, args)
      window.__answers[command] = answer
      return answer
    },
  }
}

hubForFile({
  env: { QUOREL_TEST_SAVE_PATH: join(saveDir, 'aktiviteler.xlsx') },
  people: PEOPLE,
  initScripts: [recordAnswers],
  user: { name: 'mudur', password: 'Parola-123' },
}, async () => {
  assert.equal((await invoke('sync_all_individuals'))?.failed, undefined)
  await until('the people in the program', async () => {
    const people = await invoke('list_individuals')
    return Array.isArray(people) && people.length === PEOPLE.length
  })
  // The poller walks the list from the record the server took last and ends at five readings in a
  // row that it holds and stored more than 10 s before its last poll began (a record committed
  // late lies only below readings stored moments before): records the server lists below them
  // only now (numbered before them, committed after) are left to the Zuv check, whatever the
  // poller's pace.
  const today = [0, 1, 2, 3, 4].map((i) => zuvReading(`h-today-${i}`, 'p-ayse', i % 2 ? 'exit' : 'entry', testNow() - TODAY_MS + i * 1000))
  await control(`${fakes.zuv.control}/activities`, today)
  await until('the newest readings in the program', async () => (await invoke('query_activities', { filter: {}, page: 1, pageSize: 1 }))?.total === today.length)
  const storedAt = Date.parse(program.sql('SELECT max(local_inserted_at) FROM activities').trim())
  assert.ok(Number.isFinite(storedAt))
  await page.evaluate(() => window.__QUOREL_IPC__.listen('status_tick', (tick) => { window.__lastPoll = tick.last_poll }))
  await until('a poll begun more than 10 s after they were stored', async () =>
    Date.parse(await page.evaluate(() => window.__lastPoll ?? '')) > storedAt + 11e3)
  await control(`${fakes.zuv.control}/activities?arrived=earlier`, READINGS)
})

after(async () => {
  rmSync(saveDir, { recursive: true, force: true })
})

const rowUuids = () => page.locator('[data-testid="history-table"] tbody tr[data-uuid]').evaluateAll((rows) => rows.map((r) => r.dataset.uuid))

async function openHistory() {
  await page.goto('about:blank')
  await page.goto(`${program.bridge}/#/history`)
  await page.getByRole('heading', { name: 'Geçmiş' }).waitFor()
  await page.waitForFunction(() => document.querySelector('[data-testid="history-table"]')?.dataset.loading === 'false')
}

test('the Zuv check refuses day counts outside 1 to 366 and shows the counts of a run', async () => {
  await openHistory()
  await page.getByRole('button', { name: 'Zuv verilerini kontrol et' }).click()
  const dialog = page.getByRole('dialog', { name: 'Zuv veri kontrolü' })
  const days = dialog.getByLabel('Kaç günlük veri kontrol edilsin?')
  const run = dialog.getByRole('button', { name: 'Kontrol et' })
  for (const bad of ['0', '367', '2.5']) {
    await days.fill(bad)
    await dialog.getByText('Gün sayısı 1 ile 366 arasında bir tam sayı olmalı.').waitFor()
    assert.equal(await run.isDisabled(), true, bad)
    await days.press('Enter')
  }
  assert.equal(await page.evaluate(() => 'verify_zuv_data' in window.__answers), false, 'nothing was asked')

  await days.fill('7')
  await run.click()
  const result = page.getByTestId('verify-result')
  await result.waitFor({ timeout: scaled(120000) })
  const answer = await page.evaluate(() => window.__answers.verify_zuv_data)
  assert.deepEqual([answer.scanned, answer.missing, answer.inserted], [READINGS.length + 5, READINGS.length, READINGS.length])
  assert.equal(
    (await result.innerText()).replace(/\s+/g, ' ').trim(),
    '5 eksik kayıt veritabanına eklendi. Taranan kayıt: 10 · Eksik bulunan: 5 · Eklenen: 5',
  )
  // The list behind the dialog has been loaded again and holds them.
  await until('the list with the added readings', async () => (await rowUuids()).includes('h-0810'))
  await browser.screenshot(page, 'verify-result')
  await dialog.getByRole('button', { name: 'Kapat' }).click()
  await dialog.waitFor({ state: 'detached' })
  // Every reading of that day is in the program now.
  const stored = await invoke('query_activities', { filter: { startDate: `${day}T00:00:00`, endDate: `${day}T23:59:59.999` }, page: 1, pageSize: 50 })
  assert.deepEqual(stored.items.map((a) => a.uuid).sort(), READINGS.map((r) => r.uuid).sort())
})

async function pickDate(name, date) {
  await page.getByRole('button', { name, exact: true }).click()
  const calendar = page.getByTestId('calendar')
  for (let i = 0; i < 2 && (await calendar.locator(`[data-date="${date}"]`).count()) === 0; i++) {
    const first = await calendar.locator('[data-date]').first().getAttribute('data-date')
    await calendar.getByRole('button', { name: date < first ? 'Önceki ay' : 'Sonraki ay' }).click()
  }
  await calendar.locator(`[data-date="${date}"]`).click()
  await calendar.waitFor({ state: 'detached' })
}

test('a time window of one day lists its readings, newest first, from the first to the last minute', async () => {
  await openHistory()
  await pickDate('Başlangıç', day)
  await pickDate('Bitiş', day)
  await page.getByLabel('Başlangıç saati saat').selectOption('08')
  await page.getByLabel('Başlangıç saati dakika').selectOption('30')
  await page.getByLabel('Bitiş saati saat').selectOption('09')
  await page.getByLabel('Bitiş saati dakika').selectOption('15')
  await page.getByRole('button', { name: 'Listele' }).click()
  await until('the window', async () => (await rowUuids()).join() === 'h-0915,h-0900,h-0840')
  assert.match(await page.locator('tr[data-uuid="h-0840"]').textContent(), /Mehmet Demir.*Eğitimci/)
  await browser.screenshot(page, 'history')

  // Enter in the search field lists again with the text.
  const search = page.getByPlaceholder('Ara...')
  await search.fill('ayşe')
  await search.press('Enter')
  await until('the search', async () => (await rowUuids()).join() === 'h-0900')
})

test('the export writes a spreadsheet where the save dialog points', async () => {
  await openHistory()
  await until('rows to export', async () => (await rowUuids()).length > 0)
  await page.getByRole('button', { name: 'Excel olarak kaydet' }).click()
  const file = join(saveDir, 'aktiviteler.xlsx')
  const bytes = await savedSpreadsheet(file)
  assert.equal(bytes.subarray(0, 2).toString('latin1'), 'PK')
  assert.equal(await page.getByText('Dışa aktarım başarısız').count(), 0)
})

test('the LAN web build downloads the export under the name the program gives it', async () => {
  // A LAN browser beside the window: another tab of the same browser.
  const p = await browser.newPage()
  try {
    await signInOnWeb(p, program.web)
    await p.goto(`${program.web}/history`)
    await p.getByRole('heading', { name: 'Geçmiş' }).waitFor()
    await p.locator('[data-testid="history-table"] tbody tr[data-uuid]').first().waitFor()
    const [download] = await Promise.all([p.waitForEvent('download'), p.getByRole('button', { name: 'Excel olarak kaydet' }).click()])
    assert.equal(download.suggestedFilename(), 'quorel-aktiviteler.xlsx')
    const file = join(saveDir, 'indirilen.xlsx')
    await download.saveAs(file)
    const bytes = readFileSync(file)
    assert.equal(bytes.subarray(0, 2).toString('latin1'), 'PK')
    assert.ok(bytes.includes(Buffer.from('xl/worksheets/sheet1.xml')))
  } finally {
    await p.close()
  }
})
