// The users page against the real program: desktop accounts only, the signed-in user's own row,
// creating, resetting, changing one's own password and deleting, each checked by the program.
import assert from 'node:assert/strict'
import { test } from 'node:test'
import { browser, hubForFile, invoke, must, page, program } from './lib/fileHub.mjs'
import { scaled } from './lib/time.mjs'

/** Whether the LAN web server takes this name and password: the program's own check. */
async function webSignIn(username, password) {
  const res = await fetch(`${program.web}/api/login`, {
    method: 'POST',
    headers: { 'content-type': 'application/json' },
    body: JSON.stringify({ username, password, remember: false }),
  })
  return res.status
}

hubForFile({}, async () => {
  for (const [command, args] of [
    ['local_user_create', { displayName: 'mudur', password: 'Parola-123' }],
    ['mobile_user_create', {
      displayName: 'Telefon', username: 'telefon', password: 'Parola-123', role: 'viewer',
      scopedEducatorUuid: null, canStartEarly: false, flowScope: 'all', nameDisplay: 'masked',
    }],
    ['local_user_login', { username: 'mudur', password: 'Parola-123', remember: false, autoLogin: false }],
  ]) {
    await must(command, args)
  }
  await page.goto('about:blank')
  await page.goto(`${program.bridge}/#/users`)
  await page.getByRole('heading', { name: 'Kullanıcılar' }).waitFor({ timeout: scaled(60000) })
})

const row = (name) => page.locator('tbody tr', { hasText: name })
const total = () => page.getByTestId('users-total').textContent()

test('only desktop accounts are listed, the own one marked, created at in local time', async () => {
  await row('mudur').waitFor()
  assert.equal(await row('Telefon').count(), 0)
  assert.equal(await total(), 'Toplam: 1')
  const own = row('mudur')
  await own.getByText('(siz)').waitFor()
  await own.getByRole('button', { name: 'Şifremi Değiştir' }).waitFor()
  assert.equal(await own.getByRole('button', { name: 'Sil' }).count(), 0)

  // The program stores UTC; the browser runs in Istanbul (UTC+3 all year).
  const users = await invoke('local_user_list')
  const at = users.find((u) => u.username === 'mudur').created_at
  const d = new Date(Date.parse(`${at.replace(' ', 'T')}Z`) + 3 * 3600 * 1000)
  const two = (n) => String(n).padStart(2, '0')
  const expected = `${two(d.getUTCDate())}.${two(d.getUTCMonth() + 1)}.${d.getUTCFullYear()} ${two(d.getUTCHours())}:${two(d.getUTCMinutes())}`
  await own.getByText(expected, { exact: true }).waitFor()
  await browser.screenshot(page, 'users')
})

test('creating a user: matching passwords first, a taken or invalid name keeps the dialog', async () => {
  const open = async () => {
    await page.getByRole('button', { name: 'Yeni Kullanıcı' }).click()
    const d = page.getByRole('dialog', { name: 'Yeni Kullanıcı' })
    await d.waitFor()
    return d
  }
  let dialog = await open()
  await dialog.getByLabel('Kullanıcı Adı').fill('Çağrı')
  await dialog.getByLabel('Şifre', { exact: true }).fill('Cagri-1')
  await dialog.getByLabel('Şifre (tekrar)').fill('Cagri-2')
  await dialog.getByRole('button', { name: 'Oluştur' }).click()
  await dialog.getByRole('alert').getByText('Şifreler eşleşmiyor.').waitFor()
  await browser.screenshot(page, 'users-create-mismatch')
  await dialog.getByLabel('Şifre (tekrar)').fill('Cagri-1')
  await dialog.getByRole('button', { name: 'Oluştur' }).click()
  await dialog.waitFor({ state: 'detached' })
  await row('Çağrı').waitFor()
  assert.equal(await total(), 'Toplam: 2')

  dialog = await open()
  // Every opening starts empty.
  assert.equal(await dialog.getByLabel('Kullanıcı Adı').inputValue(), '')
  await dialog.getByLabel('Kullanıcı Adı').fill('ÇAĞRI')
  await dialog.getByLabel('Şifre', { exact: true }).fill('x-1')
  await dialog.getByLabel('Şifre (tekrar)').fill('x-1')
  await dialog.getByRole('button', { name: 'Oluştur' }).click()
  await dialog.getByRole('alert').getByText('Bu kullanıcı adı zaten kullanılıyor.').waitFor()
  await dialog.getByLabel('Kullanıcı Adı').fill('a b')
  await dialog.getByRole('button', { name: 'Oluştur' }).click()
  await dialog.getByRole('alert').getByText('Kullanıcı adı 3-32 karakter olmalı; harf, rakam, _ - . kullanılabilir.').waitFor()
  assert.equal(await dialog.getByLabel('Kullanıcı Adı').inputValue(), 'a b')
  await browser.screenshot(page, 'users-create-invalid')
  await dialog.getByRole('button', { name: 'İptal' }).click()
  await dialog.waitFor({ state: 'detached' })

  const search = page.getByPlaceholder('Kullanıcı adı ara...')
  await search.fill('cagri')
  await row('Çağrı').waitFor()
  assert.equal(await row('mudur').count(), 0)
  assert.equal(await total(), 'Toplam: 1')
  // Users there are: the search finds none of them.
  await search.fill('zeynep')
  await page.getByRole('cell', { name: 'Aramaya uyan kullanıcı yok.', exact: true }).waitFor()
  assert.equal(await total(), 'Toplam: 0')
  await browser.screenshot(page, 'users-search-none')
  await search.fill('')
  await row('mudur').waitFor()
})

test("resetting another user's password and changing one's own take effect in the program", async () => {
  await row('Çağrı').getByRole('button', { name: 'Şifre Sıfırla' }).click()
  const reset = page.getByRole('dialog', { name: 'Şifre Sıfırla' })
  await reset.getByText('"Çağrı" için yeni bir şifre belirleyin.').waitFor()
  await reset.getByLabel('Yeni Şifre', { exact: true }).fill('Yeni-Cagri-9')
  await reset.getByLabel('Yeni Şifre (tekrar)').fill('Yeni-Cagri-9')
  await browser.screenshot(page, 'users-reset')
  await reset.getByRole('button', { name: 'Sıfırla' }).click()
  await reset.waitFor({ state: 'detached' })
  assert.equal(await webSignIn('çağrı', 'Yeni-Cagri-9'), 200)

  await row('mudur').getByRole('button', { name: 'Şifremi Değiştir' }).click()
  const own = page.getByRole('dialog', { name: 'Şifremi Değiştir' })
  await own.getByLabel('Mevcut Şifre').fill('yanlis')
  await own.getByLabel('Yeni Şifre', { exact: true }).fill('Parola-456')
  await own.getByLabel('Yeni Şifre (tekrar)').fill('Parola-456')
  await own.getByRole('button', { name: 'Kaydet' }).click()
  await own.getByRole('alert').getByText('Mevcut şifre hatalı.').waitFor()
  await browser.screenshot(page, 'users-change-own-wrong')
  await own.getByLabel('Mevcut Şifre').fill('Parola-123')
  await own.getByRole('button', { name: 'Kaydet' }).click()
  await own.waitFor({ state: 'detached' })
  assert.equal(await webSignIn('mudur', 'Parola-456'), 200)
  assert.equal(await webSignIn('mudur', 'Parola-123'), 401)
})

test('deleting asks first; a cancelled question keeps the user', async () => {
  await row('Çağrı').getByRole('button', { name: 'Sil' }).click()
  let ask = page.getByRole('alertdialog', { name: 'Kullanıcıyı sil' })
  await ask.getByText('"Çağrı" silinecek. Emin misiniz?').waitFor()
  await browser.screenshot(page, 'users-delete-confirm')
  await ask.getByRole('button', { name: 'İptal' }).click()
  await ask.waitFor({ state: 'detached' })
  assert.equal(await row('Çağrı').count(), 1)

  await row('Çağrı').getByRole('button', { name: 'Sil' }).click()
  ask = page.getByRole('alertdialog', { name: 'Kullanıcıyı sil' })
  await ask.getByRole('button', { name: 'Sil' }).click()
  await row('Çağrı').waitFor({ state: 'detached' })
  assert.equal(await total(), 'Toplam: 1')
  const users = await invoke('local_user_list')
  assert.deepEqual(users.filter((u) => u.account_type === 'desktop').map((u) => u.username), ['mudur'])
})
