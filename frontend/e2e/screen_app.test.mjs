// The display-screen app against the real program: a local live-feed screen created through the
// command bridge (the worker fake registers its code), opened from the LAN server in a second tab.
// Sign-in, the first snapshot, alerts for new readings (tones and speech seen through recording
// wrappers of AudioContext and speechSynthesis), the remembered key across reloads, a wrong
// password, a disabled screen, the presence service moving the page, and a program restart.
import assert from 'node:assert/strict'
import { randomBytes } from 'node:crypto'
import { readFileSync } from 'node:fs'
import { join } from 'node:path'
import { after, before, test } from 'node:test'
import { drawn, watchDrawn } from './lib/drawn.mjs'
import { control } from './lib/fakes.mjs'
import { localScreen, startHub, until, zuvReading as reading, zuvTime } from './lib/hub.mjs'
import { assumeOnline, recordSound } from './lib/pageScripts.mjs'
import { clearOfMidnight, testNow } from './lib/time.mjs'

// The feed lists the program's today's readings, the first of them ten minutes old: the file runs
// clear of Istanbul's midnight, on both sides of it.
clearOfMidnight(120, { after: 11 * 60 })

const SERVICE_KEY = randomBytes(32).toString('hex')
// The worker fake checks the program's signatures with this key.
process.env.QUOREL_SERVICE_KEY = SERVICE_KEY
const PASSWORD = 'Ekran-Şifresi-1'
const PEOPLE = [
  { uuid: 'p-1', full_name: 'Ayşe Kaya', individual_type: 1 },
  { uuid: 'p-2', full_name: 'Mehmet Demir', individual_type: 2 },
  { uuid: 'p-3', full_name: 'Zeynep Ak', individual_type: 1 },
  { uuid: 'p-4', full_name: 'Deniz Er', individual_type: 2 },
]

let hub
let program
let browser
let screen
let code
let screenId
const consoleLines = []

let last = 0
const later = () => (last = Math.max(testNow(), last + 1000))
const diagEvents = () => {
  try {
    return readFileSync(join(program.dataDir, 'diag.log'), 'utf8')
      .split('\n')
      .filter(Boolean)
      .map((l) => JSON.parse(l))
  } catch {
    return []
  }
}
const heading = () => screen.getByRole('heading', { name: 'Son Giriş/Çıkışlar' })
const pendingHeading = () => screen.getByRole('heading', { name: 'Bekleyen Giriş/Çıkışlar' })
const sounds = () => screen.evaluate(() => ({ tones: window.__tones, spoken: window.__spoken }))
const storedKey = () => screen.evaluate((c) => localStorage.getItem(`pwd:${c}`), code)
const databaseEntry = () =>
  screen.evaluate(
    (c) =>
      new Promise((resolve) => {
        const req = indexedDB.open('quorel-pwa', 1)
        req.onupgradeneeded = () => req.result.createObjectStore('pwd')
        req.onsuccess = () => {
          const get = req.result.transaction('pwd').objectStore('pwd').get(c)
          get.onsuccess = () => resolve(get.result ?? null)
          get.onerror = () => resolve('error')
        }
        req.onerror = () => resolve('error')
      }),
    code,
  )

// What a pending screen shows: its alerts, its rows (the struck-through ones apart) and its count.
const pendingState = () => {
  const rows = [...document.querySelectorAll('li')]
  return JSON.stringify({
    alerts: [...document.querySelectorAll('[role="alert"]')].map((e) => e.textContent),
    rows: rows.length,
    struck: rows.filter((r) => getComputedStyle(r).textDecorationLine.includes('line-through')).map((r) => r.textContent),
    count: document.querySelector('[aria-label="Sayı"]')?.textContent ?? null,
  })
}

/**
 * Ten minutes ago, or the first second of today in Istanbul when that was still yesterday: the
 * feed lists today's readings, and a file started just after midnight would find none.
 */
function firstReadingAt() {
  const now = testNow()
  const offset = 3 * 3600e3
  const midnight = Math.floor((now + offset) / 86400e3) * 86400e3 - offset
  return Math.max(now - 600000, midnight + 1000)
}

async function signIn(password) {
  await screen.getByLabel('Şifre').fill(password)
  await screen.getByRole('button', { name: 'Bağlan' }).click()
}

before(async () => {
  hub = await startHub({
    fakes: ['worker', 'presence'],
    env: (f) => ({ QUOREL_WORKER_URL: f.worker.url, QUOREL_SERVICE_KEY: SERVICE_KEY }),
    people: PEOPLE,
    initScripts: [assumeOnline, recordSound],
    activities: [reading('r-0', 'p-2', 'entry', firstReadingAt())],
  })
  ;({ program, browser } = hub)
  await hub.must('set_polling_interval', { seconds: 1 })
  await hub.must('sync_all_individuals')
  const made = await localScreen(hub.must, {
    name: 'Giriş kapısı',
    password: PASSWORD,
    config: { sound_entry: 'tone1', sound_exit: 'tts', flash_duration_s: 20, sound_volume: 80 },
  })
  code = made.access_code
  screenId = made.id
  screen = await browser.newPage()
  screen.on('console', (m) => consoleLines.push(m.text()))
  screen.on('pageerror', (e) => consoleLines.push(`page error: ${e.message}`))
})

after(async (t) => {
  if (consoleLines.some((l) => l.startsWith('page error'))) console.error(consoleLines.join('\n'))
  await hub?.stop()
})

test('the form with the code from the address leads through connecting to the live feed, which alerts new readings once', async () => {
  // The first reading must be in the program before the screen's first snapshot.
  await until('the first reading stored', async () => (await hub.invoke('query_activities', { filter: {}, page: 1, pageSize: 5 }))?.items?.length > 0)
  // The feed socket is held until the connecting view has been seen.
  // (The route stays for the page's life: later sockets pass at once.)
  const held = []
  let holding = true
  await screen.routeWebSocket(/\/ws\?code=/, (ws) => (holding ? held.push(ws) : ws.connectToServer()))
  const release = () => {
    holding = false
    held.forEach((ws) => ws.connectToServer())
  }
  await screen.goto(`${program.lan}/e/${code}`)
  const codeField = screen.getByLabel('Erişim kodu')
  await codeField.waitFor()
  assert.equal(await codeField.inputValue(), code)
  assert.equal(await codeField.isDisabled(), true)
  assert.equal(await screen.getByRole('button', { name: 'Bağlan' }).isDisabled(), true)
  await screen.getByLabel('Şifre').fill(PASSWORD)
  await browser.screenshot(screen, 'form')
  await screen.getByRole('button', { name: 'Bağlan' }).click()
  await screen.getByText('Bağlanıyor…').waitFor()
  assert.match(screen.url(), new RegExp(`/e/${code}/connect$`))
  await browser.screenshot(screen, 'connecting')
  release()
  await heading().waitFor()
  assert.match(screen.url(), new RegExp(`/e/${code}/screen$`))
  // The reading that was there before the first snapshot is listed without a sound.
  await screen.getByText('Giriş', { exact: true }).first().waitFor()
  await browser.screenshot(screen, 'live-feed')
  assert.deepEqual(await sounds(), { tones: [], spoken: [] })
  assert.equal(await screen.getByRole('alert').count(), 0)

  // A person's later readings of the day are exits.
  await control(`${hub.fakes.zuv.control}/activities`, [reading('r-1', 'p-2', 'exit', later())])
  const band = screen.getByRole('alert')
  await band.getByText('Çıkış').waitFor()
  await until('the spoken exit', async () => (await sounds()).spoken.length > 0)
  await browser.screenshot(screen, 'live-flash')
  // The name as the screen shows it; the stay since the first entry under it.
  assert.deepEqual(await sounds(), { tones: [], spoken: ['Mehmet Demir çıkış yaptı'] })
  await band.getByText(/^Bugün \d+ dk$/).waitFor()

  await control(`${hub.fakes.zuv.control}/activities`, [reading('r-2', 'p-1', 'entry', later())])
  await until('the entry tone', async () => (await sounds()).tones.length >= 2)
  // The exit, still in the newer snapshot, is not announced again.
  assert.deepEqual(await sounds(), { tones: [660, 880], spoken: ['Mehmet Demir çıkış yaptı'] })
})

test('a reload reconnects from the remembered key, which holds no password; the database brings it back', async () => {
  const record = JSON.parse(await storedKey())
  assert.deepEqual(Object.keys(record).sort(), ['iterations', 'key', 'salt'])
  assert.equal(record.iterations, 200000)
  assert.ok(!(await storedKey()).includes(PASSWORD))
  assert.equal((await databaseEntry()).key, record.key)

  await screen.reload()
  await heading().waitFor()
  await until('boot_with_pwd in diag.log', () => diagEvents().some((e) => e.event === 'boot_with_pwd' && e.code === code))
  const boot = diagEvents().find((e) => e.event === 'boot_with_pwd')
  assert.equal(boot.pwd_source, 'localStorage')
  assert.ok(!JSON.stringify(diagEvents()).includes(PASSWORD))
  assert.ok(!JSON.stringify(diagEvents()).includes(record.key))

  // Local storage cleared by the browser: the database still has the key.
  await screen.evaluate(() => localStorage.clear())
  await screen.reload()
  await heading().waitFor()
  await until('pwd_recovered_idb in diag.log', () => diagEvents().some((e) => e.event === 'pwd_recovered_idb'))
  assert.equal(JSON.parse(await storedKey()).key, record.key)
})

test('a disabled screen says so; the presence service moves the page only to a LAN address', async () => {
  await hub.must('set_screen_enabled', { id: screenId, enabled: false })
  await screen.getByText('Bu ekran pasif').waitFor()
  await browser.screenshot(screen, 'error-disabled')
  const before = screen.url()

  // The browser losing its network: the page follows the presence service named by /config.
  await screen.evaluate(() => window.dispatchEvent(new Event('offline')))
  const send = (state) =>
    control(`${hub.fakes.presence.control}/send?code=${code}`, { t: 'state', ...state })
  const port = Number(new URL(program.lan).port)
  await until('the page subscribed', async () => (await send({ local_ip: '8.8.8.8', port })).sent > 0)
  await until('the public address refused', () => consoleLines.some((l) => l.includes('presence state ignored') && l.includes('8.8.8.8')))
  await send({ local_ip: '127.0.0.2', port: 70000 })
  await until('the bad port refused', () => consoleLines.some((l) => l.includes('presence state ignored') && l.includes('70000')))
  assert.equal(screen.url(), before)

  await hub.must('set_screen_enabled', { id: screenId, enabled: true })
  await send({ local_ip: '127.0.0.2', port })
  await screen.waitForURL(`http://127.0.0.2:${port}/e/${code}`)
  // A new address is a new origin: no key there, so the form waits with the code fixed.
  const codeField = screen.getByLabel('Erişim kodu')
  await codeField.waitFor()
  assert.equal(await codeField.inputValue(), code)
  assert.equal(await codeField.isDisabled(), true)
  await signIn(PASSWORD)
  await heading().waitFor()
})

test('a wrong password ends on "Şifre hatalı" and leaves no key behind', async () => {
  // The form without a code in the address: typed code and password, while a key for the code
  // is remembered; the typed password takes precedence.
  await screen.goto(`${program.lan}/`)
  assert.ok(JSON.parse(await storedKey()).key)
  await screen.getByLabel('Erişim kodu').fill(code.toLowerCase())
  await signIn('yanlis-sifre')
  await screen.getByText('Şifre hatalı').waitFor()
  assert.match(screen.url(), new RegExp(`/e/${code}/error$`))
  await browser.screenshot(screen, 'error-wrong-password')
  await until('decrypt failures in diag.log', () => diagEvents().filter((e) => e.event === 'decrypt_fail').length >= 2)
  assert.equal(await storedKey(), null)
  assert.equal(await databaseEntry(), null)
  assert.equal(await screen.evaluate(() => localStorage.getItem('last_logout_reason')), 'decrypt_fail_persisted')

  await screen.getByRole('button', { name: 'Tekrar dene' }).click()
  await signIn(PASSWORD)
  await heading().waitFor()
})

test('a pending row whose person arrives flashes, stays struck through for a while, then goes', async () => {
  // A lesson of today: both people are expected until they come in.
  const day = zuvTime(testNow()).slice(0, 10)
  await hub.must('create_manual_plan', {
    startAt: `${day}T08:00:00+03:00`,
    endAt: `${day}T08:40:00+03:00`,
    educatorZuvUuid: 'p-4',
    studentZuvUuids: ['p-3'],
    lessonKindId: 1,
  })
  const made = await localScreen(hub.must, {
    name: 'Bekleyenler',
    kind: 'pending',
    password: PASSWORD,
    nameDisplay: 'plain',
    config: { flash_duration_s: 2 },
  })
  await screen.goto(`${program.lan}/e/${made.access_code}`)
  await signIn(PASSWORD)
  await pendingHeading().waitFor()
  const row = (name) => screen.getByRole('listitem').filter({ hasText: name })
  await row('Zeynep Ak').getByText('Giriş', { exact: true }).waitFor()
  await row('Deniz Er').waitFor()
  assert.equal(await screen.getByLabel('Sayı').innerText(), '2')
  assert.equal(await screen.getByRole('alert').count(), 0)

  // The flash stands two seconds and the struck-through row a few more: what the page drew of them
  // is written down as it happens, not looked for while it stands.
  await watchDrawn(screen, 'pending', pendingState)
  const states = async () => ((await drawn(screen, 'pending')) ?? []).map((t) => JSON.parse(t))
  await control(`${hub.fakes.zuv.control}/activities`, [reading('r-3', 'p-3', 'entry', later())])
  await until('the flash drawn', async () => (await states()).some((st) => st.alerts.some((a) => a.includes('Zeynep Ak'))))
  await browser.screenshot(screen, 'pending-flash')
  // The entry left the producer's list: struck through for a while, after the flash has gone.
  const struck = (st) => st.struck.some((r) => r.includes('Zeynep Ak') && r.includes('Giriş'))
  await until('the struck-through row drawn', async () => (await states()).some((st) => struck(st) && st.alerts.length === 0))
  // The count is of the live rows only.
  const ghostly = (await states()).filter(struck)
  for (const st of ghostly) assert.equal(Number(st.count), st.rows - st.struck.length, JSON.stringify(st))
  await browser.screenshot(screen, 'pending-ghost')
  const ghost = row('Zeynep Ak').filter({ has: screen.getByText('Giriş', { exact: true }) })
  await ghost.waitFor({ state: 'detached' })
  await row('Deniz Er').waitFor()
})

test('a stopped program shows the offline view with its countdown; a restart brings the screen back', async () => {
  await program.halt()
  await screen.getByText('Çevrimdışı').waitFor()
  await screen.getByText(/^\d+\. deneme$/).waitFor()
  await screen.getByText(/sn sonra tekrar denenecek$/).waitFor()
  await browser.screenshot(screen, 'offline')
  await program.restart()
  browser.attach(program)
  await pendingHeading().waitFor({ timeout: 90000 })
})
