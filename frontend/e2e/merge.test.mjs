// Person merges against the real program: a candidate the program finds after a drawer edit opens
// the automatic prompt on that pair, the merge keeps the Zuv record and moves the references; a
// stored pair of two Zuv records is blocked without a preview.
import assert from 'node:assert/strict'
import { test } from 'node:test'
import { toastShown } from './lib/drawn.mjs'
import { browser, calls, hub, hubForFile, invoke, page, program } from './lib/fileHub.mjs'
import { istanbulDay, manualPlan, recordCalls, syncPeople, until } from './lib/hub.mjs'
import { scaled, testNow } from './lib/time.mjs'

const PEOPLE = [
  { uuid: 'z-ali', full_name: 'A*** Y***', identity_number: '4*********6', individual_type: 1 },
  { uuid: 'z-veli', full_name: 'V*** K***', identity_number: '7*********8', individual_type: 1 },
  { uuid: 'z-zeki', full_name: 'Z*** T***', identity_number: '9*********1', individual_type: 1 },
  { uuid: 'z-hoca', full_name: 'H*** E***', identity_number: '2*********3', individual_type: 2 },
]
const LOCAL_TC = '44455566677'

let local

hubForFile({ people: PEOPLE, initScripts: [recordCalls], user: { name: 'mudur', password: 'Parola-123' } }, async () => {
  await syncPeople(hub, PEOPLE.length)
  local = await invoke('create_local_person', {
    input: { full_name_plain: 'Ali Yılmaz', identity_number_plain: LOCAL_TC, individual_type: 1, show_in_planning: true, visible_weekdays: 127, phone: null },
  })
  assert.equal(local?.failed, undefined, JSON.stringify(local))
  await manualPlan(hub.must, istanbulDay(testNow() + 86400e3), '11:00', 'z-hoca', [local.uuid])
})

async function openPeople() {
  await page.goto('about:blank')
  await page.goto(`${program.bridge}/#/people`)
  await page.getByRole('heading', { name: 'Kişiler' }).waitFor({ timeout: scaled(60000) })
}
const row = (text) => page.locator('tbody tr[data-person]', { hasText: text })

test('a plain TC typed for a Zuv person opens the prompt on that pair; the merge keeps the Zuv record', async () => {
  await openPeople()
  await row('A*** Y***').click()
  const d = page.getByRole('dialog', { name: 'Kişi Detayı' })
  await d.getByLabel('TC', { exact: true }).fill(LOCAL_TC)
  await d.getByRole('button', { name: 'Kaydet' }).click()
  await d.waitFor({ state: 'detached' })

  const dialog = page.getByRole('dialog', { name: 'Kişi birleştirme adayları' })
  await dialog.getByTestId('merge-source').getByText('Ali Yılmaz').waitFor({ timeout: scaled(60000) })
  await dialog.getByTestId('merge-target').getByText('Zuv hedefi').waitFor()
  await dialog.getByText('Aynı TC').waitFor()
  await dialog.getByTestId('merge-references').getByText('Öğrenci planı').waitFor()
  // The comparison shows the TC masked on both sides.
  assert.equal(await dialog.getByRole('button', { name: 'Son TC: Birleştirilecek — Bu değeri kullan' }).textContent().then((t) => t.trim()), '4*********7')
  await browser.screenshot(page, 'merge-dialog-preview')

  await dialog.getByRole('button', { name: 'Onayla ve birleştir' }).click()
  await toastShown(page, 'Kişiler birleştirildi')
  // The merge is one transaction: each round reads its mark, then the plans' students, in one run.
  const [, fromLocal, toZuv] = await until('the merge in the database', async () => {
    const rows = program.sqlAll(
      `SELECT merged_into_uuid FROM individuals WHERE uuid='${local.uuid}'`,
      `SELECT count(*) FROM plan_students WHERE student_zuv_uuid='${local.uuid}'`,
      "SELECT count(*) FROM plan_students WHERE student_zuv_uuid='z-ali'",
    )
    return rows[0] === 'z-ali' && rows
  })
  assert.equal(fromLocal, '0')
  assert.equal(toZuv, '1')
  await dialog.waitFor({ state: 'detached' })
})

test('a stored pair of two Zuv records is blocked and no preview is asked', async () => {
  program.sql(
    "INSERT INTO person_merge_candidates (person_a_uuid, person_b_uuid, evidence, evidence_fingerprint, status, surfaced_at) " +
      "VALUES ('z-veli', 'z-zeki', 'masked_tc_and_name', 'elle-yazilan', 'pending', datetime('now'))",
  )
  await openPeople()
  await page.getByText('1 kişi birleştirme önerisi var').waitFor()
  await page.getByRole('button', { name: /^Birleştirme adayları/ }).first().click()
  const dialog = page.getByRole('dialog', { name: 'Kişi birleştirme adayları' })
  const card = dialog.getByTestId('merge-candidate').filter({ hasText: 'V*** K***' })
  await card.getByText('Olası eşleşme').waitFor()
  await browser.screenshot(page, 'merge-dialog-list')
  await card.getByRole('button', { name: 'İncele' }).click()
  await dialog.getByText('İki kamera kaydı Quorel içinde birleştirilemez; kayıt Zuv tarafında düzeltilmelidir.').waitFor()
  assert.ok(await dialog.getByRole('button', { name: 'Onayla ve birleştir' }).isDisabled())
  assert.deepEqual(await calls('preview_person_merge'), [])
  await browser.screenshot(page, 'merge-dialog-blocked')
  await dialog.getByRole('button', { name: 'Kapat' }).click()
  await dialog.waitFor({ state: 'detached' })
})
