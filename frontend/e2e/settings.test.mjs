// The settings page against the real program: form sections saved to the settings row (and one
// refused by the hub), the leave question, start at login through the shell, keep-awake, and the
// LAN web build's notification permission and its smaller card set, and a client copy's page.
import assert from 'node:assert/strict'
import { existsSync, readFileSync } from 'node:fs'
import { dirname, join } from 'node:path'
import { after, before, test } from 'node:test'
import { drawn, toastShown, watchDrawn } from './lib/drawn.mjs'
import { startHub, until } from './lib/hub.mjs'
import { startProgram } from './lib/program.mjs'
import { scaled } from './lib/time.mjs'
import { signInOnWeb } from './lib/web.mjs'

let hub
let fakes
let program
let browser
let page
let client

const sql = (query) => program.sql(query)

// The answers of the commands listed in local storage under "test.holdReads" are held back until
// the test lets them go (`__releaseRead(command)`): the slow answers of a busy hub.
function holdReads() {
  const ipc = window.__QUOREL_IPC__
  let hold = []
  try {
    hold = JSON.parse(localStorage.getItem('test.holdReads') ?? '[]')
  } catch {
    // a page without storage holds nothing
  }
  const held = []
  window.__heldReads = () => held.map((h) => h.command)
  window.__releaseRead = (command) => held.filter((h) => h.command === command).forEach((h) => h.release())
  window.__QUOREL_IPC__ = {
    ...ipc,
    invoke(command, args) {
      const answer = ipc.invoke(command, args)
      if (!hold.includes(command)) return answer
      return new Promise((resolve, reject) => held.push({ command, release: () => answer.then(resolve, reject) }))
    },
  }
}

before(async () => {
  hub = await startHub({ user: { name: 'mudur', password: 'Parola-123' }, initScripts: [holdReads] })
  ;({ fakes, program, browser, page } = hub)
  await page.goto('about:blank')
  await openSettings()
})

after(async () => {
  await client?.stop()
  await hub?.stop()
})

/** The settings page freshly loaded, once the hub's values are on the form (its grid is 60). */
async function openSettings() {
  await page.goto(`${program.bridge}/#/settings`)
  await page.getByRole('heading', { name: 'Ayarlar', level: 1 }).waitFor({ timeout: scaled(60000) })
  // Nothing writes the row while the page loads: one read, not one a poll.
  const grid = sql('SELECT grid_minutes FROM app_settings')
  await until('the loaded grid', () => page.getByRole('radio', { name: `${grid} dk` }).isChecked())
}

const pending = () => page.getByTestId('settings-pending')
const save = () => page.getByRole('button', { name: 'Kaydet', exact: true }).click()
const cardNames = (p) => p.getByRole('region').evaluateAll((els) => els.map((e) => e.getAttribute('aria-label')))

test('the desktop cards; grid and one correction minute make two sections, both stored', async () => {
  assert.deepEqual(await cardNames(page), [
    'Tema',
    'Kontrol sıklığı',
    'Zuv Erişim Bilgileri',
    'Bilgisayarın uykuya geçmesini engelle',
    'Oturum açıldığında başlat',
    'Bildirimler',
    'Planlama ve Çizelge',
    'Ders Saati Otomatik Düzeltmesi',
  ])
  // Without an update feed the card says that nothing is checked, not that the program is current.
  const updates = page.getByTestId('updater-card')
  await updates.getByText('Durum: Güncelleme denetimi kapalı').waitFor()
  assert.doesNotMatch(await updates.innerText(), /Güncel$|Son kontrol/m)
  assert.equal(await updates.getByRole('button').count(), 0)
  // The texts of this platform: no Windows session, notification centre or settings.
  assert.doesNotMatch(await page.locator('main').innerText(), /Windows/)
  await page.getByText('Yeni giriş/çıkış olduğunda masaüstü bildirimi göster.', { exact: false }).waitFor()
  await page.getByTestId('settings-access-user').getByText(fakes.zuv.username).waitFor()
  await browser.screenshot(page, 'settings-desktop')
  await page.getByRole('region', { name: 'Ders Saati Otomatik Düzeltmesi' }).scrollIntoViewIfNeeded()
  await browser.screenshot(page, 'settings-desktop-forms')

  await page.getByRole('radio', { name: '30 dk' }).check()
  await pending().getByText('1 ayar değişikliği bekliyor').waitFor()
  // A value above the hub's limit is sent as the limit and shown so.
  const minutes = page.getByRole('spinbutton', { name: /geç başlatılabilir/ })
  await minutes.fill('150')
  await pending().getByText('2 ayar değişikliği bekliyor').waitFor()
  await browser.screenshot(page, 'settings-two-pending')
  await save()
  await toastShown(page, 'Ayarlar kaydedildi')
  await pending().waitFor({ state: 'detached' })
  assert.equal(await minutes.inputValue(), '120')
  assert.equal(sql('SELECT grid_minutes, late_start_max_minutes FROM app_settings'), '30\t120')
})

test('a 30-minute window is refused by the hub and stays dirty while the polling change is saved', async () => {
  await openSettings()
  const before = sql('SELECT working_hours_start, working_hours_end FROM app_settings')
  await page.getByLabel('Başlangıç saati').fill('08:00')
  await page.getByLabel('Bitiş saati').fill('08:30')
  await page.getByRole('alert').getByText('Pencere en az 40 dk olmalı.').waitFor()
  await page.getByRole('slider', { name: 'Kontrol sıklığı' }).fill('17')
  await page.getByText('17 sn', { exact: true }).waitFor()
  await pending().getByText('2 ayar değişikliği bekliyor').waitFor()
  await save()
  await toastShown(page, 'Planlama ayarları kaydedilemedi')
  await pending().getByText('1 ayar değişikliği bekliyor').waitFor()
  assert.equal(await page.getByLabel('Bitiş saati').inputValue(), '08:30')
  await browser.screenshot(page, 'settings-planning-refused')
  const [polling, hours] = program.sqlAll('SELECT polling_interval_seconds FROM app_settings', 'SELECT working_hours_start, working_hours_end FROM app_settings')
  assert.equal(polling, '17')
  assert.equal(hours, before)

  // Leaving asks; "Geri dön" keeps the page and the typed values, the other answer leaves.
  const nav = page.getByRole('navigation', { name: 'Menü' })
  await nav.getByRole('button', { name: 'Geçmiş' }).click()
  let ask = page.getByRole('alertdialog', { name: 'Kaydedilmemiş değişiklikler' })
  await ask.getByText('Bu sayfadaki değişiklikler kaydedilmedi. Kaydedilmeden çıkmak istiyor musunuz?').waitFor()
  await browser.screenshot(page, 'settings-leave-question')
  await ask.getByRole('button', { name: 'Geri dön' }).click()
  await ask.waitFor({ state: 'detached' })
  assert.match(page.url(), /#\/settings$/)
  assert.equal(await page.getByLabel('Bitiş saati').inputValue(), '08:30')
  await nav.getByRole('button', { name: 'Geçmiş' }).click()
  ask = page.getByRole('alertdialog', { name: 'Kaydedilmemiş değişiklikler' })
  await ask.getByRole('button', { name: 'Kaydetmeden çık' }).click()
  await page.waitForURL(/#\/history$/)
  assert.equal(sql('SELECT working_hours_end FROM app_settings'), before.split('\t')[1])
})

test('the start-at-login toggle removes and recreates the desktop entry', async () => {
  await openSettings()
  const entry = join(dirname(program.dataDir), 'config', 'autostart', 'quorel.desktop')
  const toggle = page.getByRole('checkbox', { name: 'Oturum açıldığında başlat' })
  // The toggle shows the shell's answer; make sure the entry is there before turning it off.
  await until('the start-at-login state', async () => (await toggle.isChecked()) === existsSync(entry))
  if (!(await toggle.isChecked())) {
    await toggle.check()
    await until('the entry written', () => existsSync(entry))
  }
  await toggle.uncheck()
  await until('the entry removed', () => !existsSync(entry))
  await openSettings()
  assert.equal(await toggle.isChecked(), false)
  await toggle.check()
  await until('the entry written again', () => existsSync(entry))
  assert.equal(await toggle.isChecked(), true)
})

test('the keep-awake toggle reaches the settings row', async () => {
  await openSettings()
  const toggle = page.getByRole('checkbox', { name: 'Bilgisayarın uykuya geçmesini engelle' })
  const stored = () => sql('SELECT keep_awake_enabled FROM app_settings')
  const initial = stored()
  await until('the keep-awake state', async () => (await toggle.isChecked()) === (initial === '1'))
  const was = await toggle.isChecked()
  await toggle.setChecked(!was)
  await until('the flipped flag stored', () => stored() === (was ? '0' : '1'))
  await toggle.setChecked(was)
  await until('the flag stored back', () => stored() === (was ? '1' : '0'))
})

test('keep-awake and notifications wait for their stored values before they take a change', async () => {
  // Stored values that are not what the cards would show by default.
  const [awakeWas, modeWas] = program.sqlAll('SELECT keep_awake_enabled FROM app_settings', 'SELECT notification_mode FROM app_settings')
  await hub.must('set_keep_awake', { enabled: false })
  await hub.must('set_notification_prefs', { prefs: { mode: 'off' } })
  await page.evaluate(() => localStorage.setItem('test.holdReads', JSON.stringify(['get_keep_awake', 'get_notification_prefs'])))
  try {
    await page.goto('about:blank')
    await page.goto(`${program.bridge}/#/settings`)
    await page.getByRole('heading', { name: 'Ayarlar', level: 1 }).waitFor({ timeout: scaled(60000) })
    const awake = page.getByRole('region', { name: 'Bilgisayarın uykuya geçmesini engelle' })
    const notify = page.getByRole('region', { name: 'Bildirimler' })
    await until('the keep-awake read held', () => page.evaluate(() => window.__heldReads().includes('get_keep_awake')))
    // While the answer is on its way the card says so and offers nothing to click.
    assert.equal(await awake.getAttribute('aria-busy'), 'true')
    assert.equal(await awake.getByRole('checkbox').count(), 0)
    assert.equal(await notify.getByRole('radio').count(), 0)
    await browser.screenshot(page, 'settings-loading')
    await page.evaluate(() => window.__releaseRead('get_keep_awake'))
    const toggle = awake.getByRole('checkbox', { name: 'Bilgisayarın uykuya geçmesini engelle' })
    await toggle.waitFor()
    assert.equal(await toggle.isChecked(), false)
    await until('the notification read held', () => page.evaluate(() => window.__heldReads().includes('get_notification_prefs')))
    assert.equal(await notify.getAttribute('aria-busy'), 'true')
    assert.equal(await notify.getByRole('radio').count(), 0)
    await page.evaluate(() => window.__releaseRead('get_notification_prefs'))
    await notify.getByRole('radio', { name: 'Kapalı', exact: true }).waitFor()
    assert.equal(await notify.getByRole('radio', { name: 'Kapalı', exact: true }).isChecked(), true)
    // A change made now is the one that stays.
    await toggle.check()
    await until('the flag stored', () => sql('SELECT keep_awake_enabled FROM app_settings') === '1')
    assert.equal(await toggle.isChecked(), true)
  } finally {
    await page.evaluate(() => localStorage.removeItem('test.holdReads'))
    await hub.must('set_keep_awake', { enabled: awakeWas === '1' })
    await hub.must('set_notification_prefs', { prefs: { mode: modeWas } })
  }
})

test('web build: five cards; a mode needing permission asks the browser (denied, then granted)', async () => {
  const web = await browser.newPage()
  await signInOnWeb(web, program.web)
  await web.goto(`${program.web}/settings`)
  await web.getByRole('heading', { name: 'Ayarlar', level: 1 }).waitFor({ timeout: scaled(60000) })
  const mode = () => sql('SELECT notification_mode FROM app_settings')
  const start = mode()
  const radio = (name) => web.getByRole('radio', { name })
  const current = { always: 'Her zaman', when_closed: 'Uygulama kapalı veya simge durumundayken', off: 'Kapalı' }[start]
  await until('the stored mode shown', () => radio(current).isChecked())
  assert.deepEqual(await cardNames(web), ['Tema', 'Zuv Erişim Bilgileri', 'Bildirimler', 'Planlama ve Çizelge', 'Ders Saati Otomatik Düzeltmesi'])
  assert.equal(await web.getByRole('button', { name: 'Bilgileri Değiştir' }).count(), 0)
  await browser.screenshot(web, 'settings-web')
  await web.getByRole('region', { name: 'Ders Saati Otomatik Düzeltmesi' }).scrollIntoViewIfNeeded()
  await browser.screenshot(web, 'settings-web-forms')

  // Without the browser's permission nothing is stored and the mode stays.
  const wanted = start === 'always' ? 'when_closed' : 'always'
  const wantedLabel = wanted === 'always' ? 'Her zaman' : 'Uygulama kapalı veya simge durumundayken'
  await radio(wantedLabel).click()
  await toastShown(web, 'Bildirim izni reddedildi. Tarayıcının veya masaüstünün bildirim ayarlarından izin verebilirsiniz.')
  await until('the old mode shown again', () => radio(current).isChecked())
  assert.equal(mode(), start)
  await browser.screenshot(web, 'settings-web-permission-denied')

  await browser.context.grantPermissions(['notifications'], { origin: program.web })
  await radio(wantedLabel).click()
  await until('the mode stored', () => mode() === wanted)
  await web.close()
})

test('client mode: the hub\'s settings, the hub note and the client card with its address check', async () => {
  client = await startProgram({ dataFiles: { 'client.json': JSON.stringify({ mode: 'client', hub_url: program.web }) }, client: true })
  browser.attach(client)
  const cp = await browser.newPage()
  await cp.goto(`${client.bridge}/`)
  const answer = await cp.evaluate(
    (a) => window.__QUOREL_IPC__.invoke('local_user_login', a).catch((e) => ({ failed: e })),
    { username: 'mudur', password: 'Parola-123', remember: false, autoLogin: false },
  )
  assert.equal(answer?.failed, undefined, JSON.stringify(answer))
  await cp.goto('about:blank')
  await cp.goto(`${client.bridge}/#/settings`)
  await cp.getByRole('heading', { name: 'Ayarlar', level: 1 }).waitFor({ timeout: scaled(60000) })
  // The form shows the hub's row.
  const grid = sql('SELECT grid_minutes FROM app_settings')
  await until('the hub\'s grid', () => cp.getByRole('radio', { name: `${grid} dk` }).isChecked())
  assert.deepEqual(await cardNames(cp), [
    'Tema',
    'Kontrol sıklığı',
    'Zuv Erişim Bilgileri',
    'Bilgisayarın uykuya geçmesini engelle',
    'İstemci Bağlantısı',
    'Oturum açıldığında başlat',
    'Bildirimler',
    'Planlama ve Çizelge',
    'Ders Saati Otomatik Düzeltmesi',
  ])
  await cp.getByText('Bu ayar ANA BİLGİSAYARI uyanık tutar (hub-genelidir); bu bilgisayarın uyku ayarını etkilemez.').waitFor()
  const card = cp.getByRole('region', { name: 'İstemci Bağlantısı' })
  await card.getByText('Ana bilgisayara bağlı', { exact: true }).waitFor({ timeout: scaled(60000) })
  await card.getByText(/^Quorel \S+$/).waitFor()
  const address = card.getByRole('textbox', { name: 'Ana bilgisayar adresi' })
  assert.equal(await address.inputValue(), program.web)
  await browser.screenshot(cp, 'settings-client')

  const button = card.getByRole('button', { name: 'Sına ve Kaydet' })
  for (const [typed, text] of [
    ['ftp://127.0.0.1', 'Adres geçersiz. Örnek: 192.168.1.20 veya 192.168.1.20:8080'],
    ['http://127.0.0.1:1', 'Ana bilgisayara ulaşılamadı. Adresi ve ağı kontrol edin.'],
  ]) {
    await address.fill(typed)
    await button.click()
    await card.getByRole('alert').getByText(text).waitFor()
  }
  await browser.screenshot(cp, 'settings-client-error')
  // The notice stands two seconds of the page's clock: it is asserted as drawn, the address as stored.
  await watchDrawn(cp, 'client-notice', () => document.querySelector('section[aria-label="İstemci Bağlantısı"] [role="status"]')?.textContent)
  await address.fill(program.web.replace('http://', ''))
  await button.click()
  await until('the address shown as stored', async () => (await address.inputValue()) === program.web)
  assert.equal(JSON.parse(readFileSync(join(client.dataDir, 'client.json'), 'utf8')).hub_url, program.web)
  await until('the notice drawn', async () => (await drawn(cp, 'client-notice'))?.includes('Adres güncellendi.'))
  assert.equal(await card.getByRole('alert').count(), 0)
  await cp.close()
})
