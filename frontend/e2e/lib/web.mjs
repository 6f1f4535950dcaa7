// Steps the browser tests share around the LAN web build and the files the window writes.
import assert from 'node:assert/strict'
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

/** Opens `path` of the LAN web build, signing the page's browser in first when it has no session yet. */
export async function openOnWeb(page, web, path) {
  await page.goto(`${web}${path}`)
  if (new URL(page.url()).pathname === '/login') {
    await signInOnWeb(page, web)
    await page.goto(`${web}${path}`)
  }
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

/**
 * Halts the program under a connected page: its status bar says within 10 s that the program does
 * not answer, and no longer that it is connected. Answers the bar, for what the restart shows.
 */
export async function haltUnderPage(program, browser, page) {
  const bar = page.getByTestId('connection')
  await bar.getByText('Bağlı', { exact: true }).waitFor({ timeout: scaled(60000) })
  await program.halt()
  await bar.getByText('Quorel yanıt vermiyor, tekrar deneniyor...', { exact: true }).waitFor({ timeout: scaled(10000) })
  assert.equal(await bar.getByText('Bağlı', { exact: true }).count(), 0)
  await browser.screenshot(page, 'program-gone')
  return bar
}
