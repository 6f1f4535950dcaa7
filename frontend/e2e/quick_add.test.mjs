// The quick-add form of the plan view against the real program: it offers the common free times
// of real readings and lessons, proposes the earliest, stores a 40-minute lesson, and refuses a
// typed start that crowds another lesson.
import assert from 'node:assert/strict'
import { test } from 'node:test'
import { browser, hub, hubForFile, invoke, page, program } from './lib/fileHub.mjs'
import { fetchReadings, istanbulDay, manualPlan, syncPeople, until, zuvReading } from './lib/hub.mjs'
import { testNow } from './lib/time.mjs'

const PEOPLE = [
  { uuid: 'e-ali', full_name: 'Ali Yılmaz', individual_type: 2 },
  { uuid: 'e-berk', full_name: 'Berk Can', individual_type: 2 },
  { uuid: 's-ayse', full_name: 'Ayşe Kaya', individual_type: 1 },
  { uuid: 's-deniz', full_name: 'Deniz Ak', individual_type: 1 },
]
// A past day: presence is checked and exits count.
const DAY = istanbulDay(testNow() - 2 * 86400e3)
const at = (hhmm) => `${DAY}T${hhmm}:00+03:00`
const reading = (uuid, person, type, hhmm) => zuvReading(uuid, person, type, at(hhmm))
// Ayşe is in 09:05-12:00; Ali is in 08:00-17:00 and teaches Deniz at 10:00.
const READINGS = [
  reading('q1', 'e-ali', 'entry', '08:00'),
  reading('q2', 's-ayse', 'entry', '09:05'),
  reading('q3', 's-ayse', 'exit', '12:00'),
  reading('q4', 'e-ali', 'exit', '17:00'),
]

hubForFile({ people: PEOPLE, activities: READINGS, user: { name: 'mudur', password: 'Parola-123' } }, async () => {
  await syncPeople(hub, PEOPLE.length)
  await fetchReadings(hub, 5, DAY, 2)
  await manualPlan(hub.must, DAY, '10:00', 'e-ali', ['s-deniz'])
})

async function openQuickAdd() {
  await page.goto('about:blank')
  await page.goto(`${program.bridge}/#/plan?day=${DAY}`)
  await page.locator('[data-plan-card]').first().waitFor()
  await page.locator('[data-time="08:00"]').click()
  const dialog = page.getByRole('dialog', { name: 'Hızlı seans ekle' })
  await dialog.waitFor()
  await dialog.locator('[data-testid="quick-add-educators"] [data-person="e-ali"]').click()
  await dialog.locator('[data-testid="quick-add-students"] [data-person="s-ayse"]').click()
  return dialog
}

test('the form offers the common gaps, starts at the earliest and saves a 40-minute lesson', async () => {
  const dialog = await openQuickAdd()
  // Only people with readings are offered on a past day.
  assert.equal(await dialog.locator('[data-person="e-berk"]').count(), 0)
  assert.equal(await dialog.locator('[data-testid="quick-add-students"] [data-person="s-deniz"]').count(), 0)
  const gaps = dialog.getByRole('button', { name: /ortak boşluğunu seç$/ })
  assert.deepEqual(await gaps.allTextContents().then((l) => l.map((t) => t.trim())), ['09:05–09:50', '10:50–12:00'])
  assert.equal(await dialog.getByLabel('Ders saati').inputValue(), '09:05')
  assert.equal((await dialog.getByTestId('quick-add-end').textContent()).trim(), '09:45')
  assert.equal(await dialog.getByText('Otomatik öneri').count(), 1)
  await browser.screenshot(page, 'quick-add')

  await dialog.getByRole('button', { name: 'Seansı ekle' }).click()
  await dialog.waitFor({ state: 'detached' })
  const lessons = await until('the new lesson', async () => {
    const list = await invoke('compute_comparison_for_date', { date: DAY })
    return list?.length === 2 ? list : null
  })
  const added = lessons.find((c) => c.students.some((s) => s.zuv_uuid === 's-ayse'))
  assert.equal(added.start_at, at('09:05'))
  assert.equal(added.end_at, at('09:45'))
  assert.equal(added.educator.zuv_uuid, 'e-ali')
  assert.equal(program.sql(`SELECT start_at, end_at FROM plans WHERE id=${added.plan_id}`), `${at('09:05')}\t${at('09:45')}`)
  await page.locator(`[data-plan-id="${added.plan_id}"]`).waitFor()
})

test('a typed start inside a lesson’s margin warns and blocks saving', async () => {
  const dialog = await openQuickAdd()
  await dialog.getByLabel('Ders saati').fill('10:45')
  const warnings = dialog.getByTestId('quick-add-warnings')
  await warnings.waitFor()
  assert.match(await warnings.textContent(), /Ali Yılmaz: 10:00–10:40 dersiyle çakışıyor \(10 dk ara dahil\)\./)
  assert.equal(await dialog.getByRole('button', { name: 'Seansı ekle' }).isDisabled(), true)
  assert.match(await dialog.getByTestId('quick-add-hint').textContent(), /Saati elle değiştirdiniz/)
  await browser.screenshot(page, 'quick-add-warning')
  // Back to the proposal: the next free time clears the warning.
  await dialog.getByRole('button', { name: 'Öner' }).click()
  assert.equal(await dialog.getByLabel('Ders saati').inputValue(), '10:50')
  assert.equal(await warnings.count(), 0)
  assert.equal(await dialog.getByRole('button', { name: 'Seansı ekle' }).isDisabled(), false)
})
