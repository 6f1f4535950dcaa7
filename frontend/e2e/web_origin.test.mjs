// A page of another loopback port in the browser of a signed-in web user: it may not open the
// live event stream nor change anything (phone access, the BKDS session, the sign-out) with the
// requests a page can send without asking (text/plain, a form, no-cors), while the web build's
// own page, under its script policy, still does both. The screen app runs its module build
// under the LAN server's policy, and a browser that keeps naming unknown codes sees the
// rate-limit text, which stands when the page's database answers only after it.
import assert from 'node:assert/strict'
import { createServer } from 'node:http'
import { after, before, test } from 'node:test'
import { drawn, watchDrawn } from './lib/drawn.mjs'
import { startMobileHub, until } from './lib/hub.mjs'
import { assumeOnline } from './lib/pageScripts.mjs'
import { scaled } from './lib/time.mjs'
import { signInOnWeb } from './lib/web.mjs'

let hub
let program
let web
let attacker
let attackerUrl
const webResponses = []

/** Every policy violation the page reports, kept in `window.__violations`. */
function recordViolations() {
  window.__violations = []
  document.addEventListener('securitypolicyviolation', (e) => window.__violations.push(`${e.violatedDirective} ${e.blockedURI}`))
}

/**
 * Every socket the page opens to the LAN server's `/ws`, in `window.__feeds`: its code, when it was
 * made (the page's clock) and what it heard, in order (open, each message, the close and its code).
 */
function recordFeeds() {
  const Base = window.WebSocket
  window.__feeds = []
  window.WebSocket = class extends Base {
    constructor(url, protocols) {
      super(url, protocols)
      const feed = { code: new URL(url).searchParams.get('code'), made: Date.now(), heard: [] }
      window.__feeds.push(feed)
      const note = (what) => feed.heard.push({ at: Date.now(), what })
      this.addEventListener('open', () => note('open'))
      this.addEventListener('message', (e) => note(`message ${e.data}`))
      this.addEventListener('error', () => note('error'))
      this.addEventListener('close', (e) => note(`close ${e.code} ${e.reason}`))
    }
  }
}

/**
 * A slow disk: the page's browser database answers no open until the test calls
 * `window.__answerDatabase()`; then each held open goes on to the real database and its answer
 * reaches the page's handlers as the request's own would.
 */
function holdDatabase() {
  const open = IDBFactory.prototype.open
  const held = []
  window.__answerDatabase = () => {
    for (const go of held.splice(0)) go()
  }
  IDBFactory.prototype.open = function (...args) {
    const request = {}
    held.push(() => {
      const real = open.apply(this, args)
      const pass = (name) => (real[name] = (e) => ((request.result = real.result), request[name]?.(e)))
      for (const name of ['onupgradeneeded', 'onsuccess', 'onerror', 'onblocked']) pass(name)
    })
    return request
  }
}

/** The attacker's page: what it tries against the web server at `target`, each outcome kept. */
function attackPage(target) {
  return `<!doctype html><html><body><iframe name="sink"></iframe><script>
const target = ${JSON.stringify(target)}
const socket = new Promise((resolve) => {
  const ws = new WebSocket(target.replace('http:', 'ws:') + '/api/events')
  let frames = 0
  ws.onmessage = () => frames++
  ws.onopen = () => resolve('opened')
  ws.onclose = () => resolve(frames ? 'frames' : 'refused')
})
const blind = (path) => fetch(target + path, { method: 'POST', mode: 'no-cors', credentials: 'include',
  headers: { 'Content-Type': 'text/plain' }, body: '{}' }).then(() => 'sent', () => 'failed')
const asked = fetch(target + '/api/mobile_disable', { method: 'POST', credentials: 'include',
  headers: { 'Content-Type': 'application/json' }, body: '{}' }).then((r) => 'read ' + r.status, () => 'blocked')
const form = document.createElement('form')
form.method = 'POST'
form.action = target + '/api/logout'
form.target = 'sink'
form.enctype = 'text/plain'
document.body.append(form)
form.submit()
Promise.all([socket, blind('/api/mobile_disable'), blind('/api/bkds_clear_session'), blind('/api/logout'), asked])
  .then(([socket, mobile, bkds, logout, asked]) => { window.__results = { socket, mobile, bkds, logout, asked } })
</script></body></html>`
}

before(async () => {
  hub = await startMobileHub({ initScripts: [recordViolations, assumeOnline] })
  program = hub.program
  assert.equal((await hub.must('mobile_enable')).registered, true)
  attacker = createServer((req, res) => {
    res.writeHead(200, { 'content-type': 'text/html; charset=utf-8' })
    res.end(attackPage(program.web))
  })
  await new Promise((resolve) => attacker.listen(0, '127.0.0.1', resolve))
  attackerUrl = `http://127.0.0.1:${attacker.address().port}/`

  web = await hub.browser.newPage()
  web.on('response', (r) => {
    if (r.url().startsWith(`${program.web}/api/`)) webResponses.push(`${r.request().method()} ${new URL(r.url()).pathname} ${r.status()}`)
  })
  await signInOnWeb(web, program.web)
})

after(async () => {
  attacker?.close()
  await hub?.stop()
})

const signedIn = async () =>
  (await web.evaluate(() => fetch('/api/session', { credentials: 'same-origin' }).then((r) => r.json()))).authenticated
const phoneAccess = async () => (await hub.must('get_mobile_provisioning_info')).registered
const connected = () => web.getByText('Bağlı', { exact: true }).waitFor({ timeout: scaled(60000) })

test('a page of another port reads no event and changes nothing; the own page does both', async () => {
  // The own page's live stores run on its event socket.
  await connected()
  await hub.browser.screenshot(web, 'web-signed-in')

  const page = await hub.browser.newPage()
  const seen = []
  page.on('response', (r) => {
    if (r.url().startsWith(program.web)) seen.push(`${r.request().method()} ${new URL(r.url()).pathname} ${r.status()}`)
  })
  await page.goto(attackerUrl)
  const results = await until('the attacks', () => page.evaluate(() => window.__results))
  assert.deepEqual(results, { socket: 'refused', mobile: 'sent', bkds: 'sent', logout: 'sent', asked: 'blocked' })
  // The form's sign-out lands in the frame: its answer too.
  await until('both sign-outs', () => seen.filter((s) => s.startsWith('POST /api/logout')).length === 2)
  for (const line of ['POST /api/mobile_disable 403', 'POST /api/bkds_clear_session 403']) {
    assert.ok(seen.includes(line), `${line} in ${seen.join(', ')}`)
  }
  assert.equal(seen.filter((s) => s === 'POST /api/logout 403').length, 2, seen.join(', '))
  // The request that needs the server's consent never gets past its preflight.
  assert.equal(seen.filter((s) => s.startsWith('POST /api/mobile_disable')).length, 1, seen.join(', '))
  await hub.browser.screenshot(page, 'attacker')
  await page.close()

  assert.equal(await phoneAccess(), true)
  assert.equal(await signedIn(), true)
  await web.reload()
  await connected()
  assert.equal(new URL(web.url()).pathname, '/')

  // The same request from the web build's own page, as its command bridge sends it.
  const own = await web.evaluate(() =>
    fetch('/api/mobile_disable', { method: 'POST', credentials: 'same-origin', headers: { 'Content-Type': 'application/json' } }).then(
      (r) => r.status,
    ),
  )
  assert.equal(own, 200)
  assert.equal(await phoneAccess(), false)
  assert.deepEqual(await web.evaluate(() => window.__violations), [])
  // None of the own page's own requests met a refusal of the policy.
  assert.deepEqual(
    webResponses.filter((l) => / (403|415|421)$/.test(l)),
    [],
  )
})

test('the screen app runs its module build under the policy and shows the limit on probing', async (t) => {
  const screen = await hub.browser.newPage()
  await screen.addInitScript(recordFeeds)
  await screen.addInitScript(holdDatabase)
  const requested = []
  const reports = []
  screen.on('request', (r) => {
    const path = new URL(r.url()).pathname
    requested.push(path)
    if (path === '/diag') reports.push(JSON.parse(r.postData() ?? '{}').event)
  })
  await screen.goto(`${program.lan}/e/ABCD2345`)
  await screen.getByText('Erişim bilgilerinizi girin').waitFor()
  assert.equal(await screen.evaluate(() => window.__vite_is_modern_browser), true)
  assert.ok(!requested.some((p) => p.includes('legacy')), requested.join(' '))
  assert.deepEqual(await screen.evaluate(() => window.__violations), [])

  // Ten unknown codes from this address, then the screen's own sign-in with another one.
  const closes = await screen.evaluate(async (host) => {
    const out = []
    for (const last of 'ABCDEFGHJK') {
      out.push(
        await new Promise((resolve) => {
          const ws = new WebSocket(`ws://${host}/ws?code=ZZZZZZZ${last}&role=consumer`)
          ws.onclose = (e) => resolve(`${e.code} ${e.reason}`)
        }),
      )
    }
    return out
  }, new URL(program.lan).host)
  assert.deepEqual(closes, Array(10).fill('4004 unknown_code'))
  await watchDrawn(screen, 'status', () => document.querySelector('h1.title, p.status')?.textContent)
  await screen.getByLabel('Şifre').fill('herhangi')
  await screen.getByRole('button', { name: 'Bağlan' }).click()

  const limited = 'Çok fazla deneme. Biraz bekleyin.'
  const unknown = 'Erişim kodu bulunamadı'
  const shown = await until('the answer to the sign-in on the page', async () => {
    for (const text of [limited, unknown]) if (await screen.getByText(text, { exact: true }).isVisible()) return text
    return null
  })
  const feeds = await screen.evaluate(() => window.__feeds)
  const signIn = feeds.slice(10)
  assert.ok(signIn.length > 0 && signIn.every((f) => f.code === 'ABCD2345'), JSON.stringify(signIn))
  const answered = signIn.filter((f) => f.heard.some((h) => h.what.startsWith('message') || h.what.startsWith('close 40')))
  assert.ok(answered.length > 0, JSON.stringify(signIn))
  // The first probe's failure ages out of the window a minute after it was made at the latest; only
  // a sign-in answered later than that may be looked up (and found unknown) instead of refused.
  const sinceFirstProbe = answered[0].heard.find((h) => h.what !== 'open').at - feeds[0].made
  if (shown === unknown) {
    assert.ok(
      sinceFirstProbe >= 60000,
      `the sign-in, answered ${sinceFirstProbe} ms after the first probe, was not refused: ${JSON.stringify(answered)}`,
    )
    t.skip(`the sign-in came ${sinceFirstProbe} ms after the first probe, past the window: the limit cannot show`)
    return
  }
  for (const f of answered) {
    assert.deepEqual(
      f.heard.map((h) => h.what),
      ['open', 'message {"t":"error","code":"rate_limit"}', 'close 4000 rate_limit'],
    )
  }
  // The page's start looks for a remembered key in the browser database, which on a slow disk
  // answers only now, after the refusal: it stands, and the form does not come back.
  assert.ok(!reports.includes('pwd_missing'), reports.join(' '))
  await screen.evaluate(() => window.__answerDatabase())
  await until('the start to report no remembered key', () => reports.includes('pwd_missing'))
  // The page draws on animation frames: two frames on, whatever the late answer changed is drawn.
  await screen.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve))))
  const states = await drawn(screen, 'status')
  assert.equal(states[0], 'Quorel', JSON.stringify(states))
  assert.ok(!states.slice(1).includes('Quorel') && states.at(-1) === limited, `the page drew ${JSON.stringify(states)}`)
  await screen.getByText(limited, { exact: true }).waitFor()
  await hub.browser.screenshot(screen, 'screen-rate-limit')
  assert.deepEqual(await screen.evaluate(() => window.__violations), [])
})
