// The desktop UI of a program without a window, in an ordinary browser through the address the
// program prints: the setup wizard to the end against the stand-ins' institution, the live feed
// after it, the settings' update card of a copy without an update feed (and no request refused
// on the way), its people under "Kişiler" and the live events, and the readings of a dropped event
// socket once it is back. The address opens once; a tab without a session, a page
// of another origin and a request naming another Host reach nothing. A program that stops under
// the tab is told in its status bar.
import assert from 'node:assert/strict'
import { createServer, request } from 'node:http'
import { after, before, test } from 'node:test'
import { openBrowser } from './lib/browser.mjs'
import { control, startFakes } from './lib/fakes.mjs'
import { istanbulDay, until, zuvReading } from './lib/hub.mjs'
import { cutEvents, feedRows, feedTopIs, whileEventsAreCut } from './lib/liveFeed.mjs'
import { freePort, startProgram } from './lib/program.mjs'
import { clearOfMidnight, scaled, testNow } from './lib/time.mjs'
import { haltUnderPage } from './lib/web.mjs'

// The readings are the program's today's: the file runs clear of Istanbul's midnight.
clearOfMidnight(120)

let fakes
let program
let browser
let page
let attacker
let attackerOrigin

/** Every sign-in address the program printed so far, in order. */
const printed = () => [...program.log().matchAll(/http:\/\/127\.0\.0\.1:\d+\/__ipc\/open#key=[0-9a-f]{64}/g)].map((m) => m[0])

/** One request to the bridge from this process, with the headers given (Host included). */
function raw(path, { method = 'GET', headers = {}, body } = {}) {
  const { port } = new URL(program.bridge)
  return new Promise((resolve, reject) => {
    const req = request({ host: '127.0.0.1', port, path, method, headers }, (res) => {
      let text = ''
      res.on('data', (d) => (text += d))
      res.on('end', () => resolve({ status: res.statusCode, body: text }))
    })
    req.on('error', reject)
    req.end(body)
  })
}

/**
 * What a page logs as an error and each answer of 400 or above it gets, from now on: a command
 * the program refuses answers 422 on the bridge, which the browser logs as a failed load.
 */
function refusals(page) {
  const seen = []
  page.on('console', (m) => m.type() === 'error' && seen.push(`console: ${m.text()}`))
  page.on('response', (r) => {
    if (r.status() < 400) return
    const body = r.request().postData() ?? ''
    seen.push(`${r.status()} ${r.request().method()} ${new URL(r.url()).pathname} ${body.slice(0, 80)}`)
  })
  return seen
}

const attempt = (name) =>
  JSON.stringify({ command: 'create_lesson_kind', args: { name, cameraCheck: true, flexible: false } })
const kindsNamed = (prefix) => Number(program.sql(`SELECT count(*) FROM lesson_kinds WHERE name LIKE '${prefix}%'`))

before(async () => {
  fakes = await startFakes(['zuv', '--demo', 'tenant-check', '--demo'])
  program = await startProgram({ env: { QUOREL_TENANT_CHECK_URL: fakes['tenant-check'].url } })
  browser = await openBrowser({ bridgeClient: false })
  await browser.context.addInitScript(cutEvents)
  page = await browser.page()
  const port = await freePort()
  attacker = createServer((req, res) => res.end('<!doctype html><title>another page</title>'))
  await new Promise((resolve) => attacker.listen(port, '127.0.0.1', resolve))
  attackerOrigin = `http://127.0.0.1:${port}`
})

after(async () => {
  attacker?.close()
  await browser?.close()
  await program?.stop()
  await fakes?.stop()
})

const field = (label) => page.getByLabel(label, { exact: true })

test('the printed address opens the wizard, which runs to the end; the stand-in people and the events come', async () => {
  const [first] = await until('the sign-in address on the terminal', () => printed().length > 0 && printed())
  assert.ok(first.startsWith(`${program.bridge}/__ipc/open#key=`), first)
  // This copy has no update feed: the page asks nothing the program can only refuse.
  const refused = refusals(page)
  await page.goto(first)
  await page.waitForFunction(() => location.pathname === '/' && location.hash === '#/setup', null, { timeout: scaled(60000) })
  await page.getByText('Quorel Kurulumu').waitFor()
  await browser.screenshot(page, 'welcome')
  // The key left the address bar; a new address is printed for the next browser.
  assert.doesNotMatch(await page.evaluate(() => location.href), /key=/)
  await until('the next address', () => printed().length === 2)
  assert.notEqual(printed()[1], first)

  await page.getByRole('button', { name: 'Kuruluma Başla' }).click()
  await page.getByText('Bağlantı Bilgileri').waitFor()
  await page.getByTestId('detecting').waitFor({ state: 'detached', timeout: scaled(60000) })
  await field('Zuv Erişim Adresi').fill(fakes.zuv.url)
  await field('Kullanıcı Adı').fill(fakes.zuv.username)
  await field('Şifre').fill(fakes.zuv.password)
  await browser.screenshot(page, 'credentials')
  await page.getByRole('button', { name: 'Bağlan', exact: true }).click()
  await page.getByText('Quorel için Kullanıcı Hesabı Oluşturun').waitFor({ timeout: scaled(60000) })
  await field('Kullanıcı Adı').fill('mudur')
  await field('Şifre').fill('Parola-123')
  await field('Şifre (tekrar)').fill('Parola-123')
  await page.getByRole('button', { name: 'Devam Et' }).click()
  await page.getByRole('button', { name: 'Şimdilik Atla' }).click({ timeout: scaled(60000) })
  await page.waitForFunction(() => location.hash === '#/', null, { timeout: scaled(60000) })
  // The feed's first load, while the first poll may still be storing the day: once the program
  // has stored it, page 1 shows the program's newest readings.
  await page.getByRole('heading', { name: 'Canlı Akış' }).waitFor()
  const shownTimes = async () => {
    const ids = await feedRows(page)
    if (ids.length === 0) return ''
    const at = new Map(program.sql(`SELECT uuid, activity_time FROM activities WHERE uuid IN (${ids.map((u) => `'${u}'`).join(',')})`).split('\n').map((l) => l.split('\t')))
    return ids.map((u) => at.get(u)).join('\n')
  }
  // Outside the working hours the stand-in brings nothing new, and from midnight to its opening
  // the day holds nothing: two readings of now give today's page 1 rows at any hour.
  await until('the stand-in people stored', () => Number(program.sql('SELECT count(*) FROM individuals WHERE deleted_at IS NULL')) > 0)
  const someone = program.sql('SELECT uuid FROM individuals WHERE deleted_at IS NULL ORDER BY uuid LIMIT 1')
  const now = Math.floor(testNow() / 1000) * 1000
  await control(`${fakes.zuv.control}/activities`, [zuvReading('now-1', someone, 'entry', now), zuvReading('now-2', someone, 'exit', now + 1000)])
  const storedTimes = () =>
    program.sql(`SELECT activity_time FROM activities WHERE activity_time >= '${istanbulDay(testNow())}T00:00:00' ORDER BY activity_time DESC LIMIT 50`)
  await until('page 1 holding the newest stored readings', async () => (await shownTimes()) === storedTimes() && storedTimes() !== '').catch(async (e) => {
    throw new Error(`${e.message}\nshown:\n${(await shownTimes()).split('\n').slice(0, 5).join(' ')}\nstored:\n${storedTimes().split('\n').slice(0, 5).join(' ')}`)
  })
  await browser.screenshot(page, 'live-after-setup')
  // The settings' update card says that nothing is checked, without having asked.
  await page.getByRole('navigation', { name: 'Menü' }).getByText('Ayarlar', { exact: true }).click()
  await page.getByRole('heading', { name: 'Ayarlar', level: 1 }).waitFor({ timeout: scaled(60000) })
  const updates = page.getByTestId('updater-card')
  await updates.getByText('Durum: Güncelleme denetimi kapalı').waitFor()
  assert.equal(await updates.getByRole('button').count(), 0)
  await browser.screenshot(page, 'settings-updates-off')
  assert.deepEqual(refused, [], 'no refused request and no console error from the sign-in to the settings')

  // The events reach the page over the bridge's socket: the pollers' ticks, once a second.
  const tick = await page.evaluate(
    () => new Promise((resolve) => window.__QUOREL_IPC__.listen('status_tick', (payload) => resolve(payload))),
  )
  assert.equal(typeof tick, 'object')

  await page.getByRole('navigation', { name: 'Menü' }).getByText('Kişiler', { exact: true }).click()
  await page.getByRole('heading', { name: 'Kişiler' }).waitFor({ timeout: scaled(60000) })
  await page.getByText('Ali Şahin').first().waitFor({ timeout: scaled(60000) })
  await browser.screenshot(page, 'people')
  assert.equal(Number(program.sql("SELECT count(*) FROM individuals WHERE full_name = 'Fatma Erdoğan'")), 1)
  // A reload keeps the tab's session.
  await page.reload()
  await page.getByRole('heading', { name: 'Kişiler' }).waitFor({ timeout: scaled(60000) })
})

test('readings stored while the tab’s event socket was down reach page 1 once it is back', async () => {
  await page.goto(`${program.bridge}/#/`)
  await page.getByRole('heading', { name: 'Canlı Akış' }).waitFor({ timeout: scaled(60000) })
  await until('the feed', async () => (await feedRows(page)).length > 0)
  const before = await feedRows(page)
  const person = program.sql("SELECT uuid FROM individuals WHERE deleted_at IS NULL ORDER BY uuid LIMIT 1")
  const t = Math.floor(testNow() / 1000) * 1000 + 2000
  const missed = [1, 2, 3].map((i) => zuvReading(`gap-${i}`, person, i % 2 ? 'entry' : 'exit', t + i * 1000))
  await whileEventsAreCut(page, async () => {
    await control(`${fakes.zuv.control}/activities`, missed)
    await until('the missed readings stored', () => program.sql("SELECT count(*) FROM activities WHERE uuid LIKE 'gap-%'") === '3')
  })
  await feedTopIs(page, ['gap-3', 'gap-2', 'gap-1'], before.slice(0, 3), 'the missed readings at the top of page 1')
  await browser.screenshot(page, 'live-caught-up')
  await control(`${fakes.zuv.control}/activities`, [zuvReading('gap-next', person, 'entry', t + 5000)])
  await feedTopIs(page, ['gap-next', 'gap-3', 'gap-2', 'gap-1'], before.slice(0, 3), 'the next reading above them')
})

test('a used address and a tab without a session reach nothing', async () => {
  const tab = await browser.newPage()
  try {
    await tab.goto(printed()[0])
    await tab.waitForURL(`${program.bridge}/__ipc/signed-out`, { timeout: scaled(60000) })
    await tab.getByText("Bu sayfayı açmak için Quorel'in başlarken terminalde yazdığı adresi açın.").waitFor()
    await browser.screenshot(tab, 'signed-out')
    // The app itself, without a session, sends the tab to the same page.
    await tab.goto(`${program.bridge}/#/people`)
    await tab.waitForURL(`${program.bridge}/__ipc/signed-out`, { timeout: scaled(60000) })
    const status = await tab.evaluate(
      (body) => fetch('/__ipc/invoke', { method: 'POST', headers: { 'content-type': 'application/json' }, body }).then((r) => r.status),
      attempt('Oturumsuz'),
    )
    assert.equal(status, 401)
  } finally {
    await tab.close()
  }
  assert.equal(kindsNamed('Oturumsuz'), 0)
})

test('another origin, a foreign Host and no secret are refused, and nothing runs', async () => {
  const tab = await browser.newPage()
  try {
    await tab.goto(`${attackerOrigin}/`)
    const seen = await tab.evaluate(
      async ({ bridge, token, body }) => {
        const out = {}
        // A form-like post needs no permission of the bridge; its answer is opaque.
        await fetch(`${bridge}/__ipc/invoke`, { method: 'POST', mode: 'no-cors', headers: { 'content-type': 'text/plain' }, body })
        // Even with the secret, a page of another origin gets no answer.
        out.withToken = await fetch(`${bridge}/__ipc/invoke`, {
          method: 'POST',
          headers: { authorization: `Bearer ${token}`, 'content-type': 'application/json' },
          body,
        }).then(
          (r) => r.status,
          () => 'refused',
        )
        out.socket = await new Promise((resolve) => {
          const ws = new WebSocket(`${bridge.replace('http', 'ws')}/__ipc/events?token=${token}`)
          ws.onopen = () => resolve('open')
          ws.onclose = () => resolve('refused')
        })
        return out
      },
      { bridge: program.bridge, token: program.token, body: attempt('Yabanci') },
    )
    assert.deepEqual(seen, { withToken: 'refused', socket: 'refused' })
  } finally {
    await tab.close()
  }

  const host = new URL(program.bridge).host
  const json = { 'content-type': 'application/json', authorization: `Bearer ${program.token}` }
  const cases = [
    { name: 'Yabanci', headers: { ...json, host, origin: attackerOrigin }, status: 403 },
    { name: 'Yabanci', headers: { ...json, host, origin: 'null' }, status: 403 },
    { name: 'Yabanci', headers: { ...json, host: `quorel.evil.test:${new URL(program.bridge).port}` }, status: 421 },
    { name: 'Sirsiz', headers: { 'content-type': 'application/json', host }, status: 401 },
  ]
  for (const c of cases) {
    const r = await raw('/__ipc/invoke', { method: 'POST', headers: c.headers, body: attempt(c.name) })
    assert.equal(r.status, c.status, `${JSON.stringify(c.headers)}: ${r.body}`)
  }
  assert.equal(kindsNamed('Yabanci'), 0)
  assert.equal(kindsNamed('Sirsiz'), 0)
  // The same request with the token and the bridge's own origin runs: the refusals were the checks'.
  const own = await raw('/__ipc/invoke', { method: 'POST', headers: { ...json, host, origin: program.bridge }, body: attempt('Yetkili') })
  assert.equal(own.status, 200, own.body)
  assert.equal(kindsNamed('Yetkili'), 1)
})

test('a stopped program: the status bar says it does not answer within 10 s; its new start signs the tab out', async () => {
  await page.goto(`${program.bridge}/#/`)
  await haltUnderPage(program, browser, page)
  // The new start knows none of the old sessions: the tab's next try leads it to the page that
  // says which address to open.
  await program.restart()
  await page.waitForURL(`${program.bridge}/__ipc/signed-out`, { timeout: scaled(60000) })
})
