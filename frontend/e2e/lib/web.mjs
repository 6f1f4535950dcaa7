// Steps the browser tests share around the LAN web build and the files the window writes.
import { readFileSync } from 'node:fs'
import { until } from './hub.mjs'
import { scaled } from './time.mjs'

/** Signs a page in on the LAN web build's login page and waits for the home route. */
export async function signInOnWeb(page, web, { username = 'mudur', password = 'Parola-123' } = {}) {
  await page.goto(`${web}/login`)
  await page.getByLabel('Kullanıcı Adı').fill(username)
  await page.getByLabel('Şifre', { exact: true }).fill(password)
  await page.getByRole('button', { name: 'Giriş Yap' }).click()
  await page.waitForURL((u) => u.pathname === '/', { timeout: scaled(60000) })
}

/** The bytes of a spreadsheet once the program has written it at `file` (a zip holding a sheet). */
export function savedSpreadsheet(file) {
  return until('the saved file', () => {
    try {
      const b = readFileSync(file)
      return b.length > 0 && b.includes(Buffer.from('xl/worksheets/sheet1.xml')) ? b : null
    } catch {
      return null
    }
  })
}
