// The frame of the desktop window against the real program: a fresh data folder asks for the
// setup, a stored Zuv access and a local user lead through the lock screen to the layout, and a
// Zuv server that goes away is noticed and replaced from the status bar.
import assert from 'node:assert/strict'
import { after, before, test } from 'node:test'
import { openBrowser } from './lib/browser.mjs'
import { toastShown } from './lib/drawn.mjs'
import { answerOneTenant, startFakes } from './lib/fakes.mjs'
import { startProgram } from './lib/program.mjs'
import { scaled } from './lib/time.mjs'

let tenantCheck
let zuvA
let zuvB
let program
let browser
let page

// Every command the page sends, by name, so the test can tell which ones were never called.
function recordInvocations() {
  const ipc = window.__QUOREL_IPC__
  window.__invoked = []
  window.__QUOREL_IPC__ = {
    ...ipc,
    invoke(command, args) {
      window.__invoked.push(command)
      return ipc.invoke(command, args)
    },
  }
}

const invoke = (command, args) =>
  page.evaluate(([c, a]) => window.__QUOREL_IPC__.invoke(c, a).catch((e) => ({ failed: e })), [command, args])

before(async () => {
  tenantCheck = await startFakes(['tenant-check'])
  await answerOneTenant(tenantCheck)
  zuvA = await startFakes(['zuv'])
  program = await startProgram({ env: { QUOREL_TENANT_CHECK_URL: tenantCheck['tenant-check'].url } })
  browser = await openBrowser({ program })
  await browser.context.addInitScript(recordInvocations)
  page = await browser.page()
})

after(async () => {
  await browser?.close()
  await program?.stop()
  for (const f of [zuvA, zuvB, tenantCheck]) await f?.stop()
})

const openFresh = async (hash) => {
  await page.goto('about:blank')
  await page.goto(`${program.bridge}/${hash}`)
}
const hashIs = (hash) => page.waitForFunction((h) => location.hash === h, hash, { timeout: scaled(60000) })

test('a fresh data folder asks for the setup, then the lock screen, then shows the layout', async () => {
  await page.goto(`${program.bridge}/`)
  await hashIs('#/setup')
  // No status bar and no menu before the setup.
  assert.equal(await page.getByRole('navigation', { name: 'Menü' }).count(), 0)
  await browser.screenshot(page, 'setup')

  const zuv = zuvA.zuv
  assert.equal(await invoke('setup_credentials', { args: { server_url: zuv.url, username: zuv.username, password: zuv.password } }), null)
  const created = await invoke('local_user_create', { displayName: 'mudur', password: 'Parola-123' })
  assert.equal(created?.failed, undefined, JSON.stringify(created))
  // A fresh page asks the program again; the setup route itself stays open to anyone not signed in.
  await openFresh('#/')
  await hashIs('#/lock')

  const session = await invoke('local_user_login', { username: 'mudur', password: 'Parola-123', remember: false, autoLogin: false })
  assert.equal(session.username, 'mudur')
  await openFresh('#/')
  await hashIs('#/')
  const menu = page.getByRole('navigation', { name: 'Menü' })
  await menu.waitFor()
  await page.getByText('Bağlı', { exact: true }).waitFor({ timeout: scaled(60000) })
  await page.getByText('mudur', { exact: true }).waitFor()
  for (const label of ['Canlı Akış', 'Planlama', 'Geçmiş', 'BKDS Kıyas', 'Seans Raporu', 'Kişiler', 'Ayarlar']) {
    await menu.getByRole('button', { name: label }).waitFor()
  }
  assert.equal(await menu.getByRole('button', { name: 'Mobil APP' }).count(), 0)
  await browser.screenshot(page, 'layout-light')

  // The menu opens the views by their hash routes.
  await menu.getByRole('button', { name: 'Planlama' }).click()
  await hashIs('#/plan')
})

test('the theme and the collapsed menu are remembered across a reload', async () => {
  await page.getByRole('button', { name: 'Temayı değiştir' }).click()
  await page.waitForFunction(() => document.documentElement.dataset.theme === 'zuv-dark')
  await page.getByRole('button', { name: 'Menüyü daralt' }).click()
  await page.getByRole('button', { name: 'Menüyü genişlet' }).waitFor()
  await browser.screenshot(page, 'layout-dark-collapsed')
  await page.reload()
  await page.getByRole('button', { name: 'Menüyü genişlet' }).waitFor()
  assert.equal(await page.evaluate(() => document.documentElement.dataset.theme), 'zuv-dark')
  await page.getByRole('button', { name: 'Menüyü genişlet' }).click()
  await page.getByRole('button', { name: 'Temayı değiştir' }).click()
  await page.waitForFunction(() => document.documentElement.dataset.theme === 'zuv-light')
})

test('the web address and sign-out dialogs', async () => {
  await page.getByRole('button', { name: 'Web Panel Bilgileri' }).click()
  const info = page.getByRole('dialog', { name: 'Web Yönetim Arayüzüne Erişim' })
  await info.getByText('Adres', { exact: true }).or(info.getByText('Adres bilgisi alınamadı.')).waitFor()
  await browser.screenshot(page, 'dialog-web-address')
  await info.getByRole('button', { name: 'Kapat' }).last().click()
  await info.waitFor({ state: 'detached' })

  await page.getByRole('button', { name: 'Oturumu Kapat' }).click()
  const ask = page.getByRole('alertdialog', { name: 'Oturumu kapat' })
  await ask.getByText('Oturumunuzu kapatmak istediğinize emin misiniz?').waitFor()
  await browser.screenshot(page, 'dialog-sign-out')
  await ask.getByRole('button', { name: 'İptal' }).click()
  await ask.waitFor({ state: 'detached' })
  assert.equal(await page.getByText('mudur', { exact: true }).count(), 1, 'still signed in')
})

test('a Zuv server that goes away is noticed after three failed polls and replaced from the bar', async () => {
  const stored = zuvA.zuv
  await zuvA.stop()
  zuvA = null
  await page.getByText('Zuv bağlantısı sağlanamıyor').waitFor({ timeout: scaled(60000) })
  const change = page.getByRole('button', { name: 'Zuv Bilgileri Değiştir' })
  await change.waitFor()
  await browser.screenshot(page, 'access-failed')

  await change.click()
  const dialog = page.getByRole('dialog', { name: 'Zuv Erişim Bilgilerini Güncelle' })
  await dialog.waitFor()
  const address = dialog.getByLabel('Zuv Erişim Adresi')
  const user = dialog.getByLabel('Kullanıcı Adı')
  const password = dialog.getByLabel('Şifre', { exact: true })
  assert.equal(await address.inputValue(), stored.url)
  assert.equal(await user.inputValue(), stored.username)
  assert.equal(await password.inputValue(), '')
  assert.equal(await password.getAttribute('placeholder'), 'Boş bırakırsan kayıtlı şifre kullanılır')
  const invoked = await page.evaluate(() => window.__invoked)
  assert.ok(invoked.includes('get_stored_credentials_meta'), JSON.stringify(invoked))
  assert.ok(!invoked.includes('get_stored_credentials_password'), 'the stored password is never asked for')
  await browser.screenshot(page, 'dialog-access')

  zuvB = await startFakes(['zuv'])
  await address.fill(zuvB.zuv.url)
  await password.fill(zuvB.zuv.password)
  await dialog.getByRole('button', { name: 'Kaydet' }).click()
  await toastShown(page, 'Erişim bilgileri güncellendi', { ms: 60000 })
  await dialog.waitFor({ state: 'detached' })
  await page.getByText('Bağlı', { exact: true }).waitFor({ timeout: scaled(60000) })
  assert.equal(await page.getByRole('button', { name: 'Zuv Bilgileri Değiştir' }).count(), 0)
  const meta = await invoke('get_stored_credentials_meta')
  assert.equal(meta.server_url, zuvB.zuv.url)
  await browser.screenshot(page, 'access-restored')
})
