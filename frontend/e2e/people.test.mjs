// The people page against the real program: people from the fake Zuv server through the people
// sync, local people made in the drawer and checked in the database, duplicates, deletion.
import assert from 'node:assert/strict'
import { test } from 'node:test'
import { toastShown } from './lib/drawn.mjs'
import { control } from './lib/fakes.mjs'
import { browser, calls, clearCalls, fakes, hub, hubForFile, invoke, page, program } from './lib/fileHub.mjs'
import { istanbulDay, manualPlan, recordCalls, until } from './lib/hub.mjs'
import { scaled, testNow } from './lib/time.mjs'
import { signInOnWeb } from './lib/web.mjs'

const PEOPLE = [
  { uuid: 'z-ogrenci', full_name: 'A*** Y***', identity_number: '1*********2', individual_type: 1 },
  { uuid: 'z-egitimci', full_name: 'B*** K***', identity_number: '3*********4', individual_type: 2 },
  { uuid: 'z-cagla', full_name: 'Ç*** D***', identity_number: '5*********6', individual_type: 1 },
]

const people = async () => await invoke('list_individuals')
const byName = async (name) => (await people()).filter((p) => p.full_name_plain === name)

hubForFile({ people: PEOPLE, initScripts: [recordCalls], user: { name: 'mudur', password: 'Parola-123' } }, async () => {
  await hub.must('sync_all_individuals')
  await hub.must('create_service', { name: 'Sarı Servis', color: 'amber', note: null })
  await until('the people in the program', async () => (await people())?.length === PEOPLE.length)
})

async function openPeople(query = '') {
  await page.goto('about:blank')
  await page.goto(`${program.bridge}/#/people${query}`)
  await page.getByRole('heading', { name: 'Kişiler' }).waitFor({ timeout: scaled(60000) })
}
const row = (text) => page.locator('tbody tr[data-person]', { hasText: text })
const drawer = () => page.getByRole('dialog', { name: /Kişi Detayı|Yeni Kişi/ })
const total = () => page.getByTestId('people-total').textContent()

async function openCreate() {
  await page.getByRole('button', { name: 'Kişi ekle' }).click()
  const d = page.getByRole('dialog', { name: 'Yeni Kişi' })
  await d.waitFor()
  return d
}

test('the synced people are listed, searched with Turkish folding and sorted by role', async () => {
  await openPeople()
  await row('A*** Y***').waitFor()
  assert.equal(await total(), 'Toplam: 3 kişi')
  await page.getByRole('searchbox', { name: 'Ara...' }).fill('c*** d')
  await until('the folded search', async () => (await total()) === 'Toplam: 1 kişi')
  await row('Ç*** D***').waitFor()
  await page.getByRole('searchbox', { name: 'Ara...' }).fill('')
  await page.getByRole('button', { name: 'Rol' }).click()
  const names = await page.locator('tbody tr[data-person] td:first-child').allTextContents()
  assert.deepEqual(names.map((n) => n.trim()), ['A*** Y***', 'Ç*** D***', 'B*** K***'])
  await browser.screenshot(page, 'people-list')
})

test('a local person made in the drawer is stored with the bare TC digits; a bad TC calls nothing', async () => {
  await openPeople()
  let d = await openCreate()
  await d.getByLabel('Açık Ad').fill('  Elif   Kaya ')
  await d.getByLabel('TC').fill('123456789')
  await clearCalls()
  await d.getByRole('button', { name: 'Kişiyi oluştur' }).click()
  await d.getByText('TC kimlik numarası boş bırakılmalı veya 11 rakam olmalıdır.').waitFor()
  assert.deepEqual(await calls('create_local_person'), [])
  await browser.screenshot(page, 'people-drawer-create-invalid')

  await d.getByLabel('TC').fill('111-222 333.4/4')
  await d.getByRole('button', { name: 'Kişiyi oluştur' }).click()
  await d.waitFor({ state: 'detached' })
  await toastShown(page, 'Kişi oluşturuldu')
  assert.equal(program.sql("SELECT source, identity_number_plain FROM individuals WHERE full_name_plain='Elif Kaya'"), 'local\t11122233344')
  await row('Elif Kaya').getByText('Yerel').waitFor()

  await row('Elif Kaya').click()
  d = drawer()
  await d.getByRole('heading', { name: 'Kişi Detayı' }).waitFor()
  assert.equal(await d.getByLabel('TC').inputValue(), '11122233344')
  await browser.screenshot(page, 'people-drawer-local')
  await d.getByRole('button', { name: 'İptal' }).click()
  await d.waitFor({ state: 'detached' })
})

test('a Zuv person shows masked fields and its server values; an educator has weekday chips', async () => {
  await openPeople()
  await row('B*** K***').click()
  const d = drawer()
  await d.getByLabel('Maskeli Ad').waitFor()
  assert.equal(await d.getByLabel('Maskeli Ad').inputValue(), 'B*** K***')
  await d.getByText('Sunucu değeri: 3*********4').waitFor()
  await d.getByRole('button', { name: 'Cmt' }).click()
  await browser.screenshot(page, 'people-drawer-zuv-educator')
  // An unsaved change asks before closing.
  await d.getByRole('button', { name: 'İptal' }).click()
  const ask = page.getByRole('alertdialog')
  await ask.getByText('Kaydedilmemiş değişiklikler var. Yine de kapatılsın mı?').waitFor()
  await ask.getByRole('button', { name: 'İptal' }).click()
  await d.getByRole('button', { name: 'Kaydet' }).click()
  await d.waitFor({ state: 'detached' })
  const educator = (await people()).find((p) => p.uuid === 'z-egitimci')
  assert.equal(educator.visible_weekdays, 127 & ~(1 << 5))

  await row('A*** Y***').click()
  await drawer().getByLabel('Servis', { exact: true }).waitFor()
  await browser.screenshot(page, 'people-drawer-zuv-student')
  await drawer().getByRole('button', { name: 'İptal' }).click()
})

test('a TC held by a deleted person offers to restore and open it', async () => {
  const made = await invoke('create_local_person', {
    input: { full_name_plain: 'Silinmiş Kişi', identity_number_plain: '22233344455', individual_type: 1, show_in_planning: true, visible_weekdays: 127, phone: null },
  })
  assert.equal(made?.failed, undefined, JSON.stringify(made))
  assert.equal((await invoke('soft_delete_person', { uuid: made.uuid }))?.failed, undefined)
  await openPeople()
  const d = await openCreate()
  await d.getByLabel('Açık Ad').fill('Yeni Kişi')
  await d.getByLabel('TC').fill('22233344455')
  await d.getByRole('button', { name: 'Kişiyi oluştur' }).click()
  await d.getByText('Bu TC kimlik numarasıyla kayıtlı bir kişi zaten var.').waitFor()
  await d.getByRole('button', { name: 'Geri yükle ve aç · Silinmiş Kişi' }).click()
  await toastShown(page, 'Kişi geri yüklendi')
  await until('the restored person in the drawer', async () => (await drawer().getByLabel('Açık Ad').inputValue().catch(() => '')) === 'Silinmiş Kişi')
  const restored = (await people()).find((p) => p.uuid === made.uuid)
  assert.equal(restored.deleted_at, null)
  assert.equal((await byName('Yeni Kişi')).length, 0)
  await drawer().getByRole('button', { name: 'İptal' }).click()
})

test('a create whose service call fails leaves one person that the next save updates', async () => {
  const service = await invoke('create_service', { name: 'Geçici Servis', color: 'sky', note: null })
  await openPeople()
  const d = await openCreate()
  await d.getByLabel('Açık Ad').fill('Servisli Öğrenci')
  await d.getByLabel('Servis', { exact: true }).selectOption({ label: 'Geçici Servis' })
  assert.equal((await invoke('delete_service', { id: Number(service) }))?.failed, undefined)
  await d.getByRole('button', { name: 'Kişiyi oluştur' }).click()
  await d.getByText('Servis bulunamadı.').waitFor()
  assert.equal((await byName('Servisli Öğrenci')).length, 1)
  assert.ok(await d.getByLabel('Rol').isDisabled())

  await d.getByLabel('Servis', { exact: true }).selectOption({ label: '— yok —' })
  await d.getByLabel('Açık Ad').fill('Servisli Öğrenci 2')
  await clearCalls()
  await d.getByRole('button', { name: 'Kişiyi oluştur' }).click()
  await d.waitFor({ state: 'detached' })
  assert.equal((await calls('create_local_person')).length, 0)
  assert.equal((await calls('update_local_person')).length, 1)
  assert.equal((await byName('Servisli Öğrenci')).length, 0)
  assert.equal((await byName('Servisli Öğrenci 2')).length, 1)
})

test('"Silinenler" survives a reload; the delete preview lists references and refuses a permanent delete', async () => {
  await manualPlan(hub.must, istanbulDay(testNow() + 2 * 86400e3), '10:00', 'z-egitimci', ['z-cagla'])

  await openPeople()
  await row('Ç*** D***').click()
  let d = drawer()
  await d.getByRole('button', { name: 'Kişiyi sil' }).click()
  let modal = page.getByRole('dialog', { name: 'Kişiyi sil' })
  await modal.getByText('Öğrenci planları: 1').waitFor()
  await modal.getByText("Bu kamera kaydı Zuv'de hâlâ varsa sonraki yenilemede yeniden gelir.", { exact: false }).waitFor()
  await modal.getByText('İlişkili kayıtları bulunan bir kişi kalıcı olarak silinemez. Geri alınabilir silmeyi kullanabilirsiniz.').waitFor()
  assert.ok(await modal.getByRole('button', { name: 'Kalıcı sil' }).isDisabled())
  await browser.screenshot(page, 'people-delete-modal')
  await modal.getByRole('button', { name: 'Geri alınabilir sil' }).click()
  await modal.waitFor({ state: 'detached' })
  await d.getByText('Bu kişi silinmiş durumda.', { exact: false }).waitFor()
  await toastShown(page, 'Kişi silindi')
  await d.getByRole('button', { name: 'İptal' }).click()
  await d.waitFor({ state: 'detached' })
  assert.equal(await row('Ç*** D***').count(), 0)

  await page.getByRole('combobox', { name: 'Durum' }).selectOption({ label: 'Silinenler' })
  await row('Ç*** D***').getByText('Silindi').waitFor()
  assert.match(page.url(), /status=deleted/)
  await page.reload()
  await row('Ç*** D***').waitFor({ timeout: scaled(60000) })
  assert.equal(await page.getByRole('combobox', { name: 'Durum' }).inputValue(), 'deleted')
  assert.equal(await row('A*** Y***').count(), 0)
  await browser.screenshot(page, 'people-deleted-filter')

  // A deleted person keeps the plan reference: the permanent delete stays refused.
  await row('Ç*** D***').click()
  d = drawer()
  await d.getByRole('button', { name: 'Kalıcı silmeyi incele' }).click()
  modal = page.getByRole('dialog', { name: 'Kişiyi sil' })
  await modal.getByText('Öğrenci planları: 1').waitFor()
  assert.equal(await modal.getByRole('button', { name: 'Geri alınabilir sil' }).count(), 0)
  assert.ok(await modal.getByRole('button', { name: 'Kalıcı sil' }).isDisabled())
  await modal.getByRole('button', { name: 'İptal' }).click()
  await d.getByRole('button', { name: 'Geri yükle' }).click()
  await toastShown(page, 'Kişi geri yüklendi')
  assert.equal((await people()).find((p) => p.uuid === 'z-cagla').deleted_at, null)
})

test('a name of 200 characters wraps inside the drawer, its server line and the revert link included', async () => {
  // One name with blanks between long runs, one without a single place to break.
  const long = [
    { uuid: 'z-uzun', full_name: `${'Ş'.padEnd(110, '*')} ${'K'.padEnd(120, '*')}`, identity_number: '7*********8', individual_type: 1 },
    { uuid: 'z-bitisik', full_name: 'Ö'.padEnd(240, '*'), identity_number: '9*********0', individual_type: 2 },
  ]
  await control(`${fakes.zuv.control}/individuals`, [...PEOPLE, ...long])
  await hub.must('sync_all_individuals')
  await until('the long names in the program', async () => {
    const uuids = new Set((await people()).map((p) => p.uuid))
    return long.every((p) => uuids.has(p.uuid))
  })
  // An override shows the revert link beside the server value.
  await hub.must('set_person_masked_overrides', { uuid: 'z-bitisik', nameOverride: 'Ö'.padEnd(200, '•'), tcOverride: null })

  // Every box of the panel within its left and right edges, and nothing to scroll sideways.
  const overflow = (d) =>
    d.evaluate((panel) => {
      const edge = panel.getBoundingClientRect()
      const out = [...panel.querySelectorAll('*')]
        .map((el) => ({ el, r: el.getBoundingClientRect() }))
        .filter(({ r }) => r.width > 0 && (r.right > edge.right + 0.5 || r.left < edge.left - 0.5))
        .map(({ el, r }) => `${el.tagName.toLowerCase()} ${Math.round(r.left)}–${Math.round(r.right)}: ${(el.textContent ?? '').slice(0, 30)}`)
      const body = [...panel.children].find((c) => c.scrollHeight !== undefined && c.tagName === 'DIV')
      if (body && body.scrollWidth > body.clientWidth + 1) out.push(`the body scrolls sideways: ${body.scrollWidth} > ${body.clientWidth}`)
      return out
    })
  for (const p of long) {
    await openPeople()
    await page.locator(`tbody tr[data-person="${p.uuid}"]`).click()
    const d = drawer()
    await d.getByLabel('Maskeli Ad').waitFor()
    // The server's value as the program keeps it (it holds 200 characters of a name at most).
    const stored = (await people()).find((x) => x.uuid === p.uuid).full_name
    assert.ok(stored.length >= 200, `${stored.length} characters`)
    const server = d.getByText('Sunucu değeri:', { exact: false }).first()
    assert.ok((await server.innerText()).replace(/\s+/g, ' ').includes(`Sunucu değeri: ${stored}`), await server.innerText())
    assert.deepEqual(await overflow(d), [], p.uuid)
    await browser.screenshot(page, `people-drawer-${p.uuid}`)
    await d.getByRole('button', { name: 'İptal' }).click()
    await d.waitFor({ state: 'detached' })
  }
})

/** How the service cell of `uuid`'s row shows the service's name and the note, in page `p`. */
const serviceLook = (p, uuid) =>
  p.locator(`tbody tr[data-person="${uuid}"]`).evaluate((tr) => {
    const cell = tr.children[2]
    const [badge, note] = [cell.querySelector('.badge'), cell.querySelector('.truncate')]
    const [c, b, n] = [cell, badge, note].map((el) => el.getBoundingClientRect())
    const range = document.createRange()
    range.selectNodeContents(badge)
    const lines = [...range.getClientRects()].filter((r) => r.width > 0)
    return {
      // One line, read from its start, cut at the badge's end, above the note and inside the cell.
      oneLine: new Set(lines.map((r) => Math.round(r.top))).size === 1,
      fromStart: lines[0].left >= b.left,
      cut: badge.scrollWidth > badge.clientWidth,
      badgeInside: b.left >= c.left - 0.5 && b.right <= c.right + 0.5,
      overNote: b.bottom > n.top + 0.5,
      noteInside: n.left >= c.left - 0.5 && n.right <= c.right + 0.5,
    }
  })

/** The tooltips of `uuid`'s service badge and note once the pointer has been over each, in page `p`. */
async function tooltips(p, uuid) {
  const cell = p.locator(`tbody tr[data-person="${uuid}"] td`).nth(2)
  const [badge, note] = [cell.locator('.badge'), cell.locator('.truncate')]
  await badge.hover()
  await note.hover()
  return { badge: await badge.getAttribute('title'), note: await note.getAttribute('title') }
}

test('a long service name is cut in its badge and the service note cut in its cell, both read whole as their tooltips', async () => {
  const name = 'Bağdat Caddesi Kadıköy Moda Sabah ve Akşam Servisi'
  const note = 'Sabah 07:45 Bağdat Caddesi durağından, akşam 17:30 okul kapısından; şoför Mehmet Bey 0532 000 00 00, yedek araç plakası 34 XYZ 789'
  const id = Number(await invoke('create_service', { name, color: 'violet', note: null }))
  await hub.must('set_individual_service', { uuid: 'z-cagla', serviceId: id, serviceNote: note, returnServiceMode: 'same', returnServiceId: null, returnNote: null })
  // A short name and note, shown whole: no tooltip repeats them.
  const short = (await invoke('list_services')).find((s) => s.name === 'Sarı Servis')
  await hub.must('set_individual_service', { uuid: 'z-ogrenci', serviceId: short.id, serviceNote: 'kapıdan', returnServiceMode: 'same', returnServiceId: null, returnNote: null })
  const want = { oneLine: true, fromStart: true, cut: true, badgeInside: true, overNote: false, noteInside: true }
  await openPeople()
  await row('Ç*** D***').getByText(name).waitFor()
  // The long names of the test before make the table wide: the service cell is brought into view.
  await row('Ç*** D***').getByText(name).scrollIntoViewIfNeeded()
  await browser.screenshot(page, 'people-long-service')
  assert.deepEqual(await serviceLook(page, 'z-cagla'), want)
  assert.deepEqual(await tooltips(page, 'z-cagla'), { badge: name, note })
  await page.locator('tbody tr[data-person="z-ogrenci"]').getByText('Sarı Servis').scrollIntoViewIfNeeded()
  assert.deepEqual(await tooltips(page, 'z-ogrenci'), { badge: null, note: null })
  const web = await browser.newPage()
  try {
    await web.setViewportSize({ width: 390, height: 844 })
    await signInOnWeb(web, program.web)
    await web.goto(`${program.web}/people`)
    await web.locator('tbody tr[data-person="z-cagla"]').getByText(name).waitFor()
    await web.locator('tbody tr[data-person="z-cagla"]').getByText(name).scrollIntoViewIfNeeded()
    await browser.screenshot(web, 'people-long-service-390')
    assert.deepEqual(await serviceLook(web, 'z-cagla'), want)
    assert.deepEqual(await tooltips(web, 'z-cagla'), { badge: name, note })
  } finally {
    await web.close()
    await hub.must('set_individual_service', { uuid: 'z-ogrenci', serviceId: null, serviceNote: null, returnServiceMode: 'same', returnServiceId: null, returnNote: null })
  }
})

test('a long list draws only the rows in view; scrolling, the keys and the search reach every row', async () => {
  const MANY = 3000
  const pad = (i) => String(i).padStart(4, '0')
  const many = Array.from({ length: MANY }, (_, i) => ({ uuid: `z-many-${pad(i + 1)}`, full_name: `Zeynep ${pad(i + 1)}`, individual_type: 1 }))
  await control(`${fakes.zuv.control}/individuals`, [...PEOPLE, ...many])
  await hub.must('sync_all_individuals')
  const active = (await people()).filter((p) => p.deleted_at == null && p.merged_into_uuid == null).length
  assert.ok(active >= MANY + PEOPLE.length)
  await openPeople()
  await until('the whole list counted', async () => (await total()) === `Toplam: ${active} kişi`)
  const table = page.getByRole('table')
  assert.equal(await table.getAttribute('aria-rowcount'), String(active + 1))
  const drawn = page.locator('tbody tr[data-person]')
  await drawn.first().waitFor()
  assert.ok((await drawn.count()) < 100, `${await drawn.count()} rows drawn of ${active}`)

  // The drawn rows cover the view wherever the list is scrolled to, and follow the scroll.
  const view = page.locator('main')
  const covered = () =>
    page.evaluate(() => {
      const main = document.querySelector('main').getBoundingClientRect()
      const body = document.querySelector('tbody').getBoundingClientRect()
      const rows = [...document.querySelectorAll('tbody tr[data-person]')].map((r) => r.getBoundingClientRect())
      const top = Math.max(main.top, body.top)
      const bottom = Math.min(main.bottom, body.bottom)
      return rows.length > 0 && rows[0].top <= top + 1 && rows[rows.length - 1].bottom >= bottom - 1
    })
  await view.evaluate((m) => (m.scrollTop = m.scrollHeight / 2))
  await until('the middle of the list drawn', async () => {
    const index = Number(await drawn.first().getAttribute('aria-rowindex'))
    return index > active * 0.3 && index < active * 0.7 && (await covered())
  })
  await browser.screenshot(page, 'people-long-list-middle')

  // End reaches the last person, Enter opens it; Home goes back to the first; a row focused and
  // then scrolled out of the window still takes the arrow keys.
  await drawn.first().focus()
  await page.keyboard.press('End')
  const focusedIndex = () => page.evaluate(() => document.activeElement?.getAttribute('aria-rowindex') ?? null)
  await until('the last row focused', async () => (await focusedIndex()) === String(active + 1))
  const last = page.locator(`tbody tr[data-person][aria-rowindex="${active + 1}"]`)
  assert.equal((await last.locator('td').first().textContent()).trim(), `Zeynep ${pad(MANY)}`)
  await page.keyboard.press('Enter')
  await drawer().getByLabel('Maskeli Ad').waitFor()
  assert.equal(await drawer().getByLabel('Maskeli Ad').inputValue(), `Zeynep ${pad(MANY)}`)
  await drawer().getByRole('button', { name: 'İptal' }).click()
  await drawer().waitFor({ state: 'detached' })
  await last.focus()
  await page.keyboard.press('Home')
  await until('the first row focused', async () => (await focusedIndex()) === '2')
  await page.keyboard.press('ArrowDown')
  await until('the second row focused', async () => (await focusedIndex()) === '3')
  await view.evaluate((m) => (m.scrollTop = m.scrollHeight))
  await until('the focused row out of the window', async () => (await drawn.first().getAttribute('aria-rowindex')) !== '2')
  await page.keyboard.press('ArrowDown')
  await until('the third row focused', async () => (await focusedIndex()) === '4')
  assert.ok(await covered())

  // A search finds a person far down the list.
  await page.getByRole('searchbox', { name: 'Ara...' }).fill('zeynep 2999')
  await until('the search', async () => (await total()) === 'Toplam: 1 kişi')
  await row('Zeynep 2999').waitFor()
  await browser.screenshot(page, 'people-long-list-search')
})
