// The management-system connection from the plan view against the real program and the provider
// stand-ins: Lila (lila-v4), Yo-Peck (tds), eÇop over MySQL (a scratch MariaDB); the WEÇOS
// sign-in in the LAN build; the scheduled jobs.
import assert from 'node:assert/strict'
import { test } from 'node:test'
import { toastShown } from './lib/drawn.mjs'
import { browser, calls, fakes, hub, hubForFile, must, page, program } from './lib/fileHub.mjs'
import { recordCalls, syncPeople, until } from './lib/hub.mjs'
import { signInOnWeb } from './lib/web.mjs'

const DAY = '2025-01-30'
const USER = { name: 'mudur', password: 'Parola-123' }
const TITLE = 'Lila / EÇOP / Yo-Peck Entegrasyonu'

async function openPlan(p = page, base = `${program.bridge}/#`) {
  await p.goto('about:blank')
  await p.goto(`${base}/plan?day=${DAY}`)
  await p.locator('[data-view="plan"]').waitFor()
}
async function openDialog(p = page) {
  await p.getByRole('button', { name: 'Daha fazla' }).click()
  await p.getByRole('menuitem', { name: 'Lila/EÇOP/Yo-Peck Entegrasyonu' }).click()
  const dialog = p.getByRole('dialog', { name: TITLE })
  await p.locator('[data-dialog="integration"][data-loading="false"]').waitFor()
  return dialog
}
const sql = (q) => program.sql(q).trim()

// The Lila fixture's lesson of 2025-01-29 (09:00, "1. Ders"): its educator and student are Zuv
// people here, with readings that start the lesson late.
const SAAT_DAY = '2025-01-29'
const PEOPLE = [
  { uuid: 'z-egitmen', full_name: 'Eğitmen K1', individual_type: 2 },
  { uuid: 'z-ayse', full_name: 'Ayşe Işık', individual_type: 1 },
]
// The day is older than the Zuv server's read window, so its readings are written as stored ones.
const READINGS = [
  ['r1', 'z-egitmen', 'entry', '08:50'],
  ['r2', 'z-ayse', 'entry', '09:12'],
  ['r3', 'z-ayse', 'exit', '10:05'],
  ['r4', 'z-egitmen', 'exit', '10:30'],
]

hubForFile({ fakes: ['lila-v4', 'tds', 'mariadb'], people: PEOPLE, initScripts: [recordCalls], user: USER }, async () => {
  await syncPeople(hub, PEOPLE.length)
})

test('connecting Lila stores the sign-in, connects it and the plan view offers the import', async () => {
  const lila = fakes['lila-v4']
  await openPlan()
  assert.equal(await page.getByRole('button', { name: "Lila'dan Kopyala" }).count(), 0)
  const dialog = await openDialog()
  assert.equal(await dialog.getByLabel('Program').inputValue(), 'lila')
  await dialog.getByLabel('Lila adresi').fill(lila.url)
  await dialog.getByLabel('Kullanıcı adı').fill(lila.username)
  await dialog.getByLabel('Şifre').fill('yanlış')
  await dialog.getByRole('button', { name: 'Test et' }).click()
  await dialog.getByText('✗ Bağlanılamadı').waitFor()
  await dialog.getByRole('button', { name: 'Kaydet' }).click()
  await dialog.getByText("Bağlantı sağlanamadı: adres/kullanıcı/şifre hatalı veya Lila'ya ulaşılamadı.").waitFor()
  assert.equal(sql("SELECT count(*) FROM provider_credentials WHERE provider='lila'"), '0')

  await dialog.getByLabel('Şifre').fill(lila.password)
  await dialog.getByRole('button', { name: 'Test et' }).click()
  await dialog.getByText('✓ Bağlantı başarılı').waitFor()
  await browser.screenshot(page, 'dialog-lila')
  await dialog.getByRole('button', { name: 'Kaydet' }).click()
  await toastShown(page, 'Entegrasyon kaydedildi.', { exact: true })
  await dialog.waitFor({ state: 'detached' })
  // The view re-read the provider on "changed": the import button is there without a reload.
  await page.getByRole('button', { name: "Lila'dan Kopyala" }).waitFor()
  await page.getByRole('button', { name: 'Lila saatlerini güncelle' }).waitFor()
  const [stored, provider] = program.sqlAll("SELECT server_url, username FROM provider_credentials WHERE provider='lila'", 'SELECT external_provider FROM app_settings')
  assert.equal(stored, `${lila.url}\t${lila.username}`)
  assert.equal(provider, 'lila')
})

test('a stored Yo-Peck sign-in without a user opens with Windows authentication; the search takes the first database', async () => {
  // Stored as an integrated login would be: no user name (no Kerberos here to test one for real).
  sql("INSERT INTO provider_credentials (provider, server_url, username, password_cipher, password_nonce) VALUES ('yopeck', '10.0.0.9:1433/Rhdata1', '', x'00', x'00')")
  await openPlan()
  const dialog = await openDialog()
  await dialog.getByLabel('Program').selectOption('yopeck')
  assert.equal(await dialog.getByLabel('Sunucu IP').inputValue(), '10.0.0.9')
  assert.equal(await dialog.getByLabel('Port').inputValue(), '1433')
  assert.equal(await dialog.getByLabel('Veritabanı adı').inputValue(), 'Rhdata1')
  assert.equal(await dialog.getByLabel('Windows kimlik doğrulaması').isChecked(), true)
  assert.equal(await dialog.getByLabel('Kullanıcı adı').isDisabled(), true)
  assert.equal(await dialog.getByLabel('Şifre').isDisabled(), true)
  // Saved but not the connected one: the switch is offered.
  await dialog.getByRole('button', { name: 'Bu programa geç' }).waitFor()
  await browser.screenshot(page, 'dialog-yopeck-windows')

  const tds = fakes.tds
  await dialog.getByLabel('Windows kimlik doğrulaması').uncheck()
  await dialog.getByLabel('Sunucu IP').fill(tds.host)
  await dialog.getByLabel('Port').fill(String(tds.port))
  await dialog.getByLabel('Kullanıcı adı').fill(tds.username)
  await dialog.getByLabel('Şifre').fill(tds.password)
  await dialog.getByLabel('Veritabanı adı').fill('')
  await dialog.getByRole('button', { name: 'Otomatik bul' }).click()
  await dialog.getByText('Birden fazla uygun veritabanı bulundu: YOPECK, YOPECK_2023. İlki seçildi.').waitFor()
  assert.equal(await dialog.getByLabel('Veritabanı adı').inputValue(), 'YOPECK')
  const [sent] = await calls('yopeck_discover_database')
  assert.deepEqual(sent.args, { serverUrl: `${tds.host}:${tds.port}`, username: tds.username, password: tds.password })
  await browser.screenshot(page, 'dialog-yopeck-search')
  await dialog.getByRole('button', { name: 'İptal' }).click()
  await dialog.waitFor({ state: 'detached' })
})

test('eÇop on the web has no test row; on MySQL a re-save with the password left empty keeps the stored one', async () => {
  await openPlan()
  let dialog = await openDialog()
  await dialog.getByLabel('Program').selectOption('ecop')
  await dialog.getByRole('button', { name: 'Web (WEÇOS)' }).click()
  await dialog.getByText('Web modunda WEÇOS üzerinden giriş yapmanız gerekir.', { exact: false }).waitFor()
  await dialog.getByText('Giriş yapılmadı').waitFor()
  assert.equal(await dialog.getByRole('button', { name: 'Test et' }).count(), 0)
  assert.equal(await dialog.getByRole('button', { name: 'WEÇOS Giriş' }).isEnabled(), true)
  await browser.screenshot(page, 'dialog-ecop-web')

  await dialog.getByRole('button', { name: 'Yerel (MySQL)' }).click()
  await dialog.getByRole('button', { name: 'Test et' }).waitFor()
  assert.equal(sql('SELECT ecop_transport FROM app_settings'), 'mysql')
  // A fresh data folder: no password in the field.
  assert.equal(await dialog.getByLabel('Şifre').inputValue(), '')
  const db = fakes.mariadb
  await dialog.getByLabel('IP / sunucu').fill(db.host)
  await dialog.getByLabel('Port').fill(String(db.port))
  await dialog.getByLabel('Kullanıcı', { exact: true }).fill(db.username)
  await dialog.getByLabel('Şifre').fill(db.password)
  await dialog.getByLabel('Veritabanı').fill('ecop')
  await browser.screenshot(page, 'dialog-ecop-mysql')
  await dialog.getByRole('button', { name: 'Kaydet' }).click()
  await toastShown(page, 'Entegrasyon kaydedildi.', { exact: true })
  await dialog.waitFor({ state: 'detached' })
  assert.equal(sql('SELECT external_provider FROM app_settings'), 'ecop')

  dialog = await openDialog()
  assert.equal(await dialog.getByLabel('Program').inputValue(), 'ecop')
  const password = dialog.getByLabel('Şifre')
  assert.equal(await password.inputValue(), '')
  assert.equal(await password.getAttribute('placeholder'), 'Boş bırakırsan kayıtlı şifre kullanılır')
  assert.equal(await dialog.getByLabel('Port').inputValue(), String(db.port))
  await dialog.getByLabel('Port').fill('3541')
  await dialog.getByLabel('Port').fill(String(db.port))
  await browser.screenshot(page, 'dialog-ecop-saved')
  await dialog.getByRole('button', { name: 'Kaydet' }).click()
  await toastShown(page, 'Entegrasyon kaydedildi.', { exact: true })
  const saves = await calls('save_provider_credentials')
  assert.equal(saves.at(-1).args.password, '')
  // The stored password is still the working one.
  await must('test_provider_connection', { provider: 'ecop', serverUrl: `${db.host}:${db.port}/ecop`, username: db.username, password: '' })
})

test('in the LAN build the WEÇOS sign-in is disabled with its warning', async () => {
  const lan = await browser.newPage()
  try {
    await signInOnWeb(lan, program.web, { username: USER.name, password: USER.password })
    await openPlan(lan, program.web)
    const dialog = await openDialog(lan)
    await dialog.getByLabel('Program').selectOption('ecop')
    await dialog.getByRole('button', { name: 'Web (WEÇOS)' }).click()
    await dialog.getByText('WEÇOS girişi yalnızca masaüstü uygulamasından yapılabilir.').waitFor()
    assert.equal(await dialog.getByRole('button', { name: 'WEÇOS Giriş' }).isDisabled(), true)
    await browser.screenshot(lan, 'dialog-ecop-lan')
    await dialog.getByRole('button', { name: 'Yerel (MySQL)' }).click()
    await dialog.getByRole('button', { name: 'İptal' }).click()
  } finally {
    await lan.close()
  }
})

test('triggers are added sorted, refused when repeated and capped at six; the saved job is stored', async () => {
  await openPlan()
  await page.getByRole('button', { name: 'Daha fazla' }).click()
  await page.getByRole('menuitem', { name: "Otomatik EÇOP'tan Kopyala" }).click()
  const dialog = page.getByRole('dialog', { name: 'Otomatik çalıştırma' })
  await dialog.getByRole('button', { name: 'Tetikleme ekle' }).waitFor()
  const newTime = dialog.getByLabel('Yeni tetikleme saati')
  assert.equal(await newTime.inputValue(), '08:00')
  await dialog.getByRole('tab', { name: 'Saatler' }).click()
  assert.equal(await newTime.inputValue(), '18:00')
  await dialog.getByText('Seçtiğiniz saatlerde ders saatleri dış programa kendiliğinden yazılır.', { exact: false }).waitFor()
  await browser.screenshot(page, 'auto-run-saat')
  await dialog.getByRole('tab', { name: 'İçe aktarma' }).click()
  assert.equal(await newTime.inputValue(), '08:00')

  const add = async (time) => {
    await newTime.fill(time)
    await dialog.getByRole('button', { name: 'Tetikleme ekle' }).click()
  }
  const times = () => dialog.getByTestId('trigger-row').locator('input').evaluateAll((els) => els.map((e) => e.value))
  await add('12:30')
  await add('9:05')
  assert.deepEqual(await times(), ['09:05', '12:30'])
  await add('09:05')
  await dialog.getByText('Bu saat zaten var.').waitFor()
  await add('24:00')
  await dialog.getByText('Geçersiz saat.').waitFor()
  // Moving a time onto another keeps the old one.
  await dialog.getByLabel('Saat 2').fill('09:05')
  await dialog.getByLabel('Saat 2').press('Tab')
  await dialog.getByText('Bu saat zaten var.').waitFor()
  assert.deepEqual(await times(), ['09:05', '12:30'])
  for (const t of ['06:00', '07:00', '18:00', '20:00']) await add(t)
  assert.equal((await times()).length, 6)
  assert.equal(await dialog.getByRole('button', { name: 'Tetikleme ekle' }).isDisabled(), true)
  await dialog.getByLabel('Kapsam 1').selectOption('2')
  await dialog.getByLabel('Otomatik çalıştır').check()
  await dialog.getByRole('button', { name: 'Cmt' }).click()
  await browser.screenshot(page, 'auto-run-import')
  await dialog.getByRole('button', { name: 'Kaydet' }).click()
  await toastShown(page, 'Otomatik çalıştırma ayarları kaydedildi', { exact: true })
  const row = sql("SELECT job, enabled, triggers, weekdays FROM auto_sync_jobs WHERE job='import'").split('\t')
  assert.deepEqual(row.slice(0, 2), ['import', '1'])
  assert.deepEqual(
    JSON.parse(row[2]).map((t) => [t.time, t.span_days]),
    [
      ['06:00', 2],
      ['07:00', 0],
      ['09:05', 0],
      ['12:30', 0],
      ['18:00', 0],
      ['20:00', 0],
    ],
  )
  assert.equal(Number(row[3]) & (1 << 5), 0)
  // The menu shows the job switched on once the view reloaded the jobs.
  await dialog.getByRole('button', { name: 'Kapat' }).click()
  await page.getByRole('button', { name: 'Daha fazla' }).click()
  await page.getByRole('menuitem', { name: /Otomatik EÇOP'tan Kopyala/ }).getByText('Açık').waitFor()
})

test('a lesson-hour write that the provider refuses keeps the dialog open with each row\'s result', async () => {
  await must('set_external_provider', { provider: 'lila' })
  program.sqlAll(
    ...READINGS.map(([id, person, type, hhmm]) => {
      const t = `${SAAT_DAY}T${hhmm}:00+03:00`
      return `INSERT INTO activities (uuid, individual_uuid, activity_type, activity_time, server_created_at, server_updated_at) VALUES ('${id}', '${person}', '${type}', '${t}', '${t}', '${t}')`
    }),
  )
  await until('the readings of the day', async () => (await hub.invoke('get_day_individual_bounds', { date: SAAT_DAY }))?.length === 2)
  const day = await must('import_fetch_day', { provider: 'lila', date: SAAT_DAY })
  const target = { educator: 'z-egitmen', student: 'z-ayse' }
  await must('import_save_person_links', {
    provider: 'lila',
    decisions: day.people.map((p) => ({ kind: p.key.kind, external_id: p.key.external_id, zuv_uuid: target[p.key.kind], ignored: false })),
  })
  const [lesson] = day.lessons
  await must('import_apply_plan', {
    provider: 'lila',
    externalPlanId: lesson.external_id,
    startAt: `${SAAT_DAY}T${lesson.start}:00+03:00`,
    endAt: `${SAAT_DAY}T${lesson.end}:00+03:00`,
    educatorZuvUuid: 'z-egitmen',
    studentZuvUuids: ['z-ayse'],
    dedup: false,
    forceUpdate: false,
  })
  await must('compute_actual_plans_for_date', { date: SAAT_DAY })

  await page.goto('about:blank')
  await page.goto(`${program.bridge}/#/plan?day=${SAAT_DAY}`)
  // The lesson's place at Lila is gone by the time the first write arrives (as if it was edited
  // there meanwhile): the page's write carries a reference the provider no longer has.
  await page.evaluate(() => {
    const ipc = window.__QUOREL_IPC__
    window.__QUOREL_IPC__ = {
      ...ipc,
      invoke(command, args) {
        if (command === 'lila_saat_apply' && !window.__wroteOnce) {
          window.__wroteOnce = true
          args = { items: args.items.map((i) => ({ ...i, save_ref: String(i.save_ref).replace(/\|\d+\|/, '|999|') })) }
        }
        return ipc.invoke(command, args)
      },
    }
  })
  await page.getByRole('button', { name: 'Lila saatlerini güncelle' }).click()
  const dialog = page.getByRole('dialog', { name: 'Lila Ders Saatlerini Güncelle' })
  const summary = dialog.getByTestId('saat-summary')
  await summary.waitFor()
  assert.equal(await summary.innerText(), '1 güncellenecek · 0 aynı · 0 kayıt yok · 0 tam katılım yok · 0 kilitli · 0 eşleşmedi')
  const choice = dialog.getByRole('checkbox', { name: /Ayşe Işık/ })
  assert.equal(await choice.isChecked(), true)
  await dialog.getByText('09:12').waitFor()
  await browser.screenshot(page, 'saat-preview')

  await dialog.getByRole('button', { name: 'Düzelt' }).click()
  await toastShown(page, '0/1 güncellendi · 1 başarısız', { exact: true })
  const refused = dialog.getByRole('cell', { name: /✗/ })
  await refused.waitFor()
  assert.ok((await refused.innerText()).length > 2, 'the row says why')
  await browser.screenshot(page, 'saat-results')

  // Tried again as previewed: written, and the dialog closes.
  await dialog.getByRole('button', { name: 'Düzelt' }).click()
  await toastShown(page, '1/1 kayıt güncellendi', { exact: true })
  await dialog.waitFor({ state: 'detached' })
  await page.getByRole('button', { name: 'Lila saatlerini güncelle' }).click()
  await summary.waitFor()
  assert.equal(await summary.innerText(), '0 güncellenecek · 1 aynı · 0 kayıt yok · 0 tam katılım yok · 0 kilitli · 0 eşleşmedi')
  assert.equal(await dialog.getByRole('button', { name: 'Düzelt' }).isDisabled(), true)
})
