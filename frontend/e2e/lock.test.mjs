// The lock screen against the real program: the remembered name and its preference, the texts of
// a refused sign-in, and the preference stored by the sign-in that opens the window.
import assert from 'node:assert/strict'
import { test } from 'node:test'
import { browser, hubForFile, must, page, program } from './lib/fileHub.mjs'
import { scaled } from './lib/time.mjs'

hubForFile({}, async () => {
  await must('local_user_create', { displayName: 'mudur', password: 'Parola-123' })
  // An earlier sign-in that asked to remember the name, then a sign-out.
  await must('local_user_login', { username: 'mudur', password: 'Parola-123', remember: true, autoLogin: false })
  await must('local_user_logout')
})

const hashIs = (hash) => page.waitForFunction((h) => location.hash === h, hash, { timeout: scaled(60000) })

test('a remembered name is filled in with its preference, and the password has the focus', async () => {
  await page.goto('about:blank')
  await page.goto(`${program.bridge}/#/`)
  await hashIs('#/lock')
  const name = page.getByLabel('Kullanıcı Adı')
  await page.waitForFunction(() => document.querySelector('#lock-username')?.value === 'mudur')
  assert.equal(await name.getAttribute('placeholder'), 'Kullanıcı Adı')
  const pref = page.getByLabel('Oturum tercihi')
  assert.equal(await pref.inputValue(), 'username')
  assert.equal(await pref.locator('option:checked').textContent(), 'Kullanıcı adını hatırla')
  assert.equal(await page.getByLabel('Şifre', { exact: true }).evaluate((el) => el === document.activeElement), true)
  await page.getByRole('button', { name: 'Şifremi hatırlamıyorum' }).waitFor()
  await browser.screenshot(page, 'lock-remembered')
})

test('refused sign-ins show their texts and keep the values; blanks keep the button off', async () => {
  const name = page.getByLabel('Kullanıcı Adı')
  const password = page.getByLabel('Şifre', { exact: true })
  const submit = page.getByRole('button', { name: 'Giriş Yap' })
  await name.fill('   ')
  await password.fill('x')
  assert.equal(await submit.isDisabled(), true)

  await name.fill('mudur')
  await password.fill('yanlis')
  await submit.click()
  await page.getByRole('alert').getByText('Şifre hatalı.').waitFor()
  assert.equal(await password.inputValue(), 'yanlis')
  await browser.screenshot(page, 'lock-wrong-password')

  await name.fill('kimse')
  await submit.click()
  await page.getByRole('alert').getByText('Kullanıcı bulunamadı.').waitFor()
  assert.equal(await page.evaluate(() => location.hash), '#/lock')
})

test('signing in with "Hatırlama" opens the window and forgets the name', async () => {
  await page.getByLabel('Kullanıcı Adı').fill('mudur')
  await page.getByLabel('Şifre', { exact: true }).fill('Parola-123')
  await page.getByLabel('Oturum tercihi').selectOption('none')
  await page.getByRole('button', { name: 'Giriş Yap' }).click()
  await hashIs('#/')
  await page.getByRole('navigation', { name: 'Menü' }).waitFor()
  const session = await must('local_user_session')
  assert.equal(session.username, 'mudur')
  assert.equal(session.remembered_username, null)
  // Signed in, the lock screen is not offered again.
  await page.evaluate(() => (location.hash = '#/lock'))
  await hashIs('#/')
})
