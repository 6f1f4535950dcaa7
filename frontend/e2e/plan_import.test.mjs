// Copying lessons from Lila (the lila-v4 stand-in) against the real program: a day with matching,
// local people, an identity number that is taken and a lesson gone at the provider; a range with a
// lesson whose time changed at the provider and then conflicts.
import assert from 'node:assert/strict'
import { test } from 'node:test'
import { toastShown } from './lib/drawn.mjs'
import { browser, hub, hubForFile, invoke, must, page, program } from './lib/fileHub.mjs'
import { importedGoneLesson, localPlanPerson, manualPlan, recordCalls, zuvAt } from './lib/hub.mjs'

const DAY = '2025-01-30'
const at = zuvAt
const sql = (q) => program.sql(q).trim()
const people = {}

async function localPerson(name, tc, type) {
  people[name] = await localPlanPerson(must, name, tc, type)
}
async function openImport(day) {
  await page.goto('about:blank')
  await page.goto(`${program.bridge}/#/plan/ice-aktar?to=${day}`)
  await page.locator('[data-view="plan-import"][data-step="scope"]').waitFor()
}
const uuidOf = async (name) => (await invoke('list_individuals')).find((p) => p.full_name_plain === name)?.uuid

hubForFile({ fakes: ['lila-v4'], initScripts: [recordCalls], user: { name: 'mudur', password: 'Parola-123' } }, async () => {
  const lila = hub.fakes['lila-v4']
  await must('set_planning_config', { workingHoursStart: '08:00', workingHoursEnd: '20:00', workingWeekdays: 127, gridMinutes: 30 })
  await must('save_provider_credentials', { provider: 'lila', serverUrl: lila.url, username: lila.username, password: lila.password })
  await must('set_external_provider', { provider: 'lila' })
  // The provider's educators and one student are ours already; "Öğrenci K3"'s identity number
  // belongs to a person of another name; "Ayşe Işık" is nobody here.
  await localPerson('Eğitmen K1', '10000002001', 2)
  await localPerson('Eğitmen K2', '10000002002', 2)
  await localPerson('Öğrenci K2', '10000001002', 1)
  await localPerson('Başka Ad', '10000001003', 1)
  // A lesson imported earlier that Lila no longer has on the day.
  await importedGoneLesson(must, DAY, people['Eğitmen K1'], people['Öğrenci K2'])
})

test('a day: opens an unmatched person locally, links a taken identity number, asks before removing the gone lesson', async () => {
  await openImport(DAY)
  await page.getByRole('heading', { name: 'Ne kopyalansın?' }).waitFor()
  await browser.screenshot(page, 'scope')
  await page.getByRole('button', { name: 'Başlat' }).click()
  await page.locator('[data-step="resolve"]').first().waitFor()
  const row = (name) => page.getByRole('listitem').filter({ hasText: name })
  // Nobody matches Ayşe Işık: opening her locally is ticked already.
  assert.equal(await row('Ayşe Işık').getByLabel('Yeni kişi oluştur').isChecked(), true)
  // Öğrenci K3 was matched by the identity number; asking for a new person instead ends at the
  // person who holds that number.
  await page.getByText('Otomatik eşleşenler (3)').click()
  assert.equal(await row('Öğrenci K3').getByLabel('Yeni kişi oluştur').isChecked(), false)
  await row('Öğrenci K3').getByLabel('Yeni kişi oluştur').check()
  await browser.screenshot(page, 'resolve')
  await page.getByRole('button', { name: 'Devam' }).click()
  await toastShown(page, '1 kişi yerel olarak oluşturuldu', { exact: true })
  await toastShown(page, "1 kişi, TC'siyle kayıtlı mevcut kişiye bağlandı", { exact: true })

  await page.locator('[data-view="plan-import"][data-step="select"]').waitFor()
  await page.getByText('Kaynakta silinenleri kaldır (1)').waitFor()
  await browser.screenshot(page, 'select')
  const ayse = await uuidOf('Ayşe Işık')
  assert.ok(ayse, 'Ayşe Işık opened as a local person')
  assert.equal(sql(`SELECT external_kind, ignored FROM external_person_links WHERE zuv_uuid='${people['Başka Ad']}'`), 'student\t0')

  await page.getByRole('button', { name: 'İçe aktar' }).click()
  const question = page.getByRole('alertdialog', { name: 'Dersleri kaldır' })
  await question.getByText("1 ders Quorel'dan kalıcı olarak silinecek. Devam edilsin mi?").waitFor()
  await browser.screenshot(page, 'remove-question')
  await question.getByRole('button', { name: 'Kaldır' }).click()
  await toastShown(page, '2 ders içe aktarıldı, 1 ders kaldırıldı', { exact: true })
  await page.locator(`[data-view="plan"][data-date="${DAY}"]`).waitFor()

  const [plans, removed, links] = program.sqlAll(
    `SELECT substr(start_at, 12, 5), educator_zuv_uuid FROM plans WHERE start_at LIKE '${DAY}%' ORDER BY start_at`,
    "SELECT COUNT(*) FROM external_plan_links WHERE external_plan_id='silinen-ders'",
    "SELECT COUNT(*) FROM external_plan_links WHERE provider='lila'",
  )
  assert.deepEqual(plans.split('\n'), [`09:00\t${people['Eğitmen K2']}`, `11:00\t${people['Eğitmen K1']}`])
  assert.equal(removed, '0')
  assert.equal(links, '2')
})

test('a range: a changed time asks, an update that conflicts asks again without updating, and stopping keeps the counts', async () => {
  const fetched = await must('import_fetch_range', { provider: 'lila', start: '2025-02-02', end: '2025-02-03' })
  const moved = fetched.lessons.find((l) => l.date === '2025-02-03')
  assert.ok(moved)
  const before = fetched.lessons.slice(0, fetched.lessons.indexOf(moved)).length
  // Copied earlier at 10:00; Lila has it at 09:00 now, where the educator already teaches.
  await must('import_apply_plan', {
    provider: 'lila',
    externalPlanId: moved.external_id,
    startAt: at('2025-02-03', '10:00'),
    endAt: at('2025-02-03', '10:40'),
    educatorZuvUuid: people['Eğitmen K1'],
    studentZuvUuids: [people['Öğrenci K2']],
    dedup: false,
    forceUpdate: false,
  })
  await manualPlan(must, '2025-02-03', '09:00', people['Eğitmen K1'], [await uuidOf('Ayşe Işık')])

  await openImport('2025-02-03')
  await page.getByRole('button', { name: 'Tarih aralığı' }).click()
  await page.getByRole('button', { name: 'Bitiş' }).click()
  await page.getByRole('button', { name: '1', exact: true }).click()
  await page.getByText('Bitiş, başlangıçtan önce olamaz.').waitFor()
  assert.equal(await page.getByRole('button', { name: 'Başlat' }).isDisabled(), true)
  await page.getByRole('button', { name: 'Bitiş' }).click()
  await page.getByRole('button', { name: '3', exact: true }).click()
  await page.getByRole('button', { name: 'Başlangıç' }).click()
  await page.getByRole('button', { name: '2', exact: true }).click()
  await browser.screenshot(page, 'scope-range')
  await page.getByRole('button', { name: 'Başlat' }).click()

  const changed = page.getByRole('alertdialog', { name: 'Saat değişmiş' })
  await changed.getByText("Bu ders daha önce kopyalanmış ama Lila'daki saati değişmiş.", { exact: false }).waitFor()
  await changed.getByText('2025-02-03 09:00 — Eğitmen K1').waitFor()
  await browser.screenshot(page, 'prompt-time-changed')
  await changed.getByRole('button', { name: 'Güncelle' }).click()
  const conflict = page.getByRole('alertdialog', { name: 'Çakışma' })
  await conflict.waitFor()
  assert.equal(await conflict.getByRole('button', { name: 'Güncelle' }).count(), 0)
  await conflict.getByRole('button', { name: 'Atla' }).waitFor()
  await browser.screenshot(page, 'prompt-conflict')
  await conflict.getByRole('button', { name: 'Durdur' }).click()

  await page.getByRole('heading', { name: 'İçe aktarma özeti' }).waitFor()
  const lines = await page.getByTestId('import-summary').locator('p').allInnerTexts()
  assert.deepEqual(lines, before > 0 ? [`${before} ders kopyalandı`] : [])
  await browser.screenshot(page, 'summary')
  // The stopped lesson kept its old time.
  assert.equal(sql(`SELECT substr(p.start_at, 12, 5) FROM plans p JOIN external_plan_links l ON l.zuv_plan_id = p.id WHERE l.external_plan_id='${moved.external_id}'`), '10:00')
})
