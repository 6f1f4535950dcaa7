// The lesson drawer of the plan view against the real program: people and readings come from the
// fake Zuv server, kinds, services and lessons are made through the command bridge, and the
// drawer creates back-to-back sessions, stores service changes as they happen and shows a running
// lesson's attendance.
import assert from 'node:assert/strict'
import { test } from 'node:test'
import { assertTimesBesideLongName, steadyBox, toastCovers, toastShown } from './lib/drawn.mjs'
import { browser, hub, hubForFile, invoke, must, page, program } from './lib/fileHub.mjs'
import { fetchReadings, istanbulDay, manualPlan, PLAN_PEOPLE, recordCalls, syncPeople, until, zuvAt, zuvReading } from './lib/hub.mjs'
import { testNow } from './lib/time.mjs'

// A student whose name is far wider than the drawer.
const LONG_NAME = `Zeynep Nur ${Array(8).fill('Karaosmanoğlu').join(' ')}`
// Two students whose long names share their first 41 letters, as real Turkish names get.
const TWINS = [
  { uuid: 's-abd1', full_name: 'Abdurrahman Muhammed Şahinbeyoğlu Karaosmanoğlu', individual_type: 1 },
  { uuid: 's-abd2', full_name: 'Abdurrahman Muhammed Şahinbeyoğlu Karaosmanlı', individual_type: 1 },
]
const PEOPLE = [...PLAN_PEOPLE, { uuid: 's-long', full_name: LONG_NAME, individual_type: 1 }, ...TWINS]

const FUTURE = istanbulDay(testNow() + 7 * 86400e3)
const LATER = istanbulDay(testNow() + 8 * 86400e3)
const PAST = istanbulDay(testNow() - 7 * 86400e3)
const FAR = istanbulDay(testNow() + 9 * 86400e3)
// The twins came in on a day of their own.
const TWINS_DAY = istanbulDay(testNow() - 9 * 86400e3)
// Berk's and Deniz's readings to the second; Deniz's last one is an entry.
const SECONDS_DAY = istanbulDay(testNow() - 8 * 86400e3)
const atSecond = (day, hhmmss) => `${day}T${hhmmss}+03:00`
const at = zuvAt
// Ali and Ayşe are in early for the past day's 10:00 lesson and stay past its end.
const PAST_READINGS = [
  zuvReading('r1', 'e-ali', 'entry', at(PAST, '09:50')),
  zuvReading('r2', 's-ayse', 'entry', at(PAST, '09:55')),
  zuvReading('r3', 's-ayse', 'exit', at(PAST, '11:00')),
  zuvReading('r4', 'e-ali', 'exit', at(PAST, '11:05')),
  zuvReading('r5', 's-long', 'entry', at(PAST, '08:12')),
  zuvReading('r6', 's-long', 'exit', at(PAST, '11:01')),
  zuvReading('t1', 's-abd1', 'entry', at(TWINS_DAY, '09:00')),
  zuvReading('t2', 's-abd1', 'exit', at(TWINS_DAY, '12:00')),
  zuvReading('t3', 's-abd2', 'entry', at(TWINS_DAY, '09:10')),
  zuvReading('t4', 's-abd2', 'exit', at(TWINS_DAY, '12:10')),
  zuvReading('q1', 'e-berk', 'entry', atSecond(SECONDS_DAY, '08:00:12')),
  zuvReading('q2', 's-deniz', 'entry', atSecond(SECONDS_DAY, '08:05:36')),
  zuvReading('q3', 's-deniz', 'entry', atSecond(SECONDS_DAY, '15:03:50')),
  zuvReading('q4', 'e-berk', 'exit', atSecond(SECONDS_DAY, '16:00:45')),
]

const createPlan = (...lesson) => manualPlan(must, ...lesson)

hubForFile({ people: PEOPLE, activities: PAST_READINGS, initScripts: [recordCalls], user: { name: 'mudur', password: 'Parola-123' } }, async () => {
  await syncPeople(hub, PEOPLE.length)
  await fetchReadings(hub, 10, PAST, 3)
  await until('the readings of the twins', async () => (await invoke('get_day_individual_bounds', { date: TWINS_DAY }))?.length === 2)
  await until('the readings to the second', async () => (await invoke('get_day_individual_bounds', { date: SECONDS_DAY }))?.length === 2)
})

async function openPlan(day) {
  await page.goto('about:blank')
  await page.goto(`${program.bridge}/#/plan?day=${day}`)
  await page.locator(`[data-view="plan"][data-date="${day}"]`).waitFor()
  await page.locator('[data-educator-body]').first().waitFor()
}
const drawer = () => page.getByRole('dialog')
const card = (id) => page.locator(`[data-plan-id="${id}"]`)
const settled = () => page.waitForFunction(() => document.getAnimations().every((a) => a.playState !== 'running'))
const startsOf = (day, educator) =>
  program
    .sql(`SELECT substr(start_at, 12, 5) FROM plans WHERE educator_zuv_uuid='${educator}' AND start_at LIKE '${day}%' ORDER BY start_at`)
    .split('\n')
    .filter(Boolean)

/** Clicks the empty grid of an educator's column at a minute of the 08:00–20:00 day. */
async function clickEmpty(educator, minute) {
  const body = page.locator(`[data-educator-body="${educator}"]`)
  await body.evaluate((el) => el.scrollIntoView({ block: 'center' }))
  const { width, height } = await steadyBox(body)
  // The click finds the column where it stands when it is made.
  await body.click({ position: { x: width / 2, y: ((minute - 480) / 720) * height + 5 } })
  await drawer().getByRole('heading', { name: 'Plan ekle' }).waitFor()
}

test('sessions past midnight cannot be saved; a later session that collides keeps the earlier one and moves the form', async () => {
  await createPlan(FUTURE, '09:50', 'e-ali', ['s-deniz'])
  await openPlan(FUTURE)
  await clickEmpty('e-ali', 9 * 60)
  const d = drawer()
  assert.equal(await d.getByLabel('Başlangıç').inputValue(), '09:00')
  assert.match(await d.getByTestId('plan-drawer-educator').textContent(), /Ali Yılmaz/)
  await d.getByTestId('plan-drawer-candidates').getByRole('button', { name: /Ayşe Kaya/ }).click()
  await d.locator('[data-student-row="s-ayse"]').waitFor()

  // Three sessions from 22:30 with a 30-minute break run past midnight.
  await d.getByRole('radio', { name: '3' }).click()
  await d.getByLabel('Başlangıç').fill('22:30')
  await d.getByLabel('dk ara').fill('30')
  await d.getByTestId('plan-drawer-sessions').getByText('Seanslar gün sonunu aşıyor.').waitFor()
  assert.equal(await page.getByRole('button', { name: 'Kaydet', exact: true }).isDisabled(), true)
  // A break that is not a whole number of minutes from 10 is refused too.
  await d.getByLabel('Başlangıç').fill('09:00')
  await d.getByLabel('dk ara').fill('7')
  assert.equal(await page.getByRole('button', { name: 'Kaydet', exact: true }).isDisabled(), true)
  await d.getByLabel('dk ara').fill('10')
  assert.equal(await d.getByTestId('plan-drawer-sessions').textContent(), '2. seans 09:50–10:30 · 3. seans 10:40–11:20')
  await settled()
  await browser.screenshot(page, 'create')

  await page.getByRole('button', { name: 'Kaydet', exact: true }).click()
  await toastShown(page, '1/3 seans eklendi · Ali Yılmaz için en az')
  // The toast stands beside the open drawer: its title and buttons stay free.
  assert.deepEqual(await toastCovers(page, '1/3 seans eklendi'), [])
  await browser.screenshot(page, 'create-refused-toast')
  await d.getByText('2. seans eklenemedi').waitFor()
  assert.equal(await d.getByLabel('Başlangıç').inputValue(), '09:50')
  assert.equal(await d.getByRole('radio', { name: '2' }).getAttribute('aria-checked'), 'true')
  assert.deepEqual(startsOf(FUTURE, 'e-ali'), ['09:00', '09:50'])

  // Closing a form with changes asks first; staying keeps it.
  await page.getByRole('button', { name: 'İptal', exact: true }).click()
  const question = page.getByRole('alertdialog').filter({ hasText: 'Kaydedilmemiş değişiklikler var' })
  await question.waitFor()
  await question.getByRole('button', { name: 'İptal' }).click()
  assert.equal(await d.getByLabel('Başlangıç').inputValue(), '09:50')
  await page.getByRole('button', { name: 'İptal', exact: true }).click()
  await question.getByRole('button', { name: 'Onayla' }).click()
  await page.locator('[data-view="plan"]:not([data-drawer-mode])').waitFor()
})

test('three sessions with their break are stored, each with the students’ services', async () => {
  const bus = Number(await must('create_service', { name: 'Mavi Servis', color: 'sky', note: null }))
  await must('set_individual_service', { uuid: 's-deniz', serviceId: bus, serviceNote: 'kapıdan', returnServiceMode: 'same', returnServiceId: null, returnNote: null })
  await openPlan(LATER)
  await clickEmpty('e-berk', 13 * 60)
  const d = drawer()
  await d.getByTestId('plan-drawer-candidates').getByRole('button', { name: /Deniz Ak/ }).click()
  // Deniz comes with the stored default service.
  await until('the default service', async () => (await d.getByLabel('Deniz Ak Servis', { exact: true }).inputValue()) === String(bus))
  await d.getByRole('radio', { name: '3' }).click()
  await d.getByLabel('dk ara').fill('15')
  await page.getByRole('button', { name: 'Kaydet', exact: true }).click()
  await toastShown(page, 'Plan kaydedildi')
  await page.locator('[data-view="plan"]:not([data-drawer-mode])').waitFor()
  assert.deepEqual(startsOf(LATER, 'e-berk'), ['13:00', '13:55', '14:50'])
  const services = program.sql(
    `SELECT ps.service_id FROM plan_students ps JOIN plans p ON p.id = ps.plan_id WHERE p.start_at LIKE '${LATER}%' ORDER BY p.start_at`,
  )
  assert.deepEqual(services.split('\n'), [String(bus), String(bus), String(bus)])
})

test('service changes of a saved lesson are stored at once; a change to a deleted service goes back', async () => {
  const a = Number(await must('create_service', { name: 'Sarı Servis', color: 'amber', note: null }))
  const b = Number(await must('create_service', { name: 'Yeşil Servis', color: 'emerald', note: null }))
  const gone = Number(await must('create_service', { name: 'Eski Servis', color: null, note: null }))
  const id = await createPlan(FUTURE, '15:00', 'e-cem', ['s-ece'])
  await openPlan(FUTURE)
  await card(id).click()
  const d = drawer()
  await d.getByRole('heading', { name: 'Planı düzenle' }).waitFor()
  const select = d.getByLabel('Ece Su Servis', { exact: true })
  await until('the services in the select', async () => (await select.locator('option').count()) >= 4)
  await hub.clearCalls()
  // Every toast that appears is written down: one that went by quickly still counts.
  await page.evaluate(() => {
    window.__shown = []
    new MutationObserver((list) => {
      for (const m of list) for (const n of m.addedNodes) if (n.textContent) window.__shown.push(n.textContent)
    }).observe(document.body, { childList: true, subtree: true })
  })
  const shown = (text) => page.evaluate((t) => window.__shown.filter((x) => x.includes(t)).length, text)

  // The first save is held on its way to the program until the second change is made: the two
  // changes are quick whatever the machine's speed.
  let release
  const held = new Promise((r) => (release = r))
  let first = true
  await page.route('**/__ipc/invoke', async (route) => {
    if (first && route.request().postDataJSON()?.command === 'set_plan_student_service') {
      first = false
      await held
    }
    await route.continue()
  })
  await select.selectOption(String(a))
  await until('the first save sent', async () => (await hub.calls('set_plan_student_service')).length === 1)
  const secondAnswered = page.waitForResponse((r) => {
    const sent = r.url().endsWith('/__ipc/invoke') ? r.request().postDataJSON() : null
    return sent?.command === 'set_plan_student_service' && sent.args?.serviceId === b
  })
  await select.selectOption(String(b))
  release()
  await secondAnswered
  // The toast says the page has handled that answer.
  await toastShown(page, 'Öğrencinin servisi kaydedildi')
  assert.equal(program.sql(`SELECT service_id FROM plan_students WHERE plan_id=${id}`), String(b))
  assert.equal(await shown('Öğrencinin servisi kaydedildi'), 1)
  assert.deepEqual(
    (await hub.calls('set_plan_student_service')).map((c) => c.args.serviceId),
    [a, b],
  )
  await page.unroute('**/__ipc/invoke')

  await must('delete_service', { id: gone })
  await select.selectOption(String(gone))
  await toastShown(page, 'Servis bulunamadı.')
  await until('the choice put back', async () => (await select.inputValue()) === String(b))
  assert.equal(program.sql(`SELECT service_id FROM plan_students WHERE plan_id=${id}`), String(b))
  // What is stored is what the lesson opened with now: nothing to ask about.
  await page.keyboard.press('Escape')
  await page.locator('[data-view="plan"]:not([data-drawer-mode])').waitFor()
})

test('a greyed-out "Kaydet" tells why; an end past midnight is the next day; a failed save\'s issues go with the change', async () => {
  await openPlan(FAR)
  await clickEmpty('e-ali', 10 * 60)
  const d = drawer()
  const save = page.getByRole('button', { name: 'Kaydet', exact: true })
  // Why a disabled button is off: its description, the line above it in the footer.
  const reason = () => save.evaluate((b) => document.getElementById(b.getAttribute('aria-describedby') ?? '')?.textContent?.trim() ?? null)
  assert.equal(await reason(), null)

  // A lesson that runs past the end of the working day is refused by the program.
  await d.getByLabel('Başlangıç').fill('19:40')
  await save.click()
  const issue = d.getByRole('alert').getByText('19:40 çalışma saatleri dışında', { exact: false })
  await issue.waitFor()
  assert.deepEqual(startsOf(FAR, 'e-ali'), [])

  // One session at 23:40 ends the next day and cannot be saved: the old issue goes, the reason shows.
  await d.getByLabel('Başlangıç').fill('23:40')
  await issue.waitFor({ state: 'detached' })
  assert.equal(await d.getByTestId('plan-drawer-end').textContent(), '00:20')
  await d.getByText('(ertesi gün)').waitFor()
  assert.equal(await save.isDisabled(), true)
  assert.equal(await reason(), 'Seanslar gün sonunu aşıyor.')
  const shown = await page.getByTestId('plan-drawer-blocker').evaluate((el) => {
    const r = el.getBoundingClientRect()
    return r.height > 0 && r.top >= 0 && r.bottom <= innerHeight
  })
  assert.equal(shown, true, 'the reason is in the window')
  await settled()
  await browser.screenshot(page, 'create-past-midnight')

  await d.getByRole('button', { name: 'Temizle' }).click()
  assert.equal(await reason(), 'Kaydetmek için bir eğitimci seçin.')
  await page.keyboard.press('Escape')
  const question = page.getByRole('alertdialog').filter({ hasText: 'Kaydedilmemiş değişiklikler var' })
  await question.getByRole('button', { name: 'Onayla' }).click()
  await page.locator('[data-view="plan"]:not([data-drawer-mode])').waitFor()
})

test('a long name in the candidate list is cut short with its full text at hand; its times keep one line', async () => {
  await openPlan(PAST)
  await clickEmpty('e-cem', 13 * 60)
  const d = drawer()
  const list = d.getByTestId('plan-drawer-candidates')
  const candidate = list.getByRole('button', { name: /Zeynep Nur/ })
  const times = candidate.getByText('08:12–11:01')
  await times.waitFor()
  await assertTimesBesideLongName(candidate, LONG_NAME, '08:12–11:01')
  await list.evaluate((el) => el.scrollIntoView({ block: 'center' }))
  await settled()
  await browser.screenshot(page, 'candidates-long-name')
  await page.keyboard.press('Escape')
  await page.locator('[data-view="plan"]:not([data-drawer-mode])').waitFor()
})

test('two long names with the same start are told apart beside their times in the candidate list', async () => {
  await openPlan(TWINS_DAY)
  await clickEmpty('e-cem', 13 * 60)
  const list = drawer().getByTestId('plan-drawer-candidates')
  for (const { full_name: full } of TWINS) {
    const candidate = list.getByRole('button', { name: full })
    await candidate.waitFor()
    const look = await candidate.evaluate((el, name) => {
      const n = [...el.children].find((c) => c.title === name)
      return {
        text: n.textContent,
        whole: n.scrollWidth <= n.clientWidth && n.scrollHeight <= n.clientHeight,
        inside: el.getBoundingClientRect().right <= el.closest('ul').getBoundingClientRect().right + 0.5,
      }
    }, full)
    assert.deepEqual(look, { text: full, whole: true, inside: true }, full)
  }
  await settled()
  await browser.screenshot(page, 'candidates-twins')
  await page.keyboard.press('Escape')
  await page.locator('[data-view="plan"]:not([data-drawer-mode])').waitFor()
})

test('a running lesson shows its elapsed and remaining minutes, and the clock moves them on', async () => {
  const id = await createPlan(PAST, '10:00', 'e-ali', ['s-ayse'])
  await must('compute_actual_plans_for_date', { date: PAST })
  const lesson = (await must('compute_comparison_for_date', { date: PAST })).find((c) => c.plan_id === id)
  assert.ok(lesson.actual_start_at, JSON.stringify(lesson))
  const from = Date.parse(lesson.effective_start_at)

  // The page's clock stands 12 minutes into the lesson.
  await page.clock.setSystemTime(new Date(from + 12 * 60e3))
  await openPlan(PAST)
  await card(id).click()
  const d = drawer()
  const running = d.getByTestId('plan-detail-running')
  await running.waitFor()
  assert.match(await running.textContent(), /Geçen 12 dk\s*Kalan 28 dk/)
  assert.match(await d.getByTestId('plan-detail').textContent(), /Planlanan kayıt\s*10:00 - 10:40/)
  await d.getByRole('button', { name: 'Tüm hareketler' }).first().click()
  await d.getByRole('listitem').filter({ hasText: 'Giriş 09:50:00' }).first().waitFor()
  await d.getByTestId('plan-detail').evaluate((el) => el.scrollIntoView({ block: 'start' }))
  await settled()
  await browser.screenshot(page, 'edit-detail')

  await page.clock.fastForward(5 * 60e3)
  await until('the minutes moved on', async () => /Geçen 17 dk\s*Kalan 23 dk/.test(await running.textContent()))
  await page.keyboard.press('Escape')
})

test('a lesson’s people show their readings’ own times, and a last reading that is no exit as last seen', async () => {
  const id = await createPlan(SECONDS_DAY, '10:00', 'e-berk', ['s-deniz'])
  await openPlan(SECONDS_DAY)
  await card(id).click()
  const detail = drawer().getByTestId('plan-detail')
  await detail.waitFor()
  const lines = ['Giriş: 08:00:12 · Çıkış: 16:00:45', 'Giriş: 08:05:36 · Son görülme 15:03:50 (çıkışı okunmadı)']
  await until('the day lines', async () => {
    const text = await detail.textContent()
    return lines.every((l) => text.includes(l))
  })
  assert.equal((await detail.textContent()).includes('Çıkış: 15:03:50'), false)
  await detail.evaluate((el) => el.scrollIntoView({ block: 'start' }))
  await settled()
  await browser.screenshot(page, 'detail-last-seen')
  await page.keyboard.press('Escape')
})
