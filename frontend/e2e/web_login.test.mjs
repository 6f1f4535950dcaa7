// The LAN web build against the real program's web server: the sign-in page and its guard, the
// rate limit of a name, the wide and narrow layouts, one event socket for the live stores, one
// failure report for a repeated failure, a program that stops under a page and comes back, and a
// session that ends under a page.
import assert from 'node:assert/strict'
import { after, before, test } from 'node:test'
import { openBrowser } from './lib/browser.mjs'
import { answerOneTenant, startFakes } from './lib/fakes.mjs'
import { until } from './lib/hub.mjs'
import { startProgram } from './lib/program.mjs'
import { scaled } from './lib/time.mjs'
import { haltUnderPage } from './lib/web.mjs'

let fakes
let program
let browser
let page
const sockets = []
const reports = []
const requested = []
const consoleErrors = []

/** A command through the desktop's loopback bridge, for the set-up the browser cannot do. */
async function invoke(command, args) {
  const res = await fetch(`${program.bridge}/__ipc/invoke`, {
    method: 'POST',
    headers: { authorization: `Bearer ${program.token}`, 'content-type': 'application/json' },
    body: JSON.stringify({ command, args: args ?? {} }),
  })
  const body = await res.json().catch(() => null)
  assert.ok(res.ok, `${command}: ${res.status} ${JSON.stringify(body)}`)
  return body
}

before(async () => {
  fakes = await startFakes(['zuv', 'tenant-check'])
  await answerOneTenant(fakes)
  program = await startProgram({ env: { QUOREL_TENANT_CHECK_URL: fakes['tenant-check'].url } })
  const zuv = fakes.zuv
  await invoke('setup_credentials', { args: { server_url: zuv.url, username: zuv.username, password: zuv.password } })
  await invoke('local_user_create', { displayName: 'mudur', password: 'Parola-123' })
  await invoke('local_user_login', { username: 'mudur', password: 'Parola-123', remember: false, autoLogin: false })
  await invoke('local_user_create', { displayName: 'sekreter', password: 'Parola-456' })
  browser = await openBrowser({})
  page = await browser.page()
  page.on('websocket', (ws) => {
    if (new URL(ws.url()).pathname === '/api/events') sockets.push(ws)
  })
  page.on('console', (m) => {
    if (m.type() === 'error') consoleErrors.push(m.text())
  })
  page.on('request', (r) => {
    requested.push(new URL(r.url()).pathname)
    if (new URL(r.url()).pathname === '/api/report_command_failure') reports.push(JSON.parse(r.postData() ?? '{}'))
  })
})

after(async () => {
  await browser?.close()
  await program?.stop()
  await fakes?.stop()
})

const pathIs = (path) => page.waitForURL((u) => u.pathname === path, { timeout: scaled(60000) })
const form = () => ({
  name: page.getByLabel('Kullanıcı Adı'),
  password: page.getByLabel('Şifre', { exact: true }),
  submit: page.getByRole('button', { name: 'Giriş Yap' }),
})

// The page's reconnects of its event socket wait 1, 2, 4, 8, 16 and then 30 s (plus up to half a
// second): this many steps of its clock give a socket it held a try after each of those delays.
const RETRY_STEPS = [1000, 2000, 4000, 8000, 16000, 30000, 30000].map((ms) => ms + 600)

test('a signed-out page goes to /login; the sixth wrong password of a name is rate limited', async () => {
  await page.goto(`${program.web}/plan`)
  await pathIs('/login')
  const f = form()
  await page.getByText('Yönetim Girişi').waitFor()
  // Without a session the page opens no event socket, however long it stands: none at the start,
  // none on any of the page's reconnect times, and no refused try in its console.
  for (const ms of RETRY_STEPS) {
    await page.clock.runFor(ms)
    await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => r())))
  }
  assert.deepEqual({ sockets: sockets.map((ws) => ws.url()), errors: consoleErrors }, { sockets: [], errors: [] })
  assert.equal(await f.name.evaluate((el) => el === document.activeElement), true)
  assert.equal(await f.submit.isDisabled(), true)
  await browser.screenshot(page, 'login-wide')
  await page.setViewportSize({ width: 420, height: 800 })
  await browser.screenshot(page, 'login-narrow')
  await page.setViewportSize({ width: 1280, height: 800 })

  await f.name.fill('sekreter')
  for (let i = 1; i <= 5; i++) {
    await f.password.fill(`yanlis-${i}`)
    const answer = page.waitForResponse((r) => new URL(r.url()).pathname === '/api/login')
    await f.submit.click()
    assert.equal((await answer).status(), 401)
    await page.getByRole('alert').getByText('Kullanıcı adı veya şifre hatalı.').waitFor()
  }
  await f.password.fill('yanlis-6')
  await f.submit.click()
  await page.getByRole('alert').getByText('Çok fazla başarısız deneme. Lütfen 15 dakika sonra tekrar deneyin.').waitFor()
  assert.equal(await f.name.inputValue(), 'sekreter')
  await browser.screenshot(page, 'login-rate-limited')
})

test('signing in lands on / (not the page first asked for), with one event socket', async () => {
  const f = form()
  await f.name.fill('mudur')
  await f.password.fill('Parola-123')
  await f.submit.click()
  await pathIs('/')
  await page.getByTestId('connection').waitFor()
  await page.getByText('Bağlı', { exact: true }).waitFor({ timeout: scaled(60000) })
  // The sign-in opens the one socket of the page's events.
  assert.equal(sockets.length, 1)
  // A full page load signed in: the session is asked once and both live stores share a socket.
  sockets.length = 0
  requested.length = 0
  await page.goto(`${program.web}/login`)
  await pathIs('/')
  await page.getByText('Bağlı', { exact: true }).waitFor({ timeout: scaled(60000) })
  assert.equal(sockets.length, 1)
  assert.equal(requested.filter((p) => p === '/api/session').length, 1)
})

test('wide: status bar and sidebar, no drawer sign-out; narrow: top bar and a drawer with it', async () => {
  await page.getByTestId('connection').waitFor()
  assert.equal(await page.getByRole('button', { name: 'Menü', exact: true }).count(), 0)
  assert.equal(await page.getByRole('button', { name: 'Çıkış Yap' }).count(), 0)
  await page.getByText('mudur', { exact: true }).waitFor()
  await browser.screenshot(page, 'layout-wide')

  await page.setViewportSize({ width: 600, height: 900 })
  const menuButton = page.getByRole('button', { name: 'Menü', exact: true })
  await menuButton.waitFor()
  assert.equal(await page.getByTestId('connection').count(), 0)
  // The closed drawer waits off the screen's left edge.
  const signOut = page.getByRole('button', { name: 'Çıkış Yap' })
  const offScreen = () => signOut.evaluate((el) => el.getBoundingClientRect().right <= 0)
  await page.waitForFunction(() => document.querySelector('[data-testid=drawer]')?.getBoundingClientRect().right <= 0)
  assert.equal(await offScreen(), true)
  await browser.screenshot(page, 'layout-narrow')
  await menuButton.click()
  await page.waitForFunction(() => document.querySelector('[data-testid=drawer]')?.getBoundingClientRect().left >= 0)
  assert.equal(await offScreen(), false)
  await browser.screenshot(page, 'layout-narrow-drawer')
  await page.getByRole('button', { name: 'Kapat' }).click()
  await page.getByRole('button', { name: 'Kapat' }).waitFor({ state: 'detached' })
  // Choosing an entry closes the drawer.
  await menuButton.click()
  await page.getByRole('navigation', { name: 'Menü' }).getByRole('button', { name: 'Kullanıcılar' }).click()
  await pathIs('/users')
  await page.getByRole('button', { name: 'Kapat' }).waitFor({ state: 'detached' })
  await page.getByRole('heading', { name: 'Kullanıcılar' }).waitFor()
  await page.setViewportSize({ width: 1280, height: 800 })
  await page.getByTestId('connection').waitFor()
})

test('a repeated failure is reported once; desktop-only and unknown addresses show an empty page', async () => {
  const create = async (name) => {
    await page.getByRole('button', { name: 'Yeni Kullanıcı' }).click()
    const d = page.getByRole('dialog', { name: 'Yeni Kullanıcı' })
    await d.getByLabel('Kullanıcı Adı').fill(name)
    await d.getByLabel('Şifre', { exact: true }).fill('x-1')
    await d.getByLabel('Şifre (tekrar)').fill('x-1')
    await d.getByRole('button', { name: 'Oluştur' }).click()
    await d.getByRole('alert').waitFor()
    await d.getByRole('button', { name: 'İptal' }).click()
  }
  reports.length = 0
  await create('mudur')
  await create('MUDUR')
  // A different failure afterwards: once its report is seen, any second one of the first was too.
  await create('a b')
  await until('the reports', () => reports.some((r) => r.detail === 'invalid_username'))
  assert.deepEqual(
    reports.map((r) => `${r.command} ${r.detail}`),
    ['local_user_create username_taken', 'local_user_create invalid_username'],
  )

  for (const path of ['/lock', '/mebbis-match', '/nowhere']) {
    // The event socket opens once the session is known to be signed in and the route settled.
    const socket = page.waitForEvent('websocket', (ws) => new URL(ws.url()).pathname === '/api/events')
    await page.goto(`${program.web}${path}`)
    await socket
    await page.waitForFunction(() => document.querySelector('#app')?.__vue_app__?.config.globalProperties.$router.currentRoute.value.name === 'unknown')
    assert.equal(new URL(page.url()).pathname, path)
    assert.equal(await page.getByRole('navigation').count(), 0, path)
    assert.equal(await page.getByTestId('connection').count(), 0, path)
    assert.equal((await page.locator('#app').innerText()).trim(), '', path)
  }
})

test('a stopped program: the bar says it does not answer within 10 s, and is back after a restart', async () => {
  await page.goto(`${program.web}/`)
  const bar = await haltUnderPage(program, browser, page)
  // The same folder and port: the page's session is the program's, kept in its database.
  await program.restart()
  await bar.getByText('Bağlı', { exact: true }).waitFor({ timeout: scaled(60000) })
  assert.equal(new URL(page.url()).pathname, '/')
})

test('a command answered 401 loads /login afresh; the drawer signs out without asking', async () => {
  await page.goto(`${program.web}/`)
  await page.getByTestId('connection').waitFor()
  // The entry of this page, held before the session goes: the status bar's own reads may meet the
  // 401 first and leave the page before the click lands, and then the click fails with its page.
  // A locator's click would wait on and land on the next page's menu instead: after the sign-in
  // below it chose "Kullanıcılar" in the opened drawer, which closed it under the next press.
  const users = await page.getByRole('navigation', { name: 'Menü' }).getByRole('button', { name: 'Kullanıcılar' }).elementHandle()
  await browser.context.clearCookies()
  // Either way a command answered 401 and the page must end on /login.
  await users.click().catch(() => {})
  await pathIs('/login')
  await page.getByText('Yönetim Girişi').waitFor()

  const f = form()
  await f.name.fill('mudur')
  await f.password.fill('Parola-123')
  await f.submit.click()
  await pathIs('/')
  await page.setViewportSize({ width: 600, height: 900 })
  // The narrow layout first, with its drawer closed off the screen's edge.
  const menuButton = page.getByRole('button', { name: 'Menü', exact: true })
  await menuButton.waitFor()
  await page.waitForFunction(() => document.querySelector('[data-testid=drawer]')?.getBoundingClientRect().right <= 0)
  await menuButton.click()
  await page.waitForFunction(() => document.querySelector('[data-testid=drawer]')?.getBoundingClientRect().left >= 0)
  await page.getByRole('button', { name: 'Çıkış Yap' }).click()
  await pathIs('/login')
  assert.equal(await page.getByRole('alertdialog').count(), 0)
  const session = await page.evaluate(async () => (await fetch('/api/session')).json())
  assert.equal(session.authenticated, false)
  await page.goto(`${program.web}/users`)
  await pathIs('/login')
})
