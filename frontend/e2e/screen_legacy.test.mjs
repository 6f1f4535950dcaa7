// The display-screen app's legacy build, as an old television browser runs it, on a browser
// without BigInt: the page the LAN server serves, with the module build's bundle refused and the
// page's check for modern module support failing, so the legacy loader (polyfills, SystemJS and
// the legacy bundle) is all that runs. (A page rewritten by the test would not do: Chromium treats
// a document the test fulfils as public and refuses its sockets to the loopback server.) It signs
// in, derives the key and opens the program's snapshots in page code.
import assert from 'node:assert/strict'
import { randomBytes } from 'node:crypto'
import { after, before, test } from 'node:test'
import { localScreen, startHub } from './lib/hub.mjs'

const SERVICE_KEY = randomBytes(32).toString('hex')
process.env.QUOREL_SERVICE_KEY = SERVICE_KEY
const PASSWORD = 'eski-tv-şifresi'

let hub
let screen
let code
const requested = []
const errors = []

// The test's network namespace has only the loopback interface, which Chromium reports as offline.
function online() {
  Object.defineProperty(Navigator.prototype, 'onLine', { get: () => true, configurable: true })
}

// Before any script of the page: no BigInt, and the modern-browser flag the page's module check
// sets is not kept.
function oldBrowser() {
  delete window.BigInt
  Object.defineProperty(window, '__vite_is_modern_browser', { get: () => false, set() {}, configurable: true })
}

before(async () => {
  hub = await startHub({
    fakes: ['worker'],
    env: (f) => ({ QUOREL_WORKER_URL: f.worker.url, QUOREL_SERVICE_KEY: SERVICE_KEY }),
    initScripts: [online],
  })
  const made = await localScreen(hub.must, { name: 'Eski televizyon', password: PASSWORD })
  code = made.access_code
  screen = await hub.browser.newPage()
  screen.on('pageerror', (e) => errors.push(e.message))
  screen.on('request', (r) => requested.push(new URL(r.url()).pathname))
  await screen.addInitScript(oldBrowser)
  // The module build's bundle (not its legacy twin) is refused.
  await screen.route(/\/assets\/index-(?!legacy)[^/]*\.js$/, (route) => route.abort())
})

after(async () => {
  await hub?.stop()
})

test('the legacy bundle alone boots without BigInt, derives the key and shows the feed', async () => {
  await screen.goto(`${hub.program.lan}/e/${code}`)
  await screen.getByText('Erişim bilgilerinizi girin').waitFor()
  assert.equal(await screen.evaluate(() => typeof window.BigInt), 'undefined')
  assert.ok(requested.some((p) => /^\/assets\/index-legacy-.*\.js$/.test(p)), requested.join(' '))
  assert.ok(requested.some((p) => /^\/assets\/polyfills-legacy-.*\.js$/.test(p)), requested.join(' '))
  await hub.browser.screenshot(screen, 'legacy-form')

  await screen.getByLabel('Şifre').fill(PASSWORD)
  await screen.getByRole('button', { name: 'Bağlan' }).click()
  await screen.getByRole('heading', { name: 'Son Giriş/Çıkışlar' }).waitFor()
  await screen.getByText('Henüz kayıt yok').waitFor()
  await hub.browser.screenshot(screen, 'legacy-feed')
  const record = JSON.parse(await screen.evaluate((c) => localStorage.getItem(`pwd:${c}`), code))
  assert.equal(record.iterations, 200000)
  assert.deepEqual(errors, [])
})
