// The display-screen pages against the real program and the loopback worker: creating a screen
// in the editor, its link and QR code naming the LAN server's port, the list's live statuses,
// code copy and renewal, saving an existing screen without retyping its password (a viewer with
// the old password still opens its snapshots), a configuration the program refuses, and leaving
// with unsaved changes.
import assert from 'node:assert/strict'
import { spawn } from 'node:child_process'
import { randomBytes } from 'node:crypto'
import { createInterface } from 'node:readline'
import { test } from 'node:test'
import { toastShown } from './lib/drawn.mjs'
import { browser, calls, hub, hubForFile, invoke, must, page, program } from './lib/fileHub.mjs'
import { recordCalls, until } from './lib/hub.mjs'
import { decodeQrImage } from './lib/qr.mjs'
import { scaled } from './lib/time.mjs'

const PEOPLE = [
  { uuid: 'p-1', full_name: 'Ayşe Kaya', individual_type: 1 },
  { uuid: 'e-1', full_name: 'Mehmet Demir', individual_type: 2 },
  { uuid: 'e-2', full_name: 'Selin Öztürk', individual_type: 2 },
]

let lanPort
let localIp

hubForFile(() => {
  // The worker fake checks the program's signatures with the same service key.
  const key = randomBytes(32).toString('hex')
  process.env.QUOREL_SERVICE_KEY = key
  return {
    fakes: ['worker'],
    people: PEOPLE,
    env: (f) => ({ QUOREL_WORKER_URL: f.worker.url, QUOREL_SERVICE_KEY: key }),
    initScripts: [recordCalls],
    user: { name: 'mudur', password: 'Parola-123' },
  }
}, async () => {
  // Leaving a page with unsaved changes for the next step: the browser's own warning says yes.
  page.on('dialog', (d) => (d.type() === 'beforeunload' ? d.accept() : d.dismiss()))
  await browser.context.grantPermissions(['clipboard-read', 'clipboard-write'], { origin: program.bridge })
  lanPort = Number(new URL(program.lan).port)
  localIp = (await must('get_network_info')).local_ip
  assert.equal((await invoke('sync_all_individuals'))?.failed, undefined)
})

const route = () => new URL(page.url()).hash
const screenRow = (id) => page.locator(`tbody tr[data-screen="${id}"]`)
const sqlRow = (q) => program.sql(q)

async function newScreen(name, password) {
  await page.goto('about:blank')
  await page.goto(`${program.bridge}/#/screens/yeni`)
  await page.getByRole('heading', { name: 'Yeni ekran' }).waitFor()
  await page.getByLabel('Ad *', { exact: true }).fill(name)
  await page.getByLabel('Şifre *', { exact: true }).fill(password)
}

/** Reads the viewer's lines until one satisfies `done`; ends the viewer. */
async function viewer(code, password, done) {
  const child = spawn(process.env.QUOREL_FAKE_BIN, ['viewer', '--url', `ws://127.0.0.1:${lanPort}/ws?code=${code}&role=consumer`, '--password', password])
  const seen = []
  const timer = setTimeout(() => child.kill('SIGTERM'), scaled(30000))
  try {
    for await (const line of createInterface({ input: child.stdout })) {
      const j = JSON.parse(line)
      seen.push(j)
      if (done(j)) return j
    }
    assert.fail(`the viewer ended: ${JSON.stringify(seen)}`)
  } finally {
    clearTimeout(timer)
    child.kill('SIGTERM')
  }
}

let localId
let localCode

test('a created screen lands on its address with the access dialog, whose QR is the LAN link', async () => {
  await newScreen('Giriş Ekranı', 'gizli-1')
  await browser.screenshot(page, 'editor-new')
  await page.getByRole('button', { name: 'Kaydet' }).click()
  const dialog = page.getByRole('dialog', { name: 'QR göster' })
  await dialog.waitFor()
  assert.match(route(), /^#\/screens\/\d+$/)
  localId = Number(route().split('/').pop())
  assert.equal(sqlRow(`SELECT name, kind, mode FROM screens WHERE id = ${localId}`), 'Giriş Ekranı\tlive_feed\tlocal')
  localCode = sqlRow(`SELECT access_code FROM screens WHERE id = ${localId}`)

  const link = await dialog.getByRole('textbox').inputValue()
  assert.equal(link, `http://${localIp}:${lanPort}/e/${localCode}`)
  assert.equal(await decodeQrImage(dialog.getByRole('img', { name: 'QR' }), 280), link)
  await browser.screenshot(page, 'qr-dialog')

  await dialog.getByRole('button', { name: 'Uygulama olarak nasıl yüklenir?' }).click()
  const install = page.getByRole('dialog', { name: 'Uygulama olarak yükle' })
  await install.getByText('iPhone / iPad (Safari)').waitFor()
  await browser.screenshot(page, 'install-dialog')
  await install.getByRole('button', { name: 'Kapat' }).click()
  await install.waitFor({ state: 'detached' })
  await dialog.getByRole('button', { name: 'Kapat' }).click()
  await dialog.waitFor({ state: 'detached' })
  // Leaving a just-created screen asks nothing.
  await page.getByRole('button', { name: 'Ekranlara dön' }).click()
  await page.getByRole('heading', { name: 'Ekranlar' }).waitFor()
})

test('the list shows live, waiting and disabled screens; copying a code stays on the list', async () => {
  const input = (name, mode, enabled) => ({
    name, kind: 'live_feed', mode, password: 'gizli-2', relay_url: null, role_filter: 'all', name_display: 'masked', enabled,
    config_json: '{}',
  })
  const server = await must('create_screen', { input: input('Servis Kapısı', 'server', true) })
  const off = await must('create_screen', { input: input('Kapalı Ekran', 'local', false) })
  await page.goto('about:blank')
  await page.goto(`${program.bridge}/#/screens`)
  await screenRow(localId).getByText('Çevrimiçi').waitFor({ timeout: scaled(30000) })
  await screenRow(server.id).getByText('…', { exact: true }).waitFor()
  await screenRow(off.id).getByText('Çevrimdışı').waitFor()
  assert.equal(await screenRow(server.id).getByRole('cell', { name: 'İnternet üzerinden' }).count(), 1)
  await browser.screenshot(page, 'list')

  await screenRow(server.id).getByRole('button', { name: 'Kodu kopyala' }).click()
  await toastShown(page, 'Kopyalandı')
  assert.equal(await page.evaluate(() => navigator.clipboard.readText()), server.access_code)
  assert.equal(route(), '#/screens')

  // The QR button opens the dialog for that row, not the editor.
  await screenRow(server.id).getByRole('button', { name: 'Erişim Bilgileri' }).click()
  const dialog = page.getByRole('dialog', { name: 'QR göster' })
  const worker = hub.fakes.worker.url
  await until('the server link', async () => (await dialog.getByRole('textbox').inputValue()) === `${worker}/e/${server.access_code}`)
  assert.equal(route(), '#/screens')
  await page.mouse.click(5, 5)
  await dialog.waitFor({ state: 'detached' })
})

test('renewing the code changes the link at once and is no unsaved change', async () => {
  await page.goto('about:blank')
  await page.goto(`${program.bridge}/#/screens/${localId}`)
  const address = page.locator('[data-link]')
  await until('the link', async () => (await address.textContent()).includes(localCode))
  await page.getByRole('button', { name: 'Yenile' }).click()
  const ask = page.getByRole('alertdialog', { name: 'Erişim kodu yenilensin mi?' })
  await ask.getByRole('button', { name: 'Yenile' }).click()
  localCode = await until('a new code', () => {
    const code = sqlRow(`SELECT access_code FROM screens WHERE id = ${localId}`)
    return code !== localCode && code
  })
  await until('the new link', async () => (await address.textContent()) === `http://${localIp}:${lanPort}/e/${localCode}`)
  assert.equal(await page.getByText('Kaydedilmemiş değişiklikler').count(), 0)
  await browser.screenshot(page, 'editor-live-feed')
})

test('an existing screen opens with an empty password, and saving without one keeps it', async () => {
  const salt = sqlRow(`SELECT hex(kdf_salt) FROM screens WHERE id = ${localId}`)
  const password = page.getByLabel('Şifre *', { exact: true })
  assert.equal(await password.inputValue(), '')
  const name = page.getByLabel('Ad *', { exact: true })
  await name.fill('Giriş Ekranı 2')
  await page.getByText('Kaydedilmemiş değişiklikler').waitFor()
  await page.getByRole('button', { name: 'Kaydet' }).click()
  await until('the saved name', () => sqlRow(`SELECT name FROM screens WHERE id = ${localId}`) === 'Giriş Ekranı 2')
  await page.getByText('Kaydedilmemiş değişiklikler').waitFor({ state: 'detached' })
  assert.equal(sqlRow(`SELECT hex(kdf_salt) FROM screens WHERE id = ${localId}`), salt)
  const update = (await calls('update_screen')).at(-1)
  assert.equal(update.args.input.password, '')
  const snap = await viewer(localCode, 'gizli-1', (j) => j.t === 'snapshot')
  assert.equal(typeof snap.opened, 'object')
  assert.notEqual(snap.opened, null)

  // Saving again without a change sends nothing.
  await page.getByRole('button', { name: 'Kaydet' }).click()
  await toastShown(page, 'Kaydedilecek bir değişiklik yok.')
  assert.equal((await calls('update_screen')).length, 1)
})

test('a configuration the program refuses shows its text; leaving with changes asks', async () => {
  await until('the educators', async () => (await invoke('list_educators'))?.length >= 2)
  await newScreen('Mehmet Bey', 'gizli-3')
  await page.getByLabel('Tür', { exact: true }).selectOption({ label: 'Eğitimci Seans Takibi' })
  const picker = page.getByLabel('Eğitimci *', { exact: true })
  await picker.fill('mehmet')
  await page.getByRole('option', { name: 'Mehmet Demir' }).click()
  assert.equal(await picker.inputValue(), 'Mehmet Demir')
  await until('the list closed', async () => (await page.getByRole('listbox').count()) === 0)
  assert.equal(await picker.inputValue(), 'Mehmet Demir')
  await browser.screenshot(page, 'editor-educator-session')

  // The educator is gone by the time the screen is saved: the program's check refuses it.
  program.sql("UPDATE individuals SET deleted_at = '2026-01-01T00:00:00+03:00' WHERE uuid = 'e-1'")
  await page.getByRole('button', { name: 'Kaydet' }).click()
  await page.getByText('Seçilen eğitimci sistemde bulunamadı').waitFor()
  assert.equal((await calls('create_screen')).length, 1)
  assert.equal(route(), '#/screens/yeni')

  await page.getByRole('button', { name: 'Ekranlara dön' }).click()
  const ask = page.getByRole('alertdialog', { name: 'Kaydedilmemiş değişiklikler var. Yine de kapatılsın mı?' })
  await ask.getByRole('button', { name: 'İptal' }).click()
  await ask.waitFor({ state: 'detached' })
  assert.equal(route(), '#/screens/yeni')
  await page.getByRole('button', { name: 'Ekranlara dön' }).click()
  await ask.getByRole('button', { name: 'Onayla' }).click()
  await page.getByRole('heading', { name: 'Ekranlar' }).waitFor()
  assert.equal(route(), '#/screens')
})

test('the other kinds of the editor', async () => {
  for (const [label, shown, shot] of [
    ['Bekleyen Giriş/Çıkışlar', 'Çıkış ek bekleme süresi (dk)', 'editor-pending'],
    ['Günlük Kişi Listesi', 'Süre gösterimi', 'editor-daily-attendance'],
    ['Servis Programı', 'Bu ekranın servisleri', 'editor-service-tracking'],
    ['Planlama Kontrol', 'Beklenen giriş penceresi (dk)', 'editor-plan-control'],
  ]) {
    await newScreen('Örnek', 'x')
    await page.getByLabel('Tür', { exact: true }).selectOption({ label })
    await page.getByText(shown, { exact: true }).waitFor()
    await browser.screenshot(page, shot)
  }
  // A service screen takes the driver's audience: internet mode and plain names.
  await newScreen('Servis', 'x')
  await page.getByLabel('Tür', { exact: true }).selectOption({ label: 'Servis Programı' })
  await page.getByText('Bu ekran mobil internetle de açılabilir.').waitFor()
  assert.equal(await page.getByRole('button', { name: 'İnternet üzerinden' }).getAttribute('aria-pressed'), 'true')

  // The plan-control appearance editor and its preview follow each other.
  await page.getByLabel('Tür', { exact: true }).selectOption({ label: 'Planlama Kontrol' })
  await page.getByText('Gelişmiş: Görünüm, yazılar ve seslendirme').click()
  await page.getByText('Canlı önizleme').click()
  const heading = page.getByRole('textbox', { name: 'Ekran başlığı', exact: true })
  await heading.fill('Kapı Kontrol')
  await page.locator('[data-preview-heading]').getByText('Kapı Kontrol').waitFor()
  await page.locator('[data-section="no_plan"]').getByRole('button', { name: 'Gizle' }).click()
  await until('the no-plan section hidden', async () => (await page.locator('[data-preview-section="no_plan"]').count()) === 0)
  await browser.screenshot(page, 'editor-plan-control-appearance')
  await page.getByRole('button', { name: 'Ekranlara dön' }).click()
  await page.getByRole('alertdialog').getByRole('button', { name: 'Onayla' }).click()
  await page.getByRole('heading', { name: 'Ekranlar' }).waitFor()
})
