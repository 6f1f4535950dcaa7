// The plan view of the desktop window against the real program: people and readings come from the
// fake Zuv server, lessons are written through the command bridge, and the page moves, refuses,
// filters and deletes them as a secretary would.
import assert from 'node:assert/strict'
import { test } from 'node:test'
import { steadyBox, toastShown } from './lib/drawn.mjs'
import { control } from './lib/fakes.mjs'
import { browser, fakes, hub, hubForFile, invoke, page, program } from './lib/fileHub.mjs'
import { fetchReadings, istanbulDay, manualPlan, PLAN_PEOPLE, syncPeople, until, zuvAt, zuvReading } from './lib/hub.mjs'
import { scaled, testNow } from './lib/time.mjs'
import { openOnWeb } from './lib/web.mjs'

// A student whose name (40 letters) is wider than a lesson card's line.
const LONG_STUDENT = { uuid: 's-uzun', full_name: 'Ayşegül Nurefşan Karaosmanoğlu Çelikkaya', individual_type: 1 }
const PEOPLE = [...PLAN_PEOPLE, LONG_STUDENT]

const TODAY = istanbulDay(testNow())
const FUTURE = istanbulDay(testNow() + 7 * 86400e3)
const PAST = istanbulDay(testNow() - 7 * 86400e3)
const LATER = istanbulDay(testNow() + 10 * 86400e3)
const LONG_DAY = istanbulDay(testNow() + 15 * 86400e3)
const KIND_DAY = istanbulDay(testNow() + 16 * 86400e3)
const REST_DAY = istanbulDay(testNow() + 17 * 86400e3)
const at = zuvAt
const reading = (uuid, person, type, day, hhmm) => zuvReading(uuid, person, type, at(day, hhmm))
// The past day: Ali and Ayşe come in late for their 10:00 lesson, Berk and Deniz are in all
// morning, Ece comes in without any lesson.
const PAST_READINGS = [
  reading('r1', 'e-ali', 'entry', PAST, '10:15'),
  reading('r2', 's-ayse', 'entry', PAST, '10:16'),
  reading('r3', 's-ayse', 'exit', PAST, '11:30'),
  reading('r4', 'e-ali', 'exit', PAST, '12:00'),
  reading('r5', 'e-berk', 'entry', PAST, '08:30'),
  reading('r6', 's-deniz', 'entry', PAST, '08:40'),
  reading('r7', 's-deniz', 'exit', PAST, '12:30'),
  reading('r8', 'e-berk', 'exit', PAST, '13:00'),
  reading('r9', 's-ece', 'entry', PAST, '09:00'),
  reading('r10', 's-ece', 'exit', PAST, '12:00'),
]

// Every command the page sends is counted, and every answer it has had, so a reload can be seen
// without guessing at timing.
function countCalls() {
  const ipc = window.__QUOREL_IPC__
  window.__calls = {}
  window.__answered = {}
  window.__QUOREL_IPC__ = {
    ...ipc,
    invoke(command, args) {
      window.__calls[command] = (window.__calls[command] ?? 0) + 1
      const answer = ipc.invoke(command, args)
      answer.finally(() => (window.__answered[command] = (window.__answered[command] ?? 0) + 1)).catch(() => {})
      return answer
    },
  }
}

// The page's handlers of the last input have run, and sent whatever they send.
const handled = () => page.evaluate(() => new Promise((r) => setTimeout(r, 0)))

const createPlan = (...lesson) => manualPlan(hub.must, ...lesson)
const lessonsOf = (day) => invoke('compute_comparison_for_date', { date: day })
const planConfig = (weekdays) =>
  invoke('set_planning_config', { workingHoursStart: '08:00', workingHoursEnd: '20:00', workingWeekdays: weekdays, gridMinutes: 60 })

hubForFile({
  people: PEOPLE,
  activities: PAST_READINGS,
  initScripts: [countCalls],
  user: { name: 'mudur', password: 'Parola-123' },
}, async () => {
  await syncPeople(hub, PEOPLE.length)
  await fetchReadings(hub, 10, PAST, 5)
  assert.equal((await invoke('set_polling_interval', { seconds: 1 }))?.failed, undefined)
})

async function openPlan(day) {
  await page.goto('about:blank')
  await page.goto(`${program.bridge}/#/plan${day ? `?day=${day}` : ''}`)
  await page.locator(`[data-view="plan"][data-date="${day ?? TODAY}"]`).waitFor()
}
const card = (id) => page.locator(`[data-plan-id="${id}"]`)
const column = (uuid) => page.locator(`[data-educator-body="${uuid}"]`)
const shownColumns = () => page.locator('[data-educator-body]').evaluateAll((els) => els.map((e) => e.dataset.educatorBody))
// Screenshots wait for the opening animations to end.
const settled = () => page.waitForFunction(() => document.getAnimations().every((a) => a.playState !== 'running'))

/** Drags a card by its top left corner to `minute` of an educator's column, stopping before the drop. */
async function dragTo(id, educator, minute) {
  await column(educator).evaluate((el) => el.scrollIntoView({ block: 'center' }))
  const from = await steadyBox(card(id))
  const body = await steadyBox(column(educator))
  await page.mouse.move(from.x + 10, from.y + 5)
  await page.mouse.down()
  const y = body.y + ((minute - 480) / 720) * body.height + 5
  const x = body.x + body.width / 2
  for (let i = 1; i <= 8; i++) await page.mouse.move(from.x + 10 + ((x - from.x - 10) * i) / 8, from.y + 5 + ((y - from.y - 5) * i) / 8)
}

test('a short move is a click, a drag stores the new educator and time, a drop near the end is refused', async () => {
  const id = await createPlan(FUTURE, '10:00', 'e-ali', ['s-ayse'])
  await createPlan(FUTURE, '14:00', 'e-cem', ['s-deniz'])
  await openPlan(FUTURE)
  await card(id).waitFor()
  // A future day is editable but has no attendance: no detection, no summary, no status colours.
  assert.equal(await page.getByRole('button', { name: 'Seans Tespit Et' }).count(), 0)
  assert.equal(await page.getByTestId('plan-summary').count(), 0)
  assert.equal(await card(id).getAttribute('data-status'), null)

  // Under 4 px: the lesson opens.
  const box = await steadyBox(card(id))
  await page.mouse.move(box.x + 10, box.y + 5)
  await page.mouse.down()
  await page.mouse.move(box.x + 12, box.y + 6)
  await page.mouse.up()
  await page.locator(`[data-view="plan"][data-drawer-mode="edit"][data-drawer-plan="${id}"]`).waitFor()
  // The view names the lesson at once; the drawer's code may still be loading, and only the drawer
  // drawn takes the key.
  await page.getByTestId('plan-drawer').waitFor()
  await page.keyboard.press('Escape')
  await page.locator('[data-view="plan"]:not([data-drawer-mode])').waitFor()

  // A drag to Berk at 13:00 is stored and the grid follows the program's event.
  await dragTo(id, 'e-berk', 13 * 60)
  const target = page.getByTestId('drop-target')
  assert.equal((await target.textContent()).trim(), '13:00–13:40')
  await browser.screenshot(page, 'drag')
  await page.mouse.up()
  await column('e-berk').locator(`[data-plan-id="${id}"]`).waitFor()
  await toastShown(page, 'Plan kaydedildi')
  const moved = (await lessonsOf(FUTURE)).find((c) => c.plan_id === id)
  assert.equal(moved.educator.zuv_uuid, 'e-berk')
  assert.equal(moved.start_at, at(FUTURE, '13:00'))
  assert.equal(moved.end_at, at(FUTURE, '13:40'))
  assert.deepEqual(moved.students.map((s) => s.zuv_uuid), ['s-ayse'])
  assert.match(program.sql(`SELECT educator_zuv_uuid, start_at FROM plans WHERE id=${id}`), new RegExp(`^e-berk\\t${FUTURE}T13:00:00\\+03:00$`))

  // 19:40 rounds to 20:00, past the last start of 19:20: the target is drawn as invalid and
  // nothing is sent.
  const before = await page.evaluate(() => window.__calls.update_manual_plan ?? 0)
  await dragTo(id, 'e-berk', 19 * 60 + 40)
  assert.match(await target.getAttribute('class'), /border-error/)
  await page.mouse.up()
  await handled()
  assert.equal(await page.evaluate(() => window.__calls.update_manual_plan ?? 0), before)
  assert.equal((await lessonsOf(FUTURE)).find((c) => c.plan_id === id).start_at, at(FUTURE, '13:00'))
})

test('a refused move shows the program’s issue text', async () => {
  await openPlan(FUTURE)
  const [lesson] = (await lessonsOf(FUTURE)).filter((c) => c.educator.zuv_uuid === 'e-berk')
  await card(lesson.plan_id).waitFor()
  await dragTo(lesson.plan_id, 'e-cem', 14 * 60)
  await page.mouse.up()
  assert.match(await toastShown(page, 'Cem Er için en az'), /Cem Er için en az \d+ dk ara verilmesi gerekiyor \(şu an -?\d+ dk\)\./)
  assert.equal((await lessonsOf(FUTURE)).find((c) => c.plan_id === lesson.plan_id).educator.zuv_uuid, 'e-berk')
})

test('a moved lesson with computed actual times asks before its times are cleared', async () => {
  const id = await createPlan(PAST, '10:00', 'e-ali', ['s-ayse'])
  await createPlan(PAST, '09:00', 'e-berk', ['s-deniz'])
  assert.equal((await invoke('compute_actual_plans_for_date', { date: PAST }))?.failed, undefined)
  const lesson = (await lessonsOf(PAST)).find((c) => c.plan_id === id)
  assert.ok(lesson.actual_computed_at && lesson.actual_start_at?.slice(11, 16) !== '10:00', JSON.stringify(lesson))

  await openPlan(PAST)
  await card(id).waitFor()
  await dragTo(id, 'e-ali', 11 * 60)
  await page.mouse.up()
  const dialog = page.getByRole('alertdialog').filter({ hasText: 'Bu planın hesaplanmış gerçekleşen bilgileri temizlenecek' })
  await dialog.waitFor()
  await dialog.getByRole('button', { name: 'İptal' }).click()
  await handled()
  assert.equal(await page.evaluate(() => window.__calls.update_manual_plan ?? 0), 0)
  assert.equal((await lessonsOf(PAST)).find((c) => c.plan_id === id).start_at, at(PAST, '10:00'))
})

test('status colours, presence bands, hover card, legend and the opportunity dialog of a past day', async () => {
  await openPlan(PAST)
  const lessons = await lessonsOf(PAST)
  const late = lessons.find((c) => c.educator.zuv_uuid === 'e-ali')
  await card(late.plan_id).waitFor()
  assert.ok(await card(late.plan_id).getAttribute('data-status'))
  await column('e-berk').locator('[data-band="present"]').waitFor()
  // The shown start is the computed one, the planned one in brackets.
  assert.match(await card(late.plan_id).textContent(), /\(10:00\)/)
  await browser.screenshot(page, 'status-light')

  await card(late.plan_id).hover()
  const hover = page.getByTestId('plan-hover-card')
  await hover.waitFor()
  assert.match(await hover.textContent(), /Planlanan kayıt: 10:00 – 10:40/)
  assert.match(await hover.textContent(), /Ayşe Kaya/)
  await browser.screenshot(page, 'hover-card')
  await page.mouse.move(5, 5)

  await page.getByText('Renkler ne anlama geliyor?').click()
  await page.getByTestId('plan-legend').waitFor()
  await settled()
  await browser.screenshot(page, 'legend')

  // Ece came in and has no camera lesson.
  await page.getByRole('button', { name: /Hiç seans girilmemiş/ }).click()
  const dialog = page.getByRole('dialog', { name: 'Hiç seans girilmemiş öğrenciler' })
  await dialog.waitFor()
  assert.match(await dialog.locator('[data-student="s-ece"]').textContent(), /Ece Su.*09:00–12:00/)
  await browser.screenshot(page, 'opportunities')
  await dialog.getByRole('button', { name: "Seans Tespit'te aç" }).click()
  await page.waitForURL((u) => u.hash.startsWith('#/plan/tespit') && u.hash.includes('student=s-ece'))

  await page.evaluate(() => localStorage.setItem('zuv-theme', 'zuv-dark'))
  await openPlan(PAST)
  await card(late.plan_id).waitFor()
  await browser.screenshot(page, 'status-dark')
  await page.evaluate(() => localStorage.setItem('zuv-theme', 'zuv-light'))
})

test('choosing a student leaves that student’s educators; a closed weekday shows only the notice', async () => {
  await openPlan(FUTURE)
  await until('three columns', async () => (await shownColumns()).length === 3)
  await page.getByRole('button', { name: 'Öğrenci', exact: true }).click()
  await page.getByRole('listbox', { name: 'Öğrenci' }).getByRole('option', { name: 'Deniz Ak' }).click()
  await page.keyboard.press('Escape')
  await until('only Deniz’s educator', async () => JSON.stringify(await shownColumns()) === '["e-cem"]')

  // Nobody is in on a future day: "only with an entry" hides every column, says so, and the
  // switch is stored for the next visit until the notice's button turns it off.
  await page.getByLabel('Sadece girişi olan eğitimciler').check()
  const notice = page.getByTestId('filter-notice')
  await notice.waitFor()
  await until('the stored switch', async () => (await invoke('get_plan_filter_prefs'))?.only_entry === true)
  await notice.getByRole('button', { name: 'Filtreyi kapat' }).click()
  await until('the column back', async () => JSON.stringify(await shownColumns()) === '["e-cem"]')
  await until('the switch stored off', async () => (await invoke('get_plan_filter_prefs'))?.only_entry === false)

  const weekday = new Date(`${FUTURE}T12:00:00Z`).getUTCDay() // 0 Sunday
  const bit = 1 << ((weekday + 6) % 7)
  assert.equal((await planConfig(127 & ~bit))?.failed, undefined)
  await openPlan(FUTURE)
  await page.getByText('Kurum bu gün kapalıdır').waitFor()
  assert.equal(await page.locator('[data-plan-card]').count(), 0)
  assert.equal(await page.getByRole('button', { name: 'Ayarlara Git' }).count(), 1)
  await browser.screenshot(page, 'closed-day')
  assert.equal((await planConfig(127))?.failed, undefined)
})

test('the delete confirmation counts every lesson of the day although a filter hides some', async () => {
  await openPlan(FUTURE)
  const all = await lessonsOf(FUTURE)
  assert.equal(all.length, 2)
  await page.getByRole('button', { name: 'Eğitimci', exact: true }).click()
  await page.getByRole('listbox', { name: 'Eğitimci' }).getByRole('option', { name: 'Ali Yılmaz' }).click()
  await page.keyboard.press('Escape')
  await until('one column without lessons', async () => JSON.stringify(await shownColumns()) === '["e-ali"]')
  assert.equal(await page.locator('[data-plan-card]').count(), 0)

  await page.getByRole('button', { name: 'Daha fazla' }).click()
  await page.getByRole('menuitem', { name: 'Tüm planları sil' }).click()
  const dialog = page.getByRole('alertdialog', { name: 'Tüm planları sil' })
  await dialog.waitFor()
  assert.match(await dialog.textContent(), /tarihindeki 2 ders silinecek\. Bu işlem geri alınamaz\./)
  await dialog.getByRole('button', { name: 'Sil' }).click()
  await toastShown(page, '2 ders silindi')
  assert.deepEqual(await lessonsOf(FUTURE), [])
})

test('hours that do not end on a grid step: the card, the presence band and a click keep to the rows', async () => {
  assert.equal((await invoke('set_planning_config', { workingHoursStart: '08:00', workingHoursEnd: '17:30', workingWeekdays: 127, gridMinutes: 60 }))?.failed, undefined)
  try {
    const id = await createPlan(LATER, '12:04', 'e-ali', ['s-ayse'])
    await openPlan(LATER)
    await card(id).waitFor()
    await column('e-berk').evaluate((el) => el.scrollIntoView({ block: 'center' }))
    const row = (hhmm) => steadyBox(page.locator(`[data-time="${hhmm}"]`))
    const noon = await row('12:00')
    const body = await steadyBox(column('e-berk'))
    // The 12:04 card starts four minutes into the 12:00 row.
    const top = (await steadyBox(card(id))).y
    assert.ok(Math.abs(top - (noon.y + (4 / 60) * noon.height)) <= 1, `card at ${top}, 12:00 line at ${noon.y}`)
    await browser.screenshot(page, 'odd-hours')

    // A click at 12:04 and one low in the same row both open "Plan ekle" at 12:00.
    for (const into of [4, 50]) {
      await page.mouse.click(body.x + body.width / 2, noon.y + (into / 60) * noon.height)
      await page.getByRole('dialog').getByRole('heading', { name: 'Plan ekle' }).waitFor()
      assert.equal(await page.getByRole('dialog').getByLabel('Başlangıç').inputValue(), '12:00', `12:${into}`)
      await page.keyboard.press('Escape')
      await page.locator('[data-view="plan"]:not([data-drawer-mode])').waitFor()
    }

    // The last row is the half hour up to 17:30, drawn with the others, and the columns end with it.
    assert.equal(await page.locator('[data-time="17:00"]').count(), 1, 'a 17:00 row')
    const last = await row('17:00')
    assert.ok(Math.abs(last.height - noon.height / 2) <= 1, `17:00 row ${last.height} px, 12:00 row ${noon.height} px`)
    assert.ok(Math.abs(body.y + body.height - (last.y + last.height)) <= 1, `column ends at ${body.y + body.height}, rows at ${last.y + last.height}`)

    // Berk was in from 08:30 to 13:00 on the past day: the band runs from the middle of the
    // 08:00 row to the 13:00 line.
    await openPlan(PAST)
    const band = column('e-berk').locator('[data-band="present"]')
    await band.waitFor()
    await column('e-berk').evaluate((el) => el.scrollIntoView({ block: 'center' }))
    const [b, eight, one] = [await steadyBox(band), await row('08:00'), await row('13:00')]
    assert.ok(Math.abs(b.y - (eight.y + eight.height / 2)) <= 1, `band from ${b.y}, 08:30 at ${eight.y + eight.height / 2}`)
    assert.ok(Math.abs(b.y + b.height - one.y) <= 1, `band to ${b.y + b.height}, 13:00 line at ${one.y}`)
    await browser.screenshot(page, 'odd-hours-presence')
  } finally {
    assert.equal((await planConfig(127))?.failed, undefined)
  }
})

test('a click where a lesson does not fit opens nothing and says why, at that row', async () => {
  const day = istanbulDay(testNow() + 12 * 86400e3)
  assert.equal((await invoke('set_planning_config', { workingHoursStart: '08:00', workingHoursEnd: '17:30', workingWeekdays: 127, gridMinutes: 60 }))?.failed, undefined)
  try {
    const id = await createPlan(day, '10:00', 'e-ali', ['s-ayse'])
    await openPlan(day)
    await card(id).waitFor()
    await column('e-ali').evaluate((el) => el.scrollIntoView({ block: 'center' }))
    const body = await steadyBox(column('e-ali'))
    const note = column('e-ali').getByTestId('grid-no-fit')
    const row = (hhmm) => steadyBox(page.locator(`[data-time="${hhmm}"]`))
    for (const [hhmm, into, text, edge] of [
      // Below the 10:00 lesson, in its row: a lesson from 10:00 meets it. The note hangs down
      // from the click, clear of the lesson.
      ['10:00', 50, '40 dakikalık ders buraya sığmıyor: Ali Yılmaz, 10:00–10:40 arasında derste.', 'top'],
      // The half-hour row at the day's end: 17:00 + 40 passes 17:30. The note rises from the click.
      ['17:00', 15, 'Bu saatten başlayan 40 dakikalık ders (17:00–17:40) çalışma saatlerinin sonunu (17:30) aşıyor.', 'bottom'],
    ]) {
      const r = await row(hhmm)
      const y = r.y + (into / 60) * (hhmm === '17:00' ? 2 * r.height : r.height)
      await page.mouse.click(body.x + body.width / 2, y)
      await note.getByText(text).waitFor()
      const box = await steadyBox(note)
      const off = edge === 'top' ? box.y - y : box.y + box.height - y
      assert.ok(Math.abs(off) <= 1, `${hhmm}: note ${edge} ${off} px off the click`)
      assert.ok(box.x >= body.x && box.x + box.width <= body.x + body.width + 0.5, `${hhmm}: note inside the column`)
      const lesson = await steadyBox(card(id))
      if (edge === 'top') assert.ok(box.y >= lesson.y + lesson.height, `the note below the lesson, from ${box.y}`)
      // The same click handler raises the note or opens the form, never both.
      assert.equal(await page.locator('[data-view="plan"][data-drawer-mode]').count(), 0, hhmm)
      if (hhmm === '10:00') await browser.screenshot(page, 'no-fit')
    }
    // A free row opens the form and the note goes.
    const nine = await row('09:00')
    await page.mouse.click(body.x + body.width / 2, nine.y + 5)
    await page.getByRole('dialog').getByRole('heading', { name: 'Plan ekle' }).waitFor()
    assert.equal(await note.count(), 0)
    await page.keyboard.press('Escape')
    await page.locator('[data-view="plan"]:not([data-drawer-mode])').waitFor()
  } finally {
    assert.equal((await planConfig(127))?.failed, undefined)
  }
})

test('the LAN web build shows the same day', async () => {
  const p = await browser.newPage()
  try {
    await p.goto(`${program.web}/login`)
    await p.getByLabel('Kullanıcı Adı').fill('mudur')
    await p.getByLabel('Şifre', { exact: true }).fill('Parola-123')
    await p.getByRole('button', { name: 'Giriş Yap' }).click()
    await p.waitForURL((u) => u.pathname === '/', { timeout: scaled(60000) })
    await p.goto(`${program.web}/plan?day=${PAST}`)
    await p.locator('[data-plan-card]').nth(1).waitFor()
    assert.equal(await p.locator('[data-plan-card]').count(), (await lessonsOf(PAST)).length)
    await browser.screenshot(p, 'web-plan')
  } finally {
    await p.close()
  }
})

/** How a lesson card shows its students' names: the whole text, each line inside the card. */
const namesLook = (target, names) =>
  target.evaluate((el, text) => {
    const line = [...el.querySelectorAll('*')].find((n) => n.textContent.includes(text) && ![...n.children].some((c) => c.textContent.includes(text)))
    const box = el.getBoundingClientRect()
    const r = line.getBoundingClientRect()
    return {
      text: line.textContent.trim(),
      whole: line.scrollWidth <= line.clientWidth && line.scrollHeight <= line.clientHeight,
      // Nothing the card holds is cut off at its edges.
      cardWhole: el.scrollWidth <= el.clientWidth && el.scrollHeight <= el.clientHeight,
      inside: r.left >= box.left - 0.5 && r.right <= box.right + 0.5 && r.top >= box.top - 0.5 && r.bottom <= box.bottom + 0.5,
      lines: Math.round(r.height / parseFloat(getComputedStyle(line).lineHeight)),
      // The card's names are not under another card where the card has grown over it.
      onTop: [...line.getClientRects()].every((q) => el.contains(document.elementFromPoint(q.left + 2, q.top + q.height / 2))),
    }
  }, names)

/** Where two cards stand: whether their boxes meet, and whether the later one is what shows at its centre. */
const twoCards = (p, upper, lower) =>
  p.evaluate(
    ([a, b]) => {
      const [ra, rb] = [a, b].map((id) => document.querySelector(`[data-plan-id="${id}"]`).getBoundingClientRect())
      const lowerEl = document.querySelector(`[data-plan-id="${b}"]`)
      const hit = document.elementFromPoint(rb.left + rb.width / 2, rb.top + rb.height / 2)
      return {
        overlap: ra.bottom > rb.top + 0.5 && ra.top < rb.bottom - 0.5 && ra.right > rb.left + 0.5 && ra.left < rb.right - 0.5,
        lowerShown: !!hit && lowerEl.contains(hit),
      }
    },
    [upper, lower],
  )

test('a long student name wraps on its lesson card and is read whole, on a desktop and a phone', async () => {
  assert.equal((await planConfig(127))?.failed, undefined)
  // The 10:00 lesson has an hour of room below it, up to the 11:00 one: less than its names need.
  const id = await createPlan(LONG_DAY, '10:00', 'e-ali', [LONG_STUDENT.uuid, 's-ayse'])
  const next = await createPlan(LONG_DAY, '11:00', 'e-ali', ['s-deniz'])
  // Nothing below the 14:00 lesson: it has room for all its names.
  const free = await createPlan(LONG_DAY, '14:00', 'e-ali', [LONG_STUDENT.uuid, 's-ayse'])
  // The day's last lesson: only its time fits above the grid's end.
  const last = await createPlan(LONG_DAY, '19:20', 'e-ali', [LONG_STUDENT.uuid, 's-ayse'])
  const names = [LONG_STUDENT.full_name, 'Ayşe Kaya'].sort((a, b) => a.localeCompare(b, 'tr')).join(', ')
  const whole = (look) => assert.deepEqual(look, { ...look, text: names, whole: true, cardWhole: true, inside: true, onTop: true }, JSON.stringify(look))

  // The same checks on a desktop (1280 px) and a phone (390 px).
  async function check(p, tag) {
    const at = (planId) => p.locator(`[data-plan-id="${planId}"]`)
    await at(free).waitFor()
    await p.waitForFunction(() => document.getAnimations().every((a) => a.playState !== 'running'))
    await p.mouse.move(1, 1)
    await at(next).scrollIntoViewIfNeeded()

    // At rest the 10:00 card stops at the 11:00 one, which shows whole; the 10:00 card's names are cut short there.
    await browser.screenshot(p, `long-name-card${tag}`)
    assert.deepEqual(await twoCards(p, id, next), { overlap: false, lowerShown: true })
    const rest = await namesLook(at(id), LONG_STUDENT.full_name)
    assert.equal(rest.whole, false, JSON.stringify(rest))

    // Focused (as a tap or the keyboard does), it opens to its whole names over the 11:00 card
    // (onTop: its names are not under that card).
    await at(id).focus()
    await browser.screenshot(p, `long-name-card-focused${tag}`)
    whole(await namesLook(at(id), LONG_STUDENT.full_name))
    assert.equal((await twoCards(p, id, next)).overlap, true)
    await at(id).blur()
    assert.deepEqual(await twoCards(p, id, next), { overlap: false, lowerShown: true })

    // Hovered, the same.
    await at(id).hover()
    whole(await namesLook(at(id), LONG_STUDENT.full_name))
    await p.mouse.move(1, 1)

    // With room below, the names are whole at rest.
    await at(free).scrollIntoViewIfNeeded()
    await browser.screenshot(p, `long-name-card-room${tag}`)
    const roomy = await namesLook(at(free), LONG_STUDENT.full_name)
    whole(roomy)
    assert.ok(roomy.lines >= 2, JSON.stringify(roomy))

    // The last lesson opens upwards from the grid's end, inside its column.
    await at(last).scrollIntoViewIfNeeded()
    await at(last).focus()
    await browser.screenshot(p, `long-name-card-last${tag}`)
    whole(await namesLook(at(last), LONG_STUDENT.full_name))
    const ends = await at(last).evaluate((el) => [el.getBoundingClientRect().bottom, el.parentElement.getBoundingClientRect().bottom])
    assert.ok(ends[0] <= ends[1] + 0.5, JSON.stringify(ends))
    await at(last).blur()
    await at(last).hover()
    whole(await namesLook(at(last), LONG_STUDENT.full_name))
    const hovered = await at(last).evaluate((el) => [el.getBoundingClientRect().bottom, el.parentElement.getBoundingClientRect().bottom])
    assert.ok(hovered[0] <= hovered[1] + 0.5, JSON.stringify(hovered))
    await p.mouse.move(1, 1)
  }

  await openPlan(LONG_DAY)
  await check(page, '')
  // The opened card over its neighbour in the dark theme: its own colour, not see-through.
  await page.evaluate(() => localStorage.setItem('zuv-theme', 'zuv-dark'))
  try {
    await openPlan(LONG_DAY)
    await card(id).waitFor()
    await settled()
    await card(id).focus()
    await browser.screenshot(page, 'long-name-card-focused-dark')
    whole(await namesLook(card(id), LONG_STUDENT.full_name))
  } finally {
    await page.evaluate(() => localStorage.setItem('zuv-theme', 'zuv-light'))
  }
  const p = await browser.newPage()
  try {
    await p.setViewportSize({ width: 390, height: 844 })
    await openOnWeb(p, program.web, `/plan?day=${LONG_DAY}`)
    await check(p, '-narrow')
  } finally {
    await p.close()
  }
})

test('a long lesson kind shows from its start, cut with "…", on a desktop and a phone', async () => {
  const name = 'Dil ve Konuşma Terapisi Bireysel'
  const kind = await invoke('create_lesson_kind', { name, cameraCheck: true, flexible: false })
  const id = await createPlan(KIND_DAY, '10:00', 'e-ali', ['s-ayse'], { lessonKindId: Number(kind?.id ?? kind) })
  const look = (p) =>
    p.locator(`[data-plan-id="${id}"]`).evaluate((el, text) => {
      const badge = [...el.querySelectorAll('.badge')].find((b) => b.textContent.trim() === text)
      const range = document.createRange()
      range.selectNodeContents(badge)
      const first = [...range.getClientRects()].find((r) => r.width > 0)
      const b = badge.getBoundingClientRect()
      const line = badge.parentElement
      const end = line.getBoundingClientRect().right - parseFloat(getComputedStyle(line).paddingRight)
      return {
        fromStart: first.left >= b.left,
        cut: badge.scrollWidth > badge.clientWidth,
        ellipsis: getComputedStyle(badge).textOverflow,
        // Inside its line: the line's own "…" does not hide it.
        inside: b.right <= end + 0.5,
        title: badge.title,
      }
    }, name)
  const want = { fromStart: true, cut: true, ellipsis: 'ellipsis', inside: true, title: name }
  await openPlan(KIND_DAY)
  await card(id).waitFor()
  await settled()
  await browser.screenshot(page, 'long-kind-card')
  assert.deepEqual(await look(page), want)
  const p = await browser.newPage()
  try {
    await p.setViewportSize({ width: 390, height: 844 })
    await openOnWeb(p, program.web, `/plan?day=${KIND_DAY}`)
    await p.locator(`[data-plan-id="${id}"]`).waitFor()
    await p.waitForFunction(() => document.getAnimations().every((a) => a.playState !== 'running'))
    await browser.screenshot(p, 'long-kind-card-narrow')
    assert.deepEqual(await look(p), want)
  } finally {
    await p.close()
  }
})

test('a card clicked open rests in its slot after its drawer closes with Escape; one reached by Tab opens until the pointer leaves it', async () => {
  const id = await createPlan(REST_DAY, '10:00', 'e-ali', [LONG_STUDENT.uuid, 's-ayse'])
  const next = await createPlan(REST_DAY, '11:00', 'e-ali', ['s-deniz'])
  const before = await createPlan(REST_DAY, '09:00', 'e-ali', ['s-deniz'])
  await openPlan(REST_DAY)
  await card(next).waitFor()
  await settled()
  await card(id).click()
  const drawer = page.getByRole('dialog')
  await drawer.waitFor()
  await page.keyboard.press('Escape')
  await drawer.waitFor({ state: 'detached' })
  await page.mouse.move(1, 1)
  await settled()
  await browser.screenshot(page, 'card-after-escape')
  assert.equal(await card(id).evaluate((el) => el === document.activeElement), true)
  assert.deepEqual(await twoCards(page, id, next), { overlap: false, lowerShown: true }, 'after Escape')

  // From the card before it, Tab reaches it: it opens over the next lesson, and closes when the
  // pointer that passed over it leaves, though it keeps the focus.
  await card(before).focus()
  await page.keyboard.press('Tab')
  assert.equal(await card(id).evaluate((el) => el === document.activeElement), true)
  assert.equal((await twoCards(page, id, next)).overlap, true, 'reached by Tab')
  await browser.screenshot(page, 'card-tabbed')
  await card(id).hover()
  await page.mouse.move(1, 1)
  assert.deepEqual(await twoCards(page, id, next), { overlap: false, lowerShown: true }, 'after the pointer left')
})

test('a day without lessons keeps its grid drawn while the program has it read again', async () => {
  const day = istanbulDay(testNow() + 20 * 86400e3)
  await openPlan(day)
  await column('e-berk').waitFor()
  // The column drawn first, and from here on every skeleton shown and every column taken away.
  await page.evaluate(() => {
    window.__firstColumn = document.querySelector('[data-educator-body="e-berk"]')
    window.__redrawn = []
    const holds = (n, selector) => n.nodeType === 1 && (n.matches(selector) || !!n.querySelector(selector))
    new MutationObserver((list) => {
      for (const m of list) {
        for (const n of m.addedNodes) if (holds(n, '[data-testid="plan-loading"]')) window.__redrawn.push('skeleton')
        for (const n of m.removedNodes) if (holds(n, '[data-educator-body]')) window.__redrawn.push('columns taken away')
      }
    }).observe(document, { childList: true, subtree: true })
  })
  const read = () => page.evaluate(() => window.__answered.compute_comparison_for_date ?? 0)
  const before = await read()
  // A lesson stored for another day: the program says plans changed, and the page reads its day again.
  await createPlan(istanbulDay(testNow() + 21 * 86400e3), '10:00', 'e-ali', ['s-ayse'])
  await until('the day read again', async () => (await read()) > before)
  await handled()
  const kept = await page.evaluate(() => ({
    redrawn: window.__redrawn,
    sameColumn: document.querySelector('[data-educator-body="e-berk"]') === window.__firstColumn,
  }))
  assert.deepEqual(kept, { redrawn: [], sameColumn: true })
})

test('a reading of the shown day reloads it, and at midnight the view moves to the new day', async () => {
  // The page's clock holds still from here but where the test moves it: the day it shows is the day
  // the lesson is written on, whatever the hour the file runs at.
  // In the last ten minutes of a day it stops in the first second of the next, so that the minutes
  // the test runs it on stay on one day.
  const now0 = await page.evaluate(() => Date.now())
  const nextMidnight = Date.parse(`${istanbulDay(now0 + 86400e3)}T00:00:00+03:00`)
  const pageStart = nextMidnight - now0 < 600e3 ? nextMidnight + 1000 : now0 + 1000
  await page.clock.pauseAt(pageStart)
  const today = istanbulDay(pageStart)
  await createPlan(today, '10:00', 'e-ali', ['s-ayse'])
  await page.goto('about:blank')
  await page.goto(`${program.bridge}/#/plan`)
  await page.locator(`[data-view="plan"][data-date="${today}"]`).waitFor()
  await page.locator('[data-plan-card]').first().waitFor()
  const presenceCalls = () => page.evaluate(() => window.__calls.get_presence_for_date ?? 0)
  await until('the first presence load', async () => {
    await page.clock.runFor(600)
    return (await presenceCalls()) >= 1
  })
  const before = await presenceCalls()
  // A reading of the shown day, of a moment gone by: two seconds ago, or its first second.
  const now = Math.max(pageStart - 2000, Date.parse(`${today}T00:00:01+03:00`))
  const d = new Date(now + 3 * 3600e3)
  const t = `${d.toISOString().slice(0, 19)}+03:00`
  await control(`${fakes.zuv.control}/activities`, [
    { uuid: 'today-1', individual_uuid: 'e-cem', activity_type: 'entry', activity_time: t, created_at: t, updated_at: t },
  ])
  // The page's timers run on its installed clock: let it run while the reading comes in.
  await until('a reload after the reading', async () => {
    await page.clock.runFor(600)
    return (await presenceCalls()) > before
  })

  // An open lesson is closed when the view moves on to the new day.
  await page.locator('[data-plan-card]').first().click()
  await page.locator('[data-view="plan"][data-drawer-mode="edit"]').waitFor()
  const [pageNow, untilMidnight] = await page.evaluate(() => {
    const shifted = Date.now() + 3 * 3600e3
    return [Date.now(), Math.floor(shifted / 86400e3) * 86400e3 + 86400e3 - shifted]
  })
  await page.clock.fastForward(untilMidnight + 1000)
  const next = istanbulDay(pageNow + untilMidnight + 1000)
  assert.notEqual(next, today)
  await page.locator(`[data-view="plan"][data-date="${next}"]`).waitFor()
  assert.equal(await page.locator('[data-view="plan"]').getAttribute('data-drawer-mode'), null)
})
