// The planning tools of the desktop window against the real program: the day recompute, copying
// from last week, session detection, educator preferences and the lesson-kind and service
// catalogues. People and readings come from the fake Zuv server; lessons, kinds and services are
// written through the command bridge.
import assert from 'node:assert/strict'
import { test } from 'node:test'
import { assertTimesBesideLongName, toastShown } from './lib/drawn.mjs'
import { control } from './lib/fakes.mjs'
import { browser, calls, clearCalls, fakes, hub, hubForFile, invoke, must, page, program } from './lib/fileHub.mjs'
import { fetchReadings, istanbulDay, manualPlan, PLAN_PEOPLE, recordCalls, syncPeople, until, zuvAt, zuvReading } from './lib/hub.mjs'
import { testNow } from './lib/time.mjs'
import { openOnWeb, signInOnWeb } from './lib/web.mjs'

// Ece's name is 200 characters long: far wider than the candidate lists.
const LONG_NAME = `Ece Su ${Array(20).fill('Karaosmanoğlu').join(' ')}`.slice(0, 200)
// Two students whose long names share their first 26 letters, as real Turkish names get.
const TWINS = [
  { uuid: 's-abd1', full_name: 'Abdurrahman Şahinbeyoğlu Karaosman', individual_type: 1 },
  { uuid: 's-abd2', full_name: 'Abdurrahman Şahinbeyoğlu Karaman', individual_type: 1 },
]
// An educator whose name is 41 letters without a space (as a name joined by the system that sent it).
const LONG_EDUCATOR = { uuid: 'e-uzun', full_name: 'AbdurrahmanŞahinbeyoğluKaraosmanoğluKaman', individual_type: 2 }
// Names of two short words, which a squeezed column used to cut into letters ("Ay/şe/Yıl/ma/z").
const SHORT_EDUCATOR = { uuid: 'e-ayse', full_name: 'Ayşe Yılmaz', individual_type: 2 }
const TWO_WORDS_EDUCATOR = { uuid: 'e-zeynep', full_name: 'Zeynep Nur Karadağ', individual_type: 2 }
// A service note of the longest kind a secretary writes.
const LONG_NOTE = 'Sabah 07:45 Bağdat Caddesi durağından, akşam 17:30 okul kapısından; şoför Mehmet Bey 0532 000 00 00, yedek araç plakası 34 XYZ 789'
const PEOPLE = [...PLAN_PEOPLE.map((p) => (p.uuid === 's-ece' ? { ...p, full_name: LONG_NAME } : p)), ...TWINS]

const TODAY = istanbulDay(testNow())
const NEXT_WEEK = istanbulDay(testNow() + 7 * 86400e3)
const PAST = istanbulDay(testNow() - 3 * 86400e3)
// The twins came in on a day of their own, without a lesson.
const TWINS_DAY = istanbulDay(testNow() - 5 * 86400e3)
// Deniz came in at 19:30 and left at 19:59 without a lesson: too late for one before closing.
const NOFIT_DAY = istanbulDay(testNow() - 4 * 86400e3)
// Ece came in with room for a lesson, Deniz too late for one: two students without a lesson.
const MIXED_DAY = istanbulDay(testNow() - 6 * 86400e3)
const at = zuvAt
const reading = (uuid, person, type, day, hhmm) => zuvReading(uuid, person, type, at(day, hhmm))
// The past day: Ali and Ayşe have a lesson; Ece comes in without one.
const READINGS = [
  reading('r1', 'e-ali', 'entry', PAST, '09:50'),
  reading('r2', 's-ayse', 'entry', PAST, '10:05'),
  reading('r3', 's-ayse', 'exit', PAST, '11:00'),
  reading('r4', 'e-ali', 'exit', PAST, '12:00'),
  reading('r5', 's-ece', 'entry', PAST, '09:00'),
  reading('r6', 's-ece', 'exit', PAST, '12:00'),
  reading('t1', 's-abd1', 'entry', TWINS_DAY, '09:00'),
  reading('t2', 's-abd1', 'exit', TWINS_DAY, '12:00'),
  reading('t3', 's-abd2', 'entry', TWINS_DAY, '09:10'),
  reading('t4', 's-abd2', 'exit', TWINS_DAY, '12:10'),
  reading('n1', 's-deniz', 'entry', NOFIT_DAY, '19:30'),
  reading('n2', 's-deniz', 'exit', NOFIT_DAY, '19:59'),
  reading('m1', 's-ece', 'entry', MIXED_DAY, '09:00'),
  reading('m2', 's-ece', 'exit', MIXED_DAY, '12:00'),
  reading('m3', 's-deniz', 'entry', MIXED_DAY, '19:30'),
  reading('m4', 's-deniz', 'exit', MIXED_DAY, '19:59'),
]

const createPlan = (...lesson) => manualPlan(must, ...lesson)
const lessonsOf = (day) => invoke('compute_comparison_for_date', { date: day })
const person = async (uuid) => (await invoke('list_individuals')).find((p) => p.uuid === uuid)
const settled = () => page.waitForFunction(() => document.getAnimations().every((a) => a.playState !== 'running'))

async function open(hash, view) {
  await page.goto('about:blank')
  await page.goto(`${program.bridge}/#${hash}`)
  await page.locator(`[data-view="${view}"]`).waitFor()
}

hubForFile({ people: PEOPLE, activities: READINGS, initScripts: [recordCalls], user: { name: 'mudur', password: 'Parola-123' } }, async () => {
  await syncPeople(hub, PEOPLE.length)
  await fetchReadings(hub, 10, PAST, 3)
  await until('the readings of the twins', async () => (await invoke('get_day_individual_bounds', { date: TWINS_DAY }))?.length === 2)
  await until('the readings of the late day', async () => (await invoke('get_day_individual_bounds', { date: NOFIT_DAY }))?.length === 1)
  await until('the readings of the mixed day', async () => (await invoke('get_day_individual_bounds', { date: MIXED_DAY }))?.length === 2)
})

test('a recompute stores the day’s rules and the reset removes them', async () => {
  await createPlan(PAST, '10:00', 'e-ali', ['s-ayse'])
  await open(`/plan?day=${PAST}`, 'plan')
  await page.getByRole('button', { name: 'Yeniden hesapla' }).click()
  const dialog = page.getByRole('dialog', { name: 'Ders Saatlerini Yeniden Hesapla' })
  await dialog.waitFor()
  // A past day: no ignore switch, its note instead.
  await dialog.getByText('Geçmiş tarihlerde erken-bitiş').waitFor()
  assert.equal(await dialog.getByText('Eğitimci çıkışını beklemeden dersi erkene çek').count(), 0)

  await dialog.getByLabel('Geç girişlerde dersi otomatik geç başlat').check()
  const forward = dialog.getByRole('spinbutton').first()
  await forward.fill('121')
  await dialog.getByRole('button', { name: 'Hesapla' }).click()
  await dialog.getByText('0–120 arasında bir değer girin.').waitFor()
  assert.deepEqual(await calls('compute_actual_plans_for_date_with_overrides'), [])

  await forward.fill('35')
  await dialog.getByLabel('Erken çıkışlarda dersi otomatik erken bitir').uncheck()
  await browser.screenshot(page, 'recompute')
  await dialog.getByRole('button', { name: 'Hesapla' }).click()
  await toastShown(page, 'Yeniden hesaplama tamamlandı')
  await dialog.waitFor({ state: 'detached' })
  const [sent] = await calls('compute_actual_plans_for_date_with_overrides')
  assert.deepEqual(sent.args, { date: PAST, maxForwardMinutes: 35, maxBackwardMinutes: 0, earlyFinishIgnoreEducatorExit: false, maxEarlyStartMinutes: 0 })
  const row = program.sql(`SELECT late_start_enabled, late_start_max_minutes, early_finish_enabled FROM day_compute_overrides WHERE date='${PAST}'`)
  assert.equal(row.trim(), '1\t35\t0')
  // The plan view reads the flag again on closing.
  await page.getByRole('button', { name: /Yeniden hesapla/ }).getByText('özel').waitFor()

  await page.getByRole('button', { name: /Yeniden hesapla/ }).click()
  await dialog.getByText('Bu gün için özel kurallar kayıtlı').waitFor()
  assert.equal(await dialog.getByRole('spinbutton').first().inputValue(), '35')
  assert.equal(await dialog.getByLabel('Erken çıkışlarda dersi otomatik erken bitir').isChecked(), false)
  await dialog.getByRole('button', { name: 'Varsayılana al ve hesapla' }).click()
  await toastShown(page, 'Gün varsayılan ayarlara döndürüldü')
  await dialog.waitFor({ state: 'detached' })
  assert.equal(program.sql(`SELECT count(*) FROM day_compute_overrides WHERE date='${PAST}'`).trim(), '0')
})

test('copying from last week skips disabled lessons and creates the others with their services', async () => {
  const service = await must('create_service', { name: 'Sabah', color: 'sky', note: null })
  const serviceId = Number(service?.id ?? service)
  const services = [{ service_id: serviceId, note: 'kapıdan', return_service_mode: 'none', return_service_id: null, return_note: null }]
  const free = await createPlan(TODAY, '09:00', 'e-ali', ['s-ayse'], { studentServices: services })
  const taken = await createPlan(TODAY, '11:00', 'e-berk', ['s-deniz'])
  const off = await createPlan(TODAY, '13:00', 'e-cem', ['s-ece'])
  await createPlan(NEXT_WEEK, '11:00', 'e-berk', ['s-ece'])
  // Cem does not work on that weekday any more.
  const weekday = new Date(`${NEXT_WEEK}T12:00:00Z`).getUTCDay()
  await must('set_individual_visible_weekdays', { uuid: 'e-cem', mask: 127 & ~(1 << ((weekday + 6) % 7)) })

  await open(`/plan/kopyala?to=${NEXT_WEEK}`, 'plan-copy')
  const card = (id) => page.locator(`[data-plan-id="${id}"]`)
  await card(free).waitFor()
  await page.locator('[data-view="plan-copy"][data-loading="false"]').waitFor()
  assert.match(await card(taken).getAttribute('title'), /Bu saatte Berk Can için zaten ders var/)
  assert.match(await card(off).getAttribute('title'), /Bu eğitimci \S+ günü çıkmıyor/)
  await page.getByRole('button', { name: 'Kopyala (1)' }).waitFor()
  await browser.screenshot(page, 'copy')

  await page.getByRole('button', { name: 'Kopyala (1)' }).click()
  await toastShown(page, '1 ders kopyalandı')
  await page.locator(`[data-view="plan"][data-date="${NEXT_WEEK}"]`).waitFor()
  const copied = (await lessonsOf(NEXT_WEEK)).filter((c) => c.educator.zuv_uuid === 'e-ali')
  assert.equal(copied.length, 1)
  assert.equal(copied[0].start_at, at(NEXT_WEEK, '09:00'))
  assert.equal(copied[0].end_at, at(NEXT_WEEK, '09:40'))
  assert.equal(copied[0].students[0].service?.id, serviceId)
  assert.equal(copied[0].students[0].service_note, 'kapıdan')
  assert.equal((await lessonsOf(NEXT_WEEK)).length, 2)
  await must('set_individual_visible_weekdays', { uuid: 'e-cem', mask: 127 })
})

test('detection opened with a student starts with that student chosen', async () => {
  await open(`/plan/tespit?to=${PAST}&student=s-ece`, 'plan-detect')
  await page.getByText('1 öğrenciye hiç seans girilmemiş').waitFor()
  const ece = page.getByTestId('quick-add-students').locator('[data-person="s-ece"]')
  await ece.waitFor()
  assert.equal(await ece.getAttribute('aria-pressed'), 'true')
  await assertTimesBesideLongName(ece, LONG_NAME, '09:00–12:00')
  await browser.screenshot(page, 'detect')
})

test('a day whose one student without a lesson has no room for one does not say that every student has one', async () => {
  await open(`/plan/tespit?to=${NOFIT_DAY}`, 'plan-detect')
  const view = page.locator('[data-view="plan-detect"]')
  await view.getByText('Hiç seans girilmemiş öğrenci var; ancak giriş–çıkış ve mevcut ders aralıklarına 40 dakikalık yeni ders sığmıyor.').waitFor()
  assert.equal(
    (await view.getByRole('note').innerText()).trim(),
    'Hiç seans girilmemiş öğrenciler öncelikli gösterilir. Bir öğrenci ile giriş–çıkış aralığı örtüşen eğitimciyi seçin; seansı bulunan öğrencilere de bireysel veya grup ek seansı yazabilirsiniz.',
  )
  assert.equal(await view.getByText('Tüm öğrencilerin en az bir seansı var', { exact: false }).count(), 0)
  await settled()
  await browser.screenshot(page, 'detect-no-fit')
})

test('the plan view and detection count the same students without a lesson, and detection says for how many one fits', async () => {
  await open(`/plan?day=${MIXED_DAY}`, 'plan')
  const strip = page.getByTestId('plan-summary').getByRole('button', { name: /Hiç seans girilmemiş/ })
  await strip.waitFor()
  assert.equal((await strip.innerText()).replace(/\s+/g, ' ').trim(), 'Hiç seans girilmemiş 2')
  await page.getByRole('button', { name: 'Seans Tespit Et' }).click()
  const view = page.locator(`[data-view="plan-detect"][data-date="${MIXED_DAY}"]`)
  await view.getByText('2 öğrenciye hiç seans girilmemiş · 1 öğrenciye 40 dakikalık ders sığıyor', { exact: true }).waitFor()
  await settled()
  await browser.screenshot(page, 'detect-some-fit')
})

test('two long names with the same start are told apart beside their badge and times at 1280 px', async () => {
  assert.deepEqual(page.viewportSize(), { width: 1280, height: 800 })
  await open(`/plan/tespit?to=${TWINS_DAY}`, 'plan-detect')
  await page.getByText('2 öğrenciye hiç seans girilmemiş').waitFor()
  const list = page.getByTestId('quick-add-students')
  for (const { uuid, full_name: full } of TWINS) {
    const button = list.locator(`[data-person="${uuid}"]`)
    await button.getByText('Hiç seans girilmemiş').waitFor()
    const look = await button.evaluate((el, name) => {
      const n = [...el.children].find((c) => c.title === name)
      const times = [...el.children].filter((c) => c !== n).map((c) => c.getBoundingClientRect())
      return {
        text: n.textContent,
        whole: n.scrollWidth <= n.clientWidth && n.scrollHeight <= n.clientHeight,
        // Badge and times beside the name, not under it.
        beside: times.every((r) => r.left >= n.getBoundingClientRect().right - 0.5),
        inside: el.getBoundingClientRect().right <= el.closest('ul').getBoundingClientRect().right + 0.5,
      }
    }, full)
    assert.deepEqual(look, { text: full, whole: true, beside: true, inside: true }, uuid)
  }
  await settled()
  await browser.screenshot(page, 'detect-long-names')
})

test('on a phone-wide screen each candidate’s name has its own line, the times under it', async () => {
  const web = await browser.newPage()
  try {
    await web.setViewportSize({ width: 390, height: 844 })
    await signInOnWeb(web, program.web)
    await web.goto(`${program.web}/plan/tespit?to=${PAST}`)
    await web.locator('[data-view="plan-detect"]').waitFor()
    await web.getByTestId('quick-add-students').locator('[data-person="s-ece"]').waitFor()
    const looks = await web.locator('[data-testid="quick-add"] button[data-person]').evaluateAll((buttons) =>
      buttons.map((b) => {
        // The name: the part that carries the whole name as its title.
        const name = [...b.children].find((c) => c.title !== '' && c.textContent === c.title)
        const n = name.getBoundingClientRect()
        const inner = b.clientWidth - parseFloat(getComputedStyle(b).paddingLeft) - parseFloat(getComputedStyle(b).paddingRight)
        const rest = [...b.children].filter((c) => c !== name).map((c) => c.getBoundingClientRect())
        return {
          person: b.dataset.person,
          whole: name.scrollWidth <= name.clientWidth && name.scrollHeight <= name.clientHeight,
          lineOfItsOwn: n.width >= inner - 1,
          under: rest.every((r) => r.top >= n.bottom - 0.5),
          restOneLine: new Set(rest.map((r) => Math.round(r.top))).size <= 1,
        }
      }),
    )
    assert.ok(looks.some((l) => l.person.startsWith('e-')) && looks.some((l) => l.person === 's-ece'), JSON.stringify(looks))
    for (const l of looks) {
      // Only the 200-letter name is cut, and it has the whole width of its button.
      assert.deepEqual(l, { ...l, whole: l.person !== 's-ece', lineOfItsOwn: true, under: true, restOneLine: true }, JSON.stringify(l))
    }
    await browser.screenshot(web, 'detect-narrow')
  } finally {
    await web.close()
  }
})

test('educator order and visibility are saved, and leaving with changes asks first', async () => {
  await open('/plan/tercihler', 'educator-prefs')
  const order = () => page.locator('tr[data-uuid]').evaluateAll((rows) => rows.map((r) => r.dataset.uuid))
  await until('three educators', async () => (await order()).length === 3)
  const before = await order()
  // Without an order of their own, the educators stand by name.
  assert.deepEqual(before, ['e-ali', 'e-berk', 'e-cem'])
  const last = 'e-cem'
  await page.getByRole('button', { name: 'Yukarı taşı: Cem Er' }).click()
  // The focus stays on the moved row's button.
  assert.equal(await page.evaluate(() => document.activeElement?.closest('tr')?.dataset.uuid), 'e-cem')
  await until('the moved row', async () => (await order())[1] === last)
  await page.getByText('önce 3.').waitFor()
  await page.getByLabel('Planlamada göster: Berk Can').uncheck()
  await page.getByText('Gizli').waitFor()
  await page.getByText('Kaydedilmemiş değişiklikler var').waitFor()
  await settled()
  await browser.screenshot(page, 'educator-prefs')

  await page.getByRole('button', { name: 'Plana dön' }).click()
  const ask = page.getByRole('alertdialog').filter({ hasText: 'Kaydedilmemiş değişiklikler' })
  await ask.waitFor()
  await ask.getByRole('button', { name: 'Geri dön' }).click()
  await page.locator('[data-view="educator-prefs"]').waitFor()

  await clearCalls()
  await page.getByRole('button', { name: 'Kaydet' }).click()
  await toastShown(page, 'Eğitimci tercihleri kaydedildi')
  await page.locator('[data-view="plan"]').waitFor()
  const expected = [before[0], last, before[1]]
  assert.deepEqual((await calls('set_educator_sort_order')).map((c) => c.args.orderedUuids), [expected])
  assert.deepEqual((await calls('set_individual_show_in_planning')).map((c) => c.args), [{ uuid: 'e-berk', value: false }])
  assert.deepEqual(await calls('set_individual_visible_weekdays'), [])
  assert.equal((await person('e-berk')).show_in_planning, false)
  const rows = await invoke('list_individuals')
  const sorted = expected.map((u) => rows.find((r) => r.uuid === u).sort_order)
  assert.ok(sorted[0] < sorted[1] && sorted[1] < sorted[2], JSON.stringify(sorted))
  await must('set_individual_show_in_planning', { uuid: 'e-berk', value: true })
})

/** Where a text stands in its card (the table's rounded box): whole, and inside the box. */
async function placeOf(p, text, cardSelector) {
  return p.evaluate(
    ([t, sel]) => {
      const el = [...document.querySelectorAll(`${sel} *`)].find((n) => n.textContent.trim() === t && ![...n.children].some((c) => c.textContent.trim() === t))
      const card = el.closest(sel).getBoundingClientRect()
      const r = el.getBoundingClientRect()
      return {
        found: el.textContent.trim() === t,
        whole: el.scrollWidth <= el.clientWidth && el.scrollHeight <= el.clientHeight,
        inside: r.left >= card.left - 0.5 && r.right <= card.right + 0.5,
      }
    },
    [text, cardSelector],
  )
}

/**
 * How the educator preferences stand in `p`: the words of each name that a line break cuts, the
 * table scrolled to its end with the weekend's header and boxes inside the card, and whether the
 * page itself is wider than the window.
 */
function prefsLook(p, names) {
  return p.evaluate((names) => {
    const box = document.querySelector('[data-view="educator-prefs"] div:has(> table)')
    box.scrollLeft = box.scrollWidth
    const card = box.getBoundingClientRect()
    const inside = (el) => {
      const r = el.getBoundingClientRect()
      return r.left >= card.left - 0.5 && r.right <= card.right + 0.5
    }
    const cut = []
    for (const name of names) {
      const walker = document.createTreeWalker(box, NodeFilter.SHOW_TEXT)
      let node = walker.nextNode()
      while (node && node.textContent.trim() !== name) node = walker.nextNode()
      if (!node) {
        cut.push(`${name}: not shown`)
        continue
      }
      const text = node.textContent
      for (const m of text.matchAll(/\S+/g)) {
        const range = document.createRange()
        range.setStart(node, m.index)
        range.setEnd(node, m.index + m[0].length)
        // A word on one line is one box; a word broken across lines is one box a line.
        if ([...range.getClientRects()].filter((r) => r.width > 0).length !== 1) cut.push(m[0])
      }
    }
    const weekend = [...box.querySelectorAll('thead th')].slice(-2)
    const boxes = [...box.querySelectorAll('tbody tr')].flatMap((tr) => [...tr.children].slice(-2))
    const out = {
      cut,
      weekendInside: [...weekend, ...boxes].every(inside),
      pageWider: document.documentElement.scrollWidth > document.documentElement.clientWidth,
    }
    box.scrollLeft = 0
    return out
  }, names)
}

test('educator names break between words only, and the table scrolls in its card to the weekend, at 1280, 1024 and 390 px', async () => {
  const educators = [LONG_EDUCATOR, SHORT_EDUCATOR, TWO_WORDS_EDUCATOR]
  await control(`${fakes.zuv.control}/individuals`, [...PEOPLE, ...educators])
  await syncPeople(hub, PEOPLE.length + educators.length)
  const names = [...PLAN_PEOPLE.filter((p) => p.individual_type === 2), ...educators].map((p) => p.full_name)
  const want = { cut: [], weekendInside: true, pageWider: false }
  try {
    for (const width of [1280, 1024]) {
      await page.setViewportSize({ width, height: 800 })
      await open('/plan/tercihler', 'educator-prefs')
      await page.locator(`tr[data-uuid="${LONG_EDUCATOR.uuid}"]`).waitFor()
      await page.getByRole('button', { name: 'Paz', exact: true }).waitFor()
      await settled()
      await browser.screenshot(page, `educator-prefs-${width}`)
      const look = await prefsLook(page, names)
      assert.deepEqual(look, want, `${width} px: ${JSON.stringify(look)}`)
    }
  } finally {
    await page.setViewportSize({ width: 1280, height: 800 })
  }
  const web = await browser.newPage()
  try {
    await web.setViewportSize({ width: 390, height: 844 })
    await openOnWeb(web, program.web, '/plan/tercihler')
    await web.locator(`tr[data-uuid="${LONG_EDUCATOR.uuid}"]`).waitFor()
    await web.waitForFunction(() => document.getAnimations().every((a) => a.playState !== 'running'))
    await browser.screenshot(web, 'educator-prefs-390')
    const look = await prefsLook(web, names)
    assert.deepEqual(look, want, `390 px: ${JSON.stringify(look)}`)
    // Scrolled to its end, the weekend is what the card shows.
    await web.locator('[data-view="educator-prefs"] div:has(> table)').evaluate((box) => (box.scrollLeft = box.scrollWidth))
    await browser.screenshot(web, 'educator-prefs-390-weekend')
  } finally {
    await web.close()
  }
})

test('a long service note wraps inside the list’s card, on a desktop and a phone', async () => {
  await must('create_service', { name: 'Uzun Yol', color: 'violet', note: LONG_NOTE })
  const table = '[data-view="services"] div:has(> table)'
  await open('/servisler', 'services')
  await page.getByRole('row', { name: /Uzun Yol/ }).waitFor()
  await settled()
  await browser.screenshot(page, 'services-long-note')
  const wide = await placeOf(page, LONG_NOTE, table)
  assert.deepEqual(wide, { ...wide, found: true, whole: true, inside: true }, JSON.stringify(wide))

  const web = await browser.newPage()
  try {
    await web.setViewportSize({ width: 390, height: 844 })
    await openOnWeb(web, program.web, '/servisler')
    await web.getByRole('row', { name: /Uzun Yol/ }).waitFor()
    await web.waitForFunction(() => document.getAnimations().every((a) => a.playState !== 'running'))
    await browser.screenshot(web, 'services-long-note-narrow')
    const narrow = await placeOf(web, LONG_NOTE, table)
    assert.deepEqual(narrow, { ...narrow, found: true, whole: true, inside: true }, JSON.stringify(narrow))
  } finally {
    await web.close()
  }
})

test('a status colour typed in upper case is stored in lower case; a bad one keeps the stored colour', async () => {
  await open('/plan/ders-turleri', 'lesson-kinds')
  await page.getByRole('button', { name: 'Tür ekle' }).click()
  const drawer = page.getByRole('dialog', { name: 'Tür ekle' })
  await drawer.waitFor()
  await drawer.getByLabel('Tür adı').fill('Okul Dışı')
  // Each slot has a colour picker and a text field under the same name: the text field is the one typed in.
  const typed = page.locator('input[type="text"]')
  const onTime = drawer.getByRole('textbox', { name: 'Dersi tamamladı' }).and(typed)
  await onTime.fill('#ABCDEF ')
  await onTime.press('Tab')
  assert.equal(await onTime.inputValue(), '#abcdef')
  const absent = drawer.getByRole('textbox', { name: 'Derste yoktu' }).and(typed)
  await absent.fill('kırmızı')
  await absent.press('Tab')
  await drawer.getByText('Geçersiz renk. Durum renkleri #RRGGBB biçiminde olmalı.').waitFor()
  assert.equal(await absent.inputValue(), '#ef4444')
  await settled()
  await browser.screenshot(page, 'kind-editor')
  await drawer.getByRole('button', { name: 'Kaydet' }).click()
  await toastShown(page, 'Ders türü kaydedildi')
  const kind = (await invoke('list_lesson_kinds')).find((k) => k.name === 'Okul Dışı')
  assert.equal(kind.color_on_time, '#abcdef')
  assert.equal(kind.color_absent, null)
  await page.getByRole('row', { name: /Okul Dışı/ }).waitFor()
  await browser.screenshot(page, 'kinds')
})

test('removing a student from a service clears only that student’s service', async () => {
  const created = await must('create_service', { name: 'Akşam', color: 'violet', note: 'Plaka 34 ABC 12' })
  const id = Number(created?.id ?? created)
  await must('set_individual_service', { uuid: 's-ayse', serviceId: id, serviceNote: 'okul', returnServiceMode: 'none', returnServiceId: null, returnNote: null })
  await must('set_individual_service', { uuid: 's-deniz', serviceId: id, serviceNote: null, returnServiceMode: 'same', returnServiceId: null, returnNote: null })

  await open('/servisler', 'services')
  await page.getByRole('row', { name: /Akşam/ }).getByText('2 öğrenci').waitFor()
  await page.getByRole('row', { name: /Akşam/ }).click()
  const drawer = page.getByRole('dialog', { name: 'Servisi düzenle' })
  await drawer.waitFor()
  await drawer.locator('[data-student="s-ayse"]').waitFor()
  await settled()
  await browser.screenshot(page, 'service-editor')
  await clearCalls()
  await drawer.getByRole('button', { name: 'Sil Ayşe Kaya' }).click()
  await drawer.getByRole('button', { name: 'Kaydet' }).click()
  await toastShown(page, 'Servis kaydedildi')
  assert.deepEqual((await calls('set_individual_service')).map((c) => c.args), [
    { uuid: 's-ayse', serviceId: null, serviceNote: null, returnServiceMode: 'none', returnServiceId: null, returnNote: null },
  ])
  // The page sends Ayşe's return trip as it was; the program drops it with her pickup service.
  assert.equal((await person('s-ayse')).service_id ?? null, null)
  const deniz = await person('s-deniz')
  assert.equal(deniz.service_id, id)
  assert.equal(deniz.return_service_mode, 'same')
  await page.getByRole('row', { name: /Akşam/ }).getByText('1 öğrenci').waitFor()
  await browser.screenshot(page, 'services')
})
