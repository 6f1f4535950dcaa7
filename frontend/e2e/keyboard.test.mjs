// Every dialog and menu by keyboard against the real program: opened with Enter from its button,
// it takes the focus, Tab and Shift+Tab go round its own controls and never reach the page behind,
// Escape closes it as its close button does, and the focus is back on the button that opened it.
// The session report's rows are reached with Tab and opened with Enter, as the people list's are.
import assert from 'node:assert/strict'
import { randomBytes } from 'node:crypto'
import { test } from 'node:test'
import { browser, hub, hubForFile, page, program } from './lib/fileHub.mjs'
import { fetchReadings, istanbulDay, localScreen, manualPlan, PLAN_PEOPLE, syncPeople, until, zuvAt, zuvReading } from './lib/hub.mjs'
import { scaled, testNow } from './lib/time.mjs'
import { signInOnWeb } from './lib/web.mjs'

const PAST = istanbulDay(testNow() - 7 * 86400e3)
const reading = (uuid, person, type, hhmm) => zuvReading(uuid, person, type, zuvAt(PAST, hhmm))
// Ayşe and Deniz have a lesson and room for another; Ece comes in without any lesson.
const READINGS = [
  reading('r1', 'e-ali', 'entry', '09:50'),
  reading('r2', 's-ayse', 'entry', '09:55'),
  reading('r3', 's-ayse', 'exit', '12:30'),
  reading('r4', 'e-ali', 'exit', '13:00'),
  reading('r5', 'e-berk', 'entry', '08:30'),
  reading('r6', 's-deniz', 'entry', '08:40'),
  reading('r7', 's-deniz', 'exit', '12:30'),
  reading('r8', 'e-berk', 'exit', '13:00'),
  reading('r9', 's-ece', 'entry', '09:00'),
  reading('r10', 's-ece', 'exit', '12:00'),
]

hubForFile(() => {
  // A screen is registered with the loopback worker, which checks the program's signatures.
  const key = randomBytes(32).toString('hex')
  process.env.QUOREL_SERVICE_KEY = key
  return {
    fakes: ['worker'],
    people: PLAN_PEOPLE,
    activities: READINGS,
    env: (f) => ({ QUOREL_WORKER_URL: f.worker.url, QUOREL_SERVICE_KEY: key }),
    user: { name: 'mudur', password: 'Parola-123' },
  }
}, async () => {
  await syncPeople(hub, PLAN_PEOPLE.length)
  await fetchReadings(hub, 10, PAST, 5)
  await manualPlan(hub.must, PAST, '10:00', 'e-ali', ['s-ayse'])
  await manualPlan(hub.must, PAST, '09:00', 'e-berk', ['s-deniz'])
  await localScreen(hub.must, { name: 'Giriş Ekranı', password: 'gizli-1' })
})

async function open(route, ready) {
  await page.goto('about:blank')
  await page.goto(`${program.bridge}/#/${route}`)
  await ready.waitFor({ timeout: scaled(60000) })
}
// Screenshots wait for the opening animations to end; a spinner's never does, nor one that follows
// scrolling instead of time.
const settled = (p = page) =>
  p.waitForFunction(() =>
    document
      .getAnimations()
      .every((a) => a.playState !== 'running' || a.timeline !== document.timeline || a.effect?.getTiming().iterations === Infinity),
  )
const hasFocus = (loc) => loc.evaluate((el) => el === document.activeElement)
/** What has the focus, for the messages: its tag and text or label. */
const focused = (p = page) =>
  p.evaluate(() => {
    const a = document.activeElement
    return a ? `${a.tagName} ${(a.getAttribute('aria-label') ?? a.textContent ?? '').trim().slice(0, 40)}` : 'none'
  })
const focusInside = (surface) => surface.evaluate((el) => el.contains(document.activeElement))
// A round of Tab over a dialog's controls: as many presses as it has candidates, and two more.
const roundLength = (surface) =>
  surface.evaluate((el) => el.querySelectorAll('a[href], button, input, select, textarea, [tabindex]').length + 2)

/**
 * Opens `surface` with Enter on `opener`, checks that it took the focus and keeps it through a
 * round of Tab and one of Shift+Tab, screenshots it, closes it with Escape and checks that the
 * focus is back on `opener`. `open` opens it another way from the keyboard (a menu's entry). On
 * the page the two locators are on.
 */
async function walk(opener, surface, shot, open = async () => (await opener.focus(), await opener.page().keyboard.press('Enter'))) {
  const p = surface.page()
  await open()
  await surface.waitFor()
  await until(`the focus inside ${shot}`, () => focusInside(surface), 10000)
  await settled(p)
  await browser.screenshot(p, shot)
  const n = await roundLength(surface)
  for (const key of ['Tab', 'Shift+Tab']) {
    for (let i = 1; i <= n; i++) {
      await p.keyboard.press(key)
      assert.ok(await focusInside(surface), `${shot}: ${key} ${i} left the dialog for ${await focused(p)}`)
    }
  }
  await p.keyboard.press('Escape')
  await surface.waitFor({ state: 'detached' })
  assert.ok(await hasFocus(opener), `${shot}: the focus after Escape is on ${await focused(p)}`)
}

test('the plan strip’s student lists, the "Daha fazla" and "Video Rehberi" menus and the delete question', async () => {
  await open(`plan?day=${PAST}`, page.locator(`[data-view="plan"][data-date="${PAST}"]`))
  const strip = page.getByTestId('plan-summary')
  const unplanned = strip.getByRole('button', { name: /Hiç seans girilmemiş/ })
  await walk(unplanned, page.getByRole('dialog', { name: 'Hiç seans girilmemiş öğrenciler' }), 'unplanned')
  await walk(strip.getByRole('button', { name: /Ek seans yazılabilir/ }), page.getByRole('dialog', { name: 'Ek seans yazılabilecek öğrenciler' }), 'available')

  // With a student list open, Enter reaches only the list: a grid button behind it opens nothing.
  await unplanned.focus()
  await page.keyboard.press('Enter')
  const list = page.getByRole('dialog', { name: 'Hiç seans girilmemiş öğrenciler' })
  await list.waitFor()
  const close = list.getByRole('button', { name: 'Kapat' })
  await until('the focus inside the list', () => focusInside(list), 10000)
  for (let i = 0; !(await hasFocus(close)); i++) {
    assert.ok(i < 20, `Tab never reached "Kapat"; the focus is on ${await focused()}`)
    await page.keyboard.press('Tab')
    assert.ok(await focusInside(list), `Tab left the list for ${await focused()}`)
  }
  await page.keyboard.press('Enter')
  await list.waitFor({ state: 'detached' })
  assert.equal(await page.getByRole('dialog', { name: 'Hızlı seans ekle' }).count(), 0)
  assert.ok(await hasFocus(unplanned))

  const more = page.getByRole('button', { name: 'Daha fazla' })
  const moreMenu = page.getByRole('menu', { name: 'Daha fazla' })
  await walk(more, moreMenu, 'more-menu')
  const video = page.getByRole('button', { name: 'Video Rehberi' })
  await walk(video, page.getByRole('menu', { name: 'Video Rehberi' }), 'video-menu')

  // A menu entry that asks a question: the menu hands the focus back to its button, the question
  // takes it, and Escape (no) returns it to the button.
  await more.focus()
  await page.keyboard.press('Enter')
  await moreMenu.getByRole('menuitem', { name: 'Tüm planları sil' }).press('Enter')
  const ask = page.getByRole('alertdialog', { name: 'Tüm planları sil' })
  await ask.waitFor()
  await until('the focus inside the question', () => focusInside(ask), 10000)
  await settled()
  await browser.screenshot(page, 'delete-question')
  await page.keyboard.press('Tab')
  await page.keyboard.press('Tab')
  assert.ok(await focusInside(ask), `Tab left the question for ${await focused()}`)
  await page.keyboard.press('Escape')
  await ask.waitFor({ state: 'detached' })
  assert.ok(await hasFocus(more), `after the question the focus is on ${await focused()}`)
  assert.equal((await hub.must('compute_comparison_for_date', { date: PAST })).length, 2)

  await walk(page.getByRole('button', { name: 'Web Panel Bilgileri' }), page.getByRole('dialog', { name: 'Web Yönetim Arayüzüne Erişim' }), 'web-address')
})

test('the plan view’s own dialogs: quick add, recompute, a lesson’s drawer and the integration', async () => {
  await open(`plan?day=${PAST}`, page.locator(`[data-view="plan"][data-date="${PAST}"]`))
  await walk(page.locator('button[data-time="14:00"]'), page.getByRole('dialog', { name: 'Hızlı seans ekle' }), 'quick-add')
  await walk(page.getByRole('button', { name: 'Yeniden hesapla' }), page.getByRole('dialog', { name: 'Ders Saatlerini Yeniden Hesapla' }), 'recompute')
  await walk(page.locator('[data-plan-card]').first(), page.getByRole('dialog', { name: 'Planı düzenle' }), 'lesson-drawer')
  const more = page.getByRole('button', { name: 'Daha fazla' })
  await walk(more, page.getByRole('dialog', { name: 'Lila / EÇOP / Yo-Peck Entegrasyonu' }), 'integration', async () => {
    await more.focus()
    await page.keyboard.press('Enter')
    await page.getByRole('menuitem', { name: 'Lila/EÇOP/Yo-Peck Entegrasyonu' }).press('Enter')
  })
})

test('the Zuv check of the history page; the Zuv access dialog and its scan on the settings page', async () => {
  await open('history', page.getByRole('button', { name: 'Zuv verilerini kontrol et' }))
  await walk(page.getByRole('button', { name: 'Zuv verilerini kontrol et' }), page.getByRole('dialog', { name: 'Zuv veri kontrolü' }), 'zuv-verify')

  await open('settings', page.getByRole('button', { name: 'Bilgileri Değiştir' }))
  const change = page.getByRole('button', { name: 'Bilgileri Değiştir' })
  const access = page.getByRole('dialog', { name: 'Zuv Erişim Bilgilerini Güncelle' })
  await change.focus()
  await page.keyboard.press('Enter')
  await access.waitFor()
  await until('the focus inside the access dialog', () => focusInside(access), 10000)
  // The scan lies over the access dialog: Escape closes it alone, then the access dialog.
  await walk(access.getByRole('button', { name: 'Otomatik Tara' }), page.getByRole('dialog', { name: 'Otomatik Zuv Taraması' }), 'zuv-scan')
  assert.equal(await access.count(), 1)
  await walk(change, access, 'zuv-access', async () => {})
})

test('"Yeni Kullanıcı" on the users page', async () => {
  await open('users', page.getByRole('heading', { name: 'Kullanıcılar' }))
  await walk(page.getByRole('button', { name: 'Yeni Kullanıcı' }), page.getByRole('dialog', { name: 'Yeni Kullanıcı' }), 'new-user')
})

test('the merge candidates and a person’s drawer on the people page', async () => {
  await open('people', page.getByRole('heading', { name: 'Kişiler' }))
  await walk(page.getByRole('button', { name: 'Birleştirme adayları' }), page.getByRole('dialog', { name: 'Kişi birleştirme adayları' }), 'merge-candidates')
  const row = page.locator('tbody tr[data-person]', { hasText: 'Ece Su' })
  const drawer = page.getByRole('dialog', { name: 'Kişi Detayı' })
  await walk(row, drawer, 'person-drawer')

  // The delete question lies over the drawer: Escape closes it alone, then the drawer.
  await row.press('Enter')
  await until('the focus inside the drawer', () => focusInside(drawer), 10000)
  await walk(drawer.getByRole('button', { name: 'Kişiyi sil' }), page.getByRole('dialog', { name: 'Kişiyi sil' }), 'person-delete')
  assert.equal(await drawer.count(), 1)
  await page.keyboard.press('Escape')
  await drawer.waitFor({ state: 'detached' })
  assert.ok(await hasFocus(row), `after the drawer the focus is on ${await focused()}`)

  // "Geri alınabilir sil" closes the question and leaves the drawer on the person, now deleted:
  // "Geri yükle", where "Kişiyi sil" stood, has the focus, and after it "Kişiyi sil" again.
  await row.press('Enter')
  await until('the focus inside the drawer', () => focusInside(drawer), 10000)
  const remove = drawer.getByRole('button', { name: 'Kişiyi sil' })
  await remove.press('Enter')
  const ask = page.getByRole('dialog', { name: 'Kişiyi sil' })
  await until('the focus inside the question', () => focusInside(ask), 10000)
  await ask.getByRole('button', { name: 'Geri alınabilir sil' }).press('Enter')
  await ask.waitFor({ state: 'detached' })
  const restore = drawer.getByRole('button', { name: 'Geri yükle' })
  await until('the focus on "Geri yükle"', () => hasFocus(restore), 10000)
  await settled()
  await browser.screenshot(page, 'person-soft-deleted')
  await page.keyboard.press('Enter')
  await until('the focus on "Kişiyi sil"', () => hasFocus(remove), 10000)
  assert.equal((await hub.must('list_individuals')).find((r) => r.uuid === 's-ece')?.deleted_at, null)
  await page.keyboard.press('Escape')
  await drawer.waitFor({ state: 'detached' })
})

test('a screen’s access dialog and the install help it opens', async () => {
  await open('screens', page.getByRole('heading', { name: 'Ekranlar' }))
  const access = page.locator('tr', { hasText: 'Giriş Ekranı' }).getByRole('button', { name: 'Erişim Bilgileri' })
  const qr = page.getByRole('dialog', { name: 'QR göster' })
  await access.focus()
  await page.keyboard.press('Enter')
  await qr.waitFor()
  await until('the focus inside the access dialog', () => focusInside(qr), 10000)
  // The help lies over the access dialog: Escape closes it alone, then the access dialog.
  await walk(qr.getByRole('button', { name: 'Uygulama olarak nasıl yüklenir?' }), page.getByRole('dialog', { name: 'Uygulama olarak yükle' }), 'install-help')
  assert.equal(await qr.count(), 1)
  await page.keyboard.press('Escape')
  await qr.waitFor({ state: 'detached' })
  assert.ok(await hasFocus(access), `after the access dialog the focus is on ${await focused()}`)
  await walk(access, qr, 'access-qr')
})

test('the mobile users’ dialog and password question', async () => {
  await hub.must('mobile_user_create', {
    displayName: 'Telefon', username: 'telefon', password: 'Parola-123', role: 'viewer',
    scopedEducatorUuid: null, canStartEarly: false, flowScope: 'all', nameDisplay: 'masked',
  })
  const add = page.getByRole('button', { name: 'Mobil Kullanıcı Ekle' })
  await open('mobile', add)
  await walk(add, page.getByRole('dialog', { name: 'Mobil Kullanıcı Ekle' }), 'mobile-user')
  const reset = page.locator('tr', { hasText: 'Telefon' }).getByRole('button', { name: 'Şifre Sıfırla' })
  await walk(reset, page.getByRole('dialog', { name: 'Şifre Sıfırla — Telefon' }), 'mobile-password')
})

test('the session report’s rows are reached with Tab and opened with Enter', async () => {
  await open('report', page.getByRole('heading', { name: 'Seans Raporu' }))
  await page.getByLabel('Başlangıç').fill(PAST)
  await page.getByLabel('Bitiş').fill(PAST)
  const row = page.locator('table tbody tr', { hasText: 'Ali Yılmaz' })
  await row.waitFor()
  // From the last sort button of the header, Tab lands on the first row.
  await page.getByRole('button', { name: 'Yap.', exact: true }).focus()
  const first = page.locator('table tbody tr').first()
  await page.keyboard.press('Tab')
  assert.ok(await hasFocus(first), `Tab from the header reached ${await focused()}`)
  await walk(row, page.getByRole('dialog', { name: 'Ali Yılmaz — ders detayı' }), 'report-row')
})

test('the calendars of the date buttons and the lists of the people pickers', async () => {
  const calendar = page.getByRole('dialog', { name: 'Takvim' })
  await open('history', page.getByRole('button', { name: 'Başlangıç' }))
  await walk(page.getByRole('button', { name: 'Başlangıç' }), calendar, 'history-calendar')
  await walk(page.getByTestId('person-picker'), page.getByRole('listbox'), 'history-person')

  await open(`plan?day=${PAST}`, page.locator(`[data-view="plan"][data-date="${PAST}"]`))
  await walk(page.getByTestId('plan-date'), calendar, 'plan-calendar')
  await walk(page.getByRole('button', { name: 'Eğitimci', exact: true }), page.getByRole('listbox', { name: 'Eğitimci' }), 'plan-educators')
  await walk(page.getByRole('button', { name: 'Öğrenci', exact: true }), page.getByRole('listbox', { name: 'Öğrenci' }), 'plan-students')

  await open(`plan/kontrol?day=${PAST}`, page.getByRole('button', { name: 'Bitiş' }))
  await walk(page.getByRole('button', { name: 'Bitiş' }), calendar, 'check-calendar')
  // A day chosen by keyboard closes the calendar and gives the focus back to its button.
  const start = page.getByRole('button', { name: 'Başlangıç' })
  await start.press('Enter')
  await until('the focus inside the calendar', () => focusInside(calendar), 10000)
  const before = istanbulDay(Date.parse(`${PAST}T12:00:00+03:00`) - 86400e3)
  if (before.slice(0, 7) !== PAST.slice(0, 7)) await calendar.getByRole('button', { name: 'Önceki ay' }).press('Enter')
  await calendar.locator(`button[data-date="${before}"]`).press('Enter')
  await calendar.waitFor({ state: 'detached' })
  assert.ok(await hasFocus(start), `after the day the focus is on ${await focused()}`)
  await page.getByText('2 gün', { exact: true }).waitFor()
})

test('the live view’s "Bildirim ayarları" and its person picker', async () => {
  const settings = page.getByRole('button', { name: 'Bildirim ayarları' })
  await open('', settings)
  await walk(settings, page.getByRole('dialog', { name: 'Bildirim ayarları' }), 'alert-settings')
  await walk(page.getByTestId('person-picker'), page.getByRole('listbox'), 'live-person')
})

test('the LAN build’s menu on a narrow screen', async () => {
  const lan = await browser.newPage()
  try {
    await lan.setViewportSize({ width: 390, height: 844 })
    await signInOnWeb(lan, program.web)
    const menu = lan.getByRole('button', { name: 'Menü', exact: true })
    await walk(menu, lan.getByRole('dialog', { name: 'Menü' }), 'lan-menu')
    // An entry chosen by keyboard closes the menu; the focus is on the menu button, not lost.
    await menu.press('Enter')
    const drawer = lan.getByRole('dialog', { name: 'Menü' })
    await until('the focus inside the menu', () => focusInside(drawer), 10000)
    await drawer.getByRole('button', { name: 'Kişiler' }).press('Enter')
    await lan.getByRole('heading', { name: 'Kişiler' }).waitFor()
    await drawer.waitFor({ state: 'detached' })
    assert.ok(await hasFocus(menu), `after the entry the focus is on ${await focused(lan)}`)
  } finally {
    await lan.close()
  }
})
