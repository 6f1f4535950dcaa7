// Password recovery against the real program: the support tool computes the code of the install
// code the page shows, the page accepts it once, and the new password opens the lock screen.
import assert from 'node:assert/strict'
import { execFileSync } from 'node:child_process'
import { randomBytes } from 'node:crypto'
import { dirname, join } from 'node:path'
import { test } from 'node:test'
import { browser, hubForFile, must, page, program } from './lib/fileHub.mjs'
import { scaled } from './lib/time.mjs'

const serviceKey = randomBytes(32).toString('hex')

/** What support staff would read out: the tool next to the program, with this copy's key. */
function supportCode(installCode) {
  const tool = join(dirname(dirname(process.env.QUOREL_BIN)), 'tools', 'quorel-recovery-code')
  return execFileSync(tool, [installCode], { env: { ...process.env, QUOREL_SERVICE_KEY: serviceKey } }).toString().trim()
}

hubForFile({ env: { QUOREL_SERVICE_KEY: serviceKey } }, async () => {
  await must('local_user_create', { displayName: 'Müdür', password: 'Eski-Parola-1' })
  // Only a signed-in user adds the next one.
  await must('local_user_login', { username: 'müdür', password: 'Eski-Parola-1', remember: false, autoLogin: false })
  await must('local_user_create', { displayName: 'sekreter', password: 'Eski-Parola-2' })
  await must('local_user_logout')
})

const hashIs = (hash, timeout = 60000) =>
  page.waitForFunction((h) => location.hash === h, hash, { timeout: scaled(timeout) })
const installCode = async () => {
  const box = page.getByTestId('install-code')
  await page.waitForFunction(() => {
    const t = document.querySelector('[data-testid=install-code]')?.textContent?.trim()
    return t && t !== '…'
  })
  return (await box.textContent()).trim()
}

let code

test('the lock screen leads to recovery, which shows the install code; a wrong code is refused', async () => {
  await page.goto('about:blank')
  await page.goto(`${program.bridge}/#/`)
  await hashIs('#/lock')
  await page.getByRole('button', { name: 'Şifremi hatırlamıyorum' }).click()
  await hashIs('#/lock/recover')
  const shown = await installCode()
  assert.equal(shown, await must('recovery_install_code'))
  assert.match(shown, /^[0-9A-HJKMNP-TV-Z]+(-[0-9A-HJKMNP-TV-Z]+)+$/)
  const field = page.getByLabel('Kurtarma Kodu (8 hane)')
  assert.equal(await field.evaluate((el) => el === document.activeElement), true)
  await browser.screenshot(page, 'recovery-code')

  code = supportCode(shown)
  assert.match(code, /^\d{8}$/)
  const wrong = String((Number(code) + 1) % 100000000).padStart(8, '0')
  await field.fill(wrong)
  await page.getByRole('button', { name: 'Doğrula' }).click()
  await page.getByRole('alert').getByText('Kod hatalı veya süresi geçmiş.').waitFor()
  // The field takes eight characters at most.
  await field.fill('')
  await field.pressSequentially('1234567890')
  assert.equal(await field.inputValue(), '12345678')
  await browser.screenshot(page, 'recovery-wrong-code')
})

test('the support code opens the reset; the new password signs in on the lock screen', async () => {
  const field = page.getByLabel('Kurtarma Kodu (8 hane)')
  await field.fill(code)
  await page.getByRole('button', { name: 'Doğrula' }).click()
  const user = page.getByLabel('Şifresi sıfırlanacak kullanıcı')
  await user.waitFor()
  const options = await user.locator('option').allTextContents()
  assert.deepEqual(options.sort(), ['Müdür (müdür)', 'sekreter (sekreter)'])
  await user.selectOption({ label: 'sekreter (sekreter)' })
  await page.getByLabel('Yeni Şifre', { exact: true }).fill('Yeni-Parola-9')
  await page.getByLabel('Yeni Şifre (tekrar)').fill('Yeni-Parola-8')
  await page.getByRole('button', { name: 'Şifreyi Sıfırla' }).click()
  await page.getByRole('alert').getByText('Şifreler eşleşmiyor.').waitFor()
  await browser.screenshot(page, 'recovery-new-password')
  await page.getByLabel('Yeni Şifre (tekrar)').fill('Yeni-Parola-9')
  // The notice stands a moment of the page's clock, then the page goes back to the lock screen:
  // that clock stands still until the test has seen the notice, however slow the machine.
  await page.clock.pauseAt(await page.evaluate(() => Date.now() + 1000))
  await page.getByRole('button', { name: 'Şifreyi Sıfırla' }).click()
  await page.getByText('Şifre güncellendi. Yeni şifrenizle giriş yapabilirsiniz.').waitFor()
  await browser.screenshot(page, 'recovery-done')
  assert.equal(await page.evaluate(() => location.hash), '#/lock/recover')
  await page.clock.resume()
  await hashIs('#/lock')

  await page.getByLabel('Kullanıcı Adı').fill('sekreter')
  await page.getByLabel('Şifre', { exact: true }).fill('Eski-Parola-2')
  // Once seen in a loaded whole-suite run: the button stayed disabled with both fields filled.
  // What the page held then is kept for the next time.
  await page
    .getByRole('button', { name: 'Giriş Yap' })
    .click()
    .catch(async (e) => {
      await browser.screenshot(page, 'lock-sign-in-disabled')
      const held = await page.evaluate(
        () => `${location.hash}: ${[...document.querySelectorAll('input')].map((i) => `${i.id || i.type} ${i.value ? 'filled' : 'empty'}`).join(', ')}`,
      )
      throw new Error(`${e.message}\npage ${held}\nprogram ${program.log().slice(-4000)}`)
    })
  await page.getByRole('alert').getByText('Şifre hatalı.').waitFor()
  await page.getByLabel('Şifre', { exact: true }).fill('Yeni-Parola-9')
  await page.getByRole('button', { name: 'Giriş Yap' }).click()
  await hashIs('#/')
  assert.equal((await must('local_user_session')).username, 'sekreter')
})

test('the same code is not accepted a second time', async () => {
  await must('local_user_logout')
  await page.goto('about:blank')
  await page.goto(`${program.bridge}/#/lock/recover`)
  await installCode()
  await page.getByLabel('Kurtarma Kodu (8 hane)').fill(code)
  await page.getByRole('button', { name: 'Doğrula' }).click()
  await page.getByRole('alert').getByText('Kod hatalı veya süresi geçmiş.').waitFor()
  assert.equal(await page.getByLabel('Şifresi sıfırlanacak kullanıcı').count(), 0)
})
