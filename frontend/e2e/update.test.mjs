// Update notices against the real program and a loopback HTTPS update feed: a mandatory version
// keeps every route on the outdated page; an optional one lets the window through and shows the
// status-bar pill.
import assert from 'node:assert/strict'
import { generateKeyPairSync } from 'node:crypto'
import { readFileSync } from 'node:fs'
import { request } from 'node:https'
import { test } from 'node:test'
import { browser, fakes, hubForFile, page, program } from './lib/fileHub.mjs'
import { scaled } from './lib/time.mjs'

/** What the feed serves as its latest release (its control API trusts only its own authority). */
function serveManifest(manifest) {
  const feed = fakes['update-feed']
  return new Promise((resolve, reject) => {
    const req = request(
      `${feed.control}/manifest`,
      { method: 'POST', ca: readFileSync(feed.ca_file), headers: { 'content-type': 'application/json' } },
      (res) => {
        res.resume()
        res.on('end', () => (res.statusCode === 200 ? resolve() : reject(new Error(`manifest: ${res.statusCode}`))))
      },
    )
    req.on('error', reject)
    req.end(JSON.stringify(manifest))
  })
}

hubForFile({
  fakes: ['update-feed'],
  env: (fakes) => ({
    QUOREL_UPDATE_URL: fakes['update-feed'].url,
    QUOREL_UPDATE_CA_FILE: fakes['update-feed'].ca_file,
    // A release key of its own: the check needs one, and nothing here is installed.
    QUOREL_UPDATE_PUBKEY: generateKeyPairSync('ed25519').publicKey.export({ type: 'spki', format: 'der' }).toString('base64'),
  }),
  user: { name: 'mudur', password: 'Parola-123' },
})

const hashIs = (hash) => page.waitForFunction((h) => location.hash === h, hash, { timeout: scaled(60000) })
const openFresh = async (hash) => {
  await page.goto('about:blank')
  await page.goto(`${program.bridge}/${hash}`)
}
const release = (extra) => ({
  version: '1.6.0',
  url: fakes['update-feed'].package_url,
  signature: 'unsigned',
  notes: 'Yeni sürüm',
  ...extra,
})

test('a mandatory version keeps every route on the outdated page', async () => {
  await serveManifest(release({ minimum_version: '1.6.0' }))
  await openFresh('#/plan')
  await hashIs('#/outdated')
  await page.getByRole('heading', { name: 'Programı güncelleyin' }).waitFor()
  const text = (await page.getByTestId('outdated-text').textContent()).replace(/\s+/g, ' ').trim()
  assert.match(text, /^Bu sürümün desteği sona erdi\. Lütfen yeni sürüm içim \S+ adresini ziyaret edin$/)
  await page.getByTestId('outdated-version').getByText('Sürüm: 1.5.0').waitFor()
  // The update dialog of a mandatory version cannot be put aside.
  const dialog = page.getByRole('dialog', { name: 'Yeni sürüm mevcut' })
  await dialog.getByText('Bu sürüm desteklenmiyor; devam etmek için güncelleyin.').waitFor()
  assert.equal(await dialog.getByRole('button', { name: 'Sonra' }).count(), 0)
  assert.equal(await page.getByRole('navigation', { name: 'Menü' }).count(), 0)
  await browser.screenshot(page, 'outdated')

  for (const hash of ['#/users', '#/', '#/lock']) {
    await page.evaluate((h) => (location.hash = h), hash)
    await hashIs('#/outdated')
  }
  await page.getByRole('button', { name: 'Şimdi güncelle' }).first().waitFor()
})

test('an optional version lets the window through and shows the pill', async () => {
  await serveManifest(release({}))
  await openFresh('#/outdated')
  await hashIs('#/')
  const pill = page.getByTestId('updater-pill')
  await pill.waitFor({ timeout: scaled(60000) })
  assert.equal((await pill.textContent()).trim(), 'Güncelleme var')
  assert.equal(await pill.getAttribute('title'), 'Yeni sürüm tespit edildi')
  await browser.screenshot(page, 'pill')
  await pill.click()
  const dialog = page.getByRole('dialog', { name: 'Yeni sürüm mevcut' })
  await dialog.getByText('1.6.0').waitFor()
  await dialog.getByRole('button', { name: 'Sonra' }).click()
  await dialog.waitFor({ state: 'detached' })
})

test('an update this copy cannot install says why in the update dialog', async () => {
  await serveManifest(release({}))
  await openFresh('#/')
  const pill = page.getByTestId('updater-pill')
  await pill.waitFor({ timeout: scaled(60000) })
  await pill.click()
  const dialog = page.getByRole('dialog', { name: 'Yeni sürüm mevcut' })
  await dialog.getByRole('button', { name: 'Şimdi güncelle' }).click()
  // The program here runs from the build, in no install root of the updater's.
  const alert = dialog.getByRole('alert')
  await alert.waitFor({ timeout: scaled(60000) })
  assert.equal(
    (await alert.textContent()).replace(/\s+/g, ' ').trim(),
    'Güncelleme kurulamadı: download_and_install: this installation is managed by the package manager; update it there',
  )
  await browser.screenshot(page, 'install-refused')
  await dialog.getByRole('button', { name: 'Sonra' }).click()
  await dialog.waitFor({ state: 'detached' })
})
