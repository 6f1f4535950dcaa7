// The BKDS comparison page, the BKDS people dialog and the MEBBİS wizard against the real program,
// with BKDS and MEBBİS at quorel-fake: the web build without a session, a run with a stored session
// and its workbook, the people missing from Zuv, a scrape applied in two steps, and a leave that
// cancels a scrape. The MEBBİS sign-in window is visible, so the program gets a display of its own.
import assert from 'node:assert/strict'
import { existsSync, mkdtempSync, readFileSync, renameSync, rmSync, statSync, writeFileSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { after, test } from 'node:test'
import { browser, fakes, hub, hubForFile, page, program } from './lib/fileHub.mjs'
import { istanbulDay, recordCalls, syncPeople, until, zuvAt, zuvReading } from './lib/hub.mjs'
import { assertSubsequence, drawn, heard, listenFor, toastCovers, toastShown, watchDrawn } from './lib/drawn.mjs'
import { control } from './lib/fakes.mjs'
import { processTrail } from './lib/program.mjs'
import { scaled, testNow } from './lib/time.mjs'
import { signInOnWeb } from './lib/web.mjs'

const PEOPLE = [
  { uuid: 'p-1', full_name: 'AL* VE**', identity_number: '1*********1', individual_type: 1 },
  { uuid: 'p-2', full_name: 'AY** ÖĞ*******', identity_number: '2*********2', individual_type: 2 },
  // An educator MEBBİS does not list, with a masked name as long as real ones get.
  { uuid: 'p-3', full_name: 'KA************************ ZE*********', identity_number: '3*********3', individual_type: 2 },
]

// Yesterday on the program's calendar: inside the page's first range, and in the past.
const day = istanbulDay(testNow() - 86400e3)
const at = (hm) => zuvAt(day, hm)
const READINGS = [
  zuvReading('r-1', 'p-1', 'entry', at('08:00')),
  zuvReading('r-2', 'p-1', 'exit', at('15:00')),
  zuvReading('r-3', 'p-2', 'entry', at('08:00')),
  zuvReading('r-4', 'p-2', 'exit', at('15:00')),
]

const STORED_SESSION_ONLY =
  'Bu BKDS adresi için giriş penceresi açılmaz: Quorel buraya yalnız saklı bir BKDS oturumuyla bağlanır ve saklı oturum yok. Tekrar denemek sonucu değiştirmez.'

const saveDir = mkdtempSync(join(tmpdir(), 'quorel-bkds-save-'))
let web

hubForFile({
  fakes: ['bkds', 'mebbis'],
  env: (f) => ({
    QUOREL_BKDS_SITE_URL: f.bkds.site_url,
    QUOREL_BKDS_API_URL: f.bkds.api_url,
    QUOREL_MEBBIS_URL: f.mebbis.url,
    QUOREL_TEST_SAVE_PATH: join(saveDir, 'bkds.xlsx'),
  }),
  display: true,
  people: PEOPLE,
  activities: READINGS,
  initScripts: [recordCalls],
  user: { name: 'mudur', password: 'Parola-123' },
}, async () => {
  await syncPeople(hub, PEOPLE.length)
  await until('the readings in the program', async () => (await hub.invoke('query_activities', { filter: {}, page: 1, pageSize: 10 }))?.total === READINGS.length)
  // BKDS saw p-2 later than Zuv did, never saw p-1, and still lists someone Zuv no longer has.
  await control(`${fakes.bkds.control}/rows`, [
    { uuid: 'p-2', full_name: 'AY** ÖĞ*******', first_entry: at('08:30'), last_exit: at('15:00') },
    { uuid: 'p-9', full_name: 'EM** SİL*****', identity_number: '9*********9', individual_type: 1, first_entry: at('09:00'), last_exit: at('12:00') },
  ])
  web = await browser.newPage()
  await signInOnWeb(web, program.web)
})

after(async () => {
  rmSync(saveDir, { recursive: true, force: true })
})

// The tab in front: a tab behind the other one draws no transitions, so a dialog would be caught
// half faded in its screenshot.
async function open(path) {
  await page.bringToFront()
  await page.goto('about:blank')
  await page.goto(`${program.bridge}/#${path}`)
}

test('web build without a BKDS session: the run ends on the needs-desktop step', async () => {
  await web.bringToFront()
  await web.goto(`${program.web}/bkds`)
  await web.getByRole('heading', { name: 'BKDS Karşılaştırma', level: 1 }).waitFor()
  await web.getByText('BKDS girişi gerekli').waitFor()
  await browser.screenshot(web, 'bkds-web-setup')
  await web.getByRole('button', { name: 'Analizi Başlat' }).click()
  await web.getByRole('alert').getByText('BKDS girişi gerekiyor — Quorel masaüstü uygulamasından devam etmeniz gerekmekte.').waitFor()
  await browser.screenshot(web, 'bkds-web-needs-desktop')
  await web.getByRole('button', { name: 'Geri' }).click()
  await web.getByRole('button', { name: 'Analizi Başlat' }).waitFor()
})

test('with a stored session a run shows each day, the differences, survives a visit elsewhere and exports', async () => {
  const stored = await web.evaluate(async (token) => {
    const res = await fetch('/api/bkds_store_session', {
      method: 'POST',
      headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify({ refresh_token: token }),
    })
    return res.status
  }, fakes.bkds.refresh_token)
  assert.equal(stored, 200)

  await open('/bkds')
  await page.getByText('BKDS oturumu hazır').waitFor()
  await browser.screenshot(page, 'bkds-setup')
  // The progress events the program sends, and every progress line the page draws, in order.
  await listenFor(page, 'bkds_compare_progress')
  await watchDrawn(page, 'progress', () => document.querySelector('[data-testid="bkds-progress"]')?.textContent)
  // One day slow at BKDS, so the run lasts longer than a drawing of the page on any machine.
  // (Its client waits 30 s for an answer.)
  await control(`${fakes.bkds.control}/day_delay`, { day, ms: Math.min(scaled(2000), 20000) })
  const summary = page.getByTestId('bkds-summary')
  try {
    await page.getByRole('button', { name: 'Analizi Başlat' }).click()
    await summary.waitFor({ timeout: scaled(120000) })
  } finally {
    await control(`${fakes.bkds.control}/day_delay`, { day: '', ms: 0 })
  }
  assert.match(await summary.innerText(), /^\d+ kişi-gün kontrol edildi, 2 sorunlu$/)
  // Each day of the range once, in order, 1 to 8 of 8: the range ends today, so the readings'
  // day is the seventh. The run's answer may overtake its events; "comparing" comes after the days.
  const events = async () => (await heard(page, 'bkds_compare_progress')) ?? []
  await until('the comparing step of the run', async () => (await events()).some((p) => p.phase === 'comparing')).catch(() => {})
  const days = (await events()).filter((p) => p.phase === 'fetching')
  assert.deepEqual(days.map((p) => [p.index, p.total]), [1, 2, 3, 4, 5, 6, 7, 8].map((i) => [i, 8]), JSON.stringify(days))
  const dayMs = (d) => Date.parse(`${d}T12:00:00Z`)
  for (let i = 1; i < days.length; i++) assert.equal(dayMs(days[i].day) - dayMs(days[i - 1].day), 86400e3, JSON.stringify(days))
  assert.equal(days[6].day, day)
  // What the page drew of the run: a day line at least, and only lines of the run's steps, in their
  // order (before any step, the page says it compares).
  const steps = { checking: 'BKDS oturumu kontrol ediliyor…', comparing: 'Karşılaştırılıyor…' }
  const stepLine = (p) => (p.phase === 'fetching' ? `Gün gün çekiliyor: ${p.day} (${p.index}/${p.total})` : steps[p.phase] ?? JSON.stringify(p))
  const lines = (await drawn(page, 'progress')) ?? []
  assert.ok(lines.some((t) => t.startsWith('Gün gün çekiliyor: ')), `no day line was drawn: ${JSON.stringify(lines)}`)
  assertSubsequence(lines, [steps.comparing, ...(await events()).map(stepLine)], 'the progress lines')

  const row = (uuid) => page.locator(`[data-testid="bkds-results"] tbody tr[data-uuid="${uuid}"]`)
  const want = {
    'p-1': [day, 'AL* VE**', "BKDS'de eksik", '08:00', '15:00', '—', '—'],
    'p-2': [day, 'AY** ÖĞ*******', 'BKDS daha kısa', '08:00', '15:00', '08:30', '15:00'],
  }
  // The names come from the page's people cache, which loads beside the run and again whenever the
  // program syncs people (its poller does): until it has them, a row shows the uuid.
  const cells = (uuid) => row(uuid).locator('td').allInnerTexts()
  await until('the rows with the names of the people', async () => {
    for (const [uuid, texts] of Object.entries(want)) if ((await cells(uuid))[1] !== texts[1]) return false
    return true
  }, 15000).catch(() => {})
  for (const [uuid, texts] of Object.entries(want)) assert.deepEqual(await cells(uuid), texts)
  await browser.screenshot(page, 'bkds-done')

  // The result is the page's, not the visit's.
  await page.getByRole('navigation', { name: 'Menü' }).getByRole('button', { name: 'Kişiler' }).click()
  await page.waitForURL(/#\/people$/)
  await page.getByRole('navigation', { name: 'Menü' }).getByRole('button', { name: 'BKDS Kıyas' }).click()
  await summary.waitFor()

  await page.getByRole('button', { name: "Excel'e Aktar" }).click()
  await toastShown(page, "Rapor Excel'e aktarıldı")
  const bytes = readFileSync(join(saveDir, 'bkds.xlsx'))
  assert.equal(bytes.subarray(0, 2).toString('latin1'), 'PK')
})

test('the people dialog lists the person BKDS sees and Zuv no longer has', async () => {
  await open('/people')
  await page.getByRole('button', { name: "Kişileri BKDS'den Çek" }).click()
  const dialog = page.getByRole('dialog', { name: "BKDS'den Kişi Çözümleme" })
  const summary = dialog.getByTestId('bkds-people-summary')
  await summary.waitFor({ timeout: scaled(120000) })
  assert.match(await summary.innerText(), /kişi görüldü; \d+ kişi çözümlendi, 1 kişi Zuv'de yok\.$/)
  // Only the missing one while the box is ticked.
  const rows = dialog.locator('tbody tr[data-uuid]')
  assert.deepEqual(await rows.evaluateAll((trs) => trs.map((r) => r.dataset.uuid)), ['p-9'])
  const cells = await rows.first().locator('td').allInnerTexts()
  assert.deepEqual(cells.slice(0, 3), ['EM** SİL*****', '9*********9', 'Öğrenci'])
  assert.match(cells[3], /Zuv'de yok/)
  await dialog.getByText(/BKDS web sitesinden \(https?:\/\/[^)]+\) kaldırabilirsiniz/).waitFor()
  await browser.screenshot(page, 'bkds-people-dialog')
  await dialog.getByRole('checkbox', { name: "Yalnız Zuv'de olmayanlar" }).uncheck()
  await until('the rows of Zuv people too', async () => (await rows.count()) > 1)
  await dialog.getByRole('button', { name: 'Kapat' }).click()
  await dialog.waitFor({ state: 'detached' })
})

test('closing the BKDS session asks first; a run without one ends on the error step', async () => {
  await open('/bkds')
  await page.getByText('BKDS oturumu hazır').waitFor()
  // The sidebar's sign-out has the same words; the page's own button is in the main area.
  await page.getByRole('main').getByRole('button', { name: 'Oturumu Kapat' }).click()
  const ask = page.getByRole('alertdialog', { name: 'BKDS oturumunu kapat' })
  await ask.getByText('Saklı BKDS girişi silinecek', { exact: false }).waitFor()
  await browser.screenshot(page, 'bkds-close-session')
  await ask.getByRole('button', { name: 'Oturumu Kapat' }).click()
  await toastShown(page, 'BKDS oturumu kapatıldı')
  await page.getByText('BKDS girişi gerekli').waitFor()
  assert.equal((await hub.must('bkds_session_status')).has_token, false)
  // Without a session the hub cannot sign in to a BKDS on this computer (it opens no window for
  // one): the error step says so, and offers no retry, which would end the same.
  await page.getByRole('button', { name: 'Analizi Başlat' }).click()
  await page.getByRole('alert').getByText(STORED_SESSION_ONLY, { exact: true }).waitFor()
  await browser.screenshot(page, 'bkds-error')
  assert.equal(await page.getByRole('button', { name: 'Tekrar Dene' }).count(), 0, 'a retry that cannot help')
  await page.getByRole('main').getByRole('button', { name: 'Geri' }).click()
  await page.getByRole('button', { name: 'Analizi Başlat' }).waitFor()

  // The people dialog the same.
  await open('/people')
  await page.getByRole('button', { name: "Kişileri BKDS'den Çek" }).click()
  const dialog = page.getByRole('dialog', { name: "BKDS'den Kişi Çözümleme" })
  await dialog.getByRole('alert').getByText(STORED_SESSION_ONLY, { exact: true }).waitFor()
  await browser.screenshot(page, 'bkds-people-error')
  assert.equal(await dialog.getByRole('button', { name: 'Tekrar Dene' }).count(), 0, 'a retry that cannot help')
  await dialog.getByRole('button', { name: 'Kapat' }).click()
  await dialog.waitFor({ state: 'detached' })
})

test('a MEBBİS scrape reaches the educators; each step applies its plain names', async () => {
  await open('/mebbis-match')
  await page.getByRole('heading', { name: "MEBBİS'ten Kişi Listelerini Çek", level: 1 }).waitFor()
  await browser.screenshot(page, 'mebbis-scrape')
  await page.getByRole('button', { name: 'Tarayıcıyı Aç' }).click()
  const fresh = page.getByTestId('mebbis-new')
  await fresh.getByText('Yeni eşleştirmeler (2)').waitFor({ timeout: scaled(120000) })
  const educator = fresh.locator('tr[data-uuid="p-2"]')
  assert.equal(await educator.getByRole('checkbox').isChecked(), true)
  const name = educator.getByRole('textbox', { name: /Kaydedilecek Açık Ad/ })
  assert.equal(await name.inputValue(), 'Ayşe Öğretmen')
  await page.getByText('1 eşleşme uygulanacak').waitFor()
  // Every column, the last input too, stands inside the card at 1280×800: nothing to scroll sideways to,
  // and a full name to be saved, as long as Turkish names get (34 letters here), shows whole in its field.
  assert.deepEqual(page.viewportSize(), { width: 1280, height: 800 })
  await name.fill('Abdurrahman Şahinbeyoğlu Karaosman')
  const fit = await fresh.evaluate((card) => {
    const scroller = card.querySelector('table').parentElement
    const edge = card.getBoundingClientRect().right
    return {
      hidden: scroller.scrollWidth - scroller.clientWidth,
      // A heading wider than its column runs into the next one; a field shows all of its text.
      out: [...card.querySelectorAll('th, td input, td textarea')]
        .filter((el) => el.getBoundingClientRect().right > edge + 0.5 || el.scrollWidth > el.clientWidth || el.scrollHeight > el.clientHeight)
        .map((el) => el.textContent.trim() || el.getAttribute('aria-label')),
    }
  })
  assert.deepEqual(fit, { hidden: 0, out: [] })
  await browser.screenshot(page, 'mebbis-educators')
  // A selected row without a name blocks the save.
  const next = page.getByRole('button', { name: 'Kaydet ve İleri' })
  await name.fill('')
  assert.equal(await next.isDisabled(), true)
  await name.fill('Ayşe Öğretmen')
  await next.click()
  await toastShown(page, '1 eğitimci güncellendi')
  // The toast leaves the status bar's name, theme and sign-out buttons free.
  assert.deepEqual(await toastCovers(page, '1 eğitimci güncellendi'), [])
  assert.equal(program.sql("SELECT full_name_plain FROM individuals WHERE uuid='p-2'"), 'Ayşe Öğretmen')

  const student = page.getByTestId('mebbis-new').locator('tr[data-uuid="p-1"]')
  await student.waitFor()
  // An emptied TC is sent as nothing, which keeps the stored one.
  await student.getByRole('textbox', { name: /Kaydedilecek TC/ }).fill('')
  await browser.screenshot(page, 'mebbis-students')
  await page.getByRole('button', { name: 'Kaydet ve Bitir' }).click()
  await toastShown(page, '1 öğrenci güncellendi')
  await page.waitForURL(/#\/people$/)
  assert.equal(program.sql("SELECT full_name_plain, coalesce(identity_number_plain, '-') FROM individuals WHERE uuid='p-1'"), 'Ali Veli\t-')
})

test('leaving the wizard during the scrape cancels it without a question', async () => {
  await control(`${fakes.mebbis.control}/login_delay`, { ms: -1 })
  await open('/mebbis-match')
  await hub.clearCalls()
  // Seen only on two loaded cores: the program's browser never answered its first call. What the
  // program's child processes were doing meanwhile goes into the report.
  const trail = processTrail(program.pid())
  await page.getByRole('button', { name: 'Tarayıcıyı Aç' }).click()
  try {
    await page.getByTestId('mebbis-progress').getByText("MEBBIS'e giriş bekleniyor. Lütfen tarayıcıdan giriş yapın.").waitFor({ timeout: scaled(120000) })
  } catch (e) {
    await browser.screenshot(page, 'mebbis-login-wait-missed').catch(() => {})
    const shown = await page.getByRole('main').innerText().catch((err) => `(page text unreadable: ${err})`)
    const said = program.log().split('\n').filter((l) => /mebbis|browser|tarayıcı/i.test(l)).slice(-40).join('\n')
    // The browser's own lines and the DevTools calls' times, with the threads of one that did not answer.
    const traced = (() => {
      try {
        return readFileSync(join(program.dataDir, 'logs', 'browser.log'), 'utf8').split('\n').slice(-80).join('\n')
      } catch (err) {
        return `(no browser.log: ${err.code ?? err})`
      }
    })()
    throw new Error(
      `${e.message}\n--- the page ---\n${shown}\n--- the program on its browser ---\n${said}\n--- browser.log ---\n${traced}\n--- the program's processes from the click on ---\n${trail.text()}`,
    )
  } finally {
    trail.stop()
  }
  await browser.screenshot(page, 'mebbis-login-wait')
  await page.getByRole('navigation', { name: 'Menü' }).getByRole('button', { name: 'Kişiler' }).click()
  await page.waitForURL(/#\/people$/)
  assert.equal(await page.getByRole('alertdialog').count(), 0)
  assert.equal((await hub.calls('mebbis_cancel_scrape')).length, 1)
  // The program's slot is free again: a new scrape starts rather than answering "already_running".
  await until('a new scrape accepted', async () => (await hub.invoke('mebbis_start_scrape'))?.failed === undefined)
  await hub.must('mebbis_cancel_scrape')
  // Coming back starts over.
  await open('/mebbis-match')
  await page.getByRole('button', { name: 'Tarayıcıyı Aç' }).waitFor()
})

test('a MEBBİS browser that cannot start says what failed and what to do, the program text after it', async () => {
  // A file where the browser's profiles go: the program cannot start its browser window.
  // (The folder is moved aside, not removed: the program may still be clearing the last profile.
  // The scrape the last test cancelled may still be starting its browser, which makes the folder
  // again: moved aside once more until the file stands.)
  const profiles = join(program.dataDir, 'browser-profiles')
  let aside = 0
  await until('a file where the profiles go', async () => {
    if (existsSync(profiles) && statSync(profiles).isFile()) return true
    if (existsSync(profiles)) renameSync(profiles, `${profiles}-kept-${aside++}`)
    try {
      writeFileSync(profiles, '', { flag: 'wx' })
    } catch (e) {
      if (e.code !== 'EEXIST' && e.code !== 'EISDIR') throw e
    }
    return false
  })
  try {
    await open('/mebbis-match')
    await hub.clearCalls()
    await page.getByRole('button', { name: 'Tarayıcıyı Aç' }).click()
    const alert = page.getByRole('alert').filter({ has: page.getByRole('button', { name: 'Tekrar Dene' }) })
    await alert.getByText('Tarayıcı penceresi açılamadı.', { exact: false }).waitFor({ timeout: scaled(60000) })
    const detail = alert.getByTestId('failure-detail')
    assert.match(await detail.innerText(), /^browser: /)
    // The program's log says it too, for whoever reads it after the window is closed.
    await until('the failure in the log', async () => /MEBBİS scrape failed error="browser: /.test(program.log()))
    // The Turkish sentence first, the program's own text after it, smaller.
    const order = await detail.evaluate((el) => {
      const lead = el.previousElementSibling
      return {
        lead: lead?.textContent ?? '',
        smaller: parseFloat(getComputedStyle(el).fontSize) < parseFloat(getComputedStyle(lead).fontSize),
      }
    })
    assert.match(order.lead, /^Tarayıcı penceresi açılamadı\. .*yeniden deneyin\.$/)
    // The browser is installed: the lead must not send the secretary to install one.
    assert.doesNotMatch(order.lead, /kurulu olmalı/)
    assert.equal(order.smaller, true)
    await browser.screenshot(page, 'mebbis-browser-failed')
    await alert.getByRole('button', { name: 'Tekrar Dene' }).click()
    await until('the second start', async () => (await hub.calls('mebbis_start_scrape')).length === 2)
    await alert.getByTestId('failure-detail').waitFor()
  } finally {
    rmSync(profiles, { force: true })
  }
})
