// The mobile companion page against the real program and the loopback mobile service: switching
// it on shows the PIN, the fingerprint and a QR code of the pairing link; renewing and switching
// off; mobile users added through the dialog, a taken name answered with the program's code.
import assert from 'node:assert/strict'
import { test } from 'node:test'
import { toastShown } from './lib/drawn.mjs'
import { browser, hubForFile, must, page, program } from './lib/fileHub.mjs'
import { startMobileHub, until } from './lib/hub.mjs'
import { decodeQrImage } from './lib/qr.mjs'

hubForFile({}, async () => {
  await page.goto('about:blank')
  await page.goto(`${program.bridge}/#/mobile`)
  await page.getByRole('heading', { name: 'Mobil APP' }).waitFor()
}, startMobileHub)

const qr = () => page.getByRole('img', { name: 'QR' })
const pin = () => page.locator('[data-pin]')

test('switching on shows the PIN, the fingerprint and the pairing link as a QR code', async () => {
  await page.getByText('Mobil erişim henüz etkinleştirilmedi.').waitFor()
  assert.equal(await qr().count(), 0)
  await browser.screenshot(page, 'mobile-off')
  await page.getByRole('button', { name: 'Mobil erişimi etkinleştir' }).click()
  await page.getByText('Etkin', { exact: true }).first().waitFor()
  const info = await must('get_mobile_provisioning_info')
  assert.ok(info.provision_url.startsWith('quorel-mobile://provision#'))
  await until('the PIN', async () => (await pin().textContent()) === info.install_code)
  assert.equal(await page.locator('[data-fingerprint]').textContent(), info.fingerprint)
  assert.match(info.fingerprint, /^[0-9a-f]{4}-[0-9a-f]{4}$/i)
  assert.equal(await decodeQrImage(qr(), 280), info.provision_url)
  await browser.screenshot(page, 'mobile-on')
})

test('renewing the PIN asks first and shows the new PIN and link', async () => {
  const before = await must('get_mobile_provisioning_info')
  await page.getByRole('button', { name: "PIN'i Yenile" }).click()
  const ask = page.getByRole('alertdialog', { name: "PIN'i Yenile" })
  await ask.getByText('Yeni PIN üretilecek').waitFor()
  await ask.getByRole('button', { name: "PIN'i Yenile" }).click()
  const after = await until('a new registration', async () => {
    const i = await must('get_mobile_provisioning_info')
    return i.install_code !== before.install_code && i
  })
  await until('the new PIN', async () => (await pin().textContent()) === after.install_code)
  await until('the new QR', async () => (await decodeQrImage(qr(), 280)) === after.provision_url)
})

test('mobile users: added through the dialog, a taken name shows the code, scope labels', async () => {
  await page.getByText('Henüz mobil kullanıcı yok.').waitFor()
  const add = async (name, username) => {
    await page.getByRole('button', { name: 'Mobil Kullanıcı Ekle' }).click()
    const dialog = page.getByRole('dialog', { name: 'Mobil Kullanıcı Ekle' })
    await dialog.getByLabel('Ad Soyad').fill(name)
    await dialog.getByLabel('Kullanıcı Adı').fill(username)
    await dialog.getByLabel('Şifre').fill('Parola-123')
    await dialog.getByLabel('İsim gösterimi').selectOption('plain')
    await dialog.getByText('Açık ad gösterimi KVKK açısından dikkatli kullanılmalı.').waitFor()
    return dialog
  }
  const dialog = await add('Telefon Bir', 'telefon1')
  await browser.screenshot(page, 'mobile-user-dialog')
  await dialog.getByRole('button', { name: 'Kaydet' }).click()
  await dialog.waitFor({ state: 'detached' })
  const row = page.locator('tbody tr', { hasText: 'telefon1' })
  await row.getByText('İzleyici').waitFor()
  await row.getByText('Tüm eğitmenler').waitFor()

  const again = await add('Telefon İki', 'telefon1')
  await again.getByRole('button', { name: 'Kaydet' }).click()
  await toastShown(page, 'username_taken')
  assert.equal(await again.isVisible(), true)
  await again.getByRole('button', { name: 'Vazgeç' }).click()
  assert.equal(await page.locator('tbody tr', { hasText: 'telefon1' }).count(), 1)
})

test('switching off asks first, then shows the switched-off card and keeps the users', async () => {
  await page.getByRole('button', { name: 'Devre dışı bırak' }).click()
  await page.getByRole('alertdialog', { name: 'Devre dışı bırak' }).getByRole('button', { name: 'Devre dışı bırak' }).click()
  await page.getByText('Mobil erişim henüz etkinleştirilmedi.').waitFor()
  assert.equal(await qr().count(), 0)
  assert.equal((await must('get_mobile_provisioning_info')).registered, false)
  await page.locator('tbody tr', { hasText: 'telefon1' }).waitFor()
  await browser.screenshot(page, 'mobile-disabled')
})
