// The four remaining screen kinds against the real program: an educator's door screen, the daily
// attendance list, the plan-control board and the transport board, each a local screen created
// through the command bridge and opened in a tab of its own. Each draws its first snapshot without
// alerting; a reading then flashes and sounds on the attendance list; the transport board groups
// its rows by service and folds away the earlier ones; the plan-control board moves a row from
// expected to late by its own clock between snapshots and warns loudly of an early exit.
import assert from 'node:assert/strict'
import { randomBytes } from 'node:crypto'
import { after, before, test } from 'node:test'
import { drawn, watchDrawn } from './lib/drawn.mjs'
import { control } from './lib/fakes.mjs'
import { startHub, until, zuvReading as reading, zuvTime } from './lib/hub.mjs'
import { assumeOnline, recordSound } from './lib/pageScripts.mjs'
import { clearOfMidnight, testNow } from './lib/time.mjs'

const SERVICE_KEY = randomBytes(32).toString('hex')
process.env.QUOREL_SERVICE_KEY = SERVICE_KEY
const PASSWORD = 'Ekran-Şifresi-2'
const PEOPLE = [
  { uuid: 'p-1', full_name: 'Zeynep Ak', individual_type: 1 },
  { uuid: 'p-2', full_name: 'Deniz Er', individual_type: 2 },
  { uuid: 'p-3', full_name: 'Ali Veli', individual_type: 1 },
  { uuid: 'p-4', full_name: 'Ece Yurt', individual_type: 1 },
  { uuid: 'p-5', full_name: 'Can Yıldız', individual_type: 1 },
  { uuid: 'p-6', full_name: 'Selin Öz', individual_type: 2 },
  { uuid: 'p-7', full_name: 'Oya Tan', individual_type: 2 },
  { uuid: 'p-8', full_name: 'Mert Kaya', individual_type: 2 },
  { uuid: 'p-9', full_name: 'Efe Kılıç', individual_type: 1 },
  { uuid: 'p-10', full_name: 'Nur Aydın', individual_type: 2 },
]
const MINUTE = 60000
// The lessons below sit around the present, from ten minutes before the file starts to about a
// hundred after, on the day of the program's clock, which is the tests' own: near Istanbul's
// midnight they would fall on two days (and a lesson over midnight is refused), so the file's
// clock starts clear of it.
clearOfMidnight(100 * 60, { after: 15 * 60 })

let hub
let zeynepStart
const codes = {}
const screens = {}
const tabs = {}

// Each sentence with the number of tones started before it, to see which came first.
function recordSpeech() {
  window.__speech = []
  const synth = window.speechSynthesis
  if (!synth) return
  const speak = synth.speak.bind(synth)
  synth.speak = (u) => {
    window.__speech.push({ text: u.text, tonesBefore: window.__tones?.length ?? 0 })
    return speak(u)
  }
}

async function makeScreen(kind, config) {
  const input = { name: kind, kind, mode: 'local', password: PASSWORD, role_filter: 'all', name_display: 'plain', enabled: true, config_json: JSON.stringify(config) }
  const made = await hub.must('create_screen', { input })
  codes[kind] = made.access_code
  screens[kind] = { id: made.id, input }
}

// Saving a screen unchanged (an empty password keeps the old one) makes its producer send a fresh
// snapshot at once instead of at its next period.
async function resave(kind) {
  const { id, input } = screens[kind]
  await hub.must('update_screen', { id, input: { ...input, password: '' } })
}

/** A plan of one student and an educator, from `start` (an instant) for `minutes`. */
async function plan(student, educator, start, minutes) {
  await hub.must('create_manual_plan', {
    startAt: zuvTime(start),
    endAt: zuvTime(start + minutes * MINUTE),
    educatorZuvUuid: educator,
    studentZuvUuids: [student],
    lessonKindId: 1,
  })
}

async function open(kind, { clock = false } = {}) {
  const page = await hub.browser.newPage()
  // The page's clock is under the test's hand from the first script on; it runs on from the tests'
  // own until the test moves it (the clock is the whole browser context's: at the machine's time it
  // would put every tab's readings hours away from the program's clock).
  if (clock) await page.clock.install({ time: testNow() })
  // When the feed last brought something that keeps the page online (a snapshot or a ping).
  page.feedAt = 0
  page.on('websocket', (ws) =>
    ws.on('framereceived', ({ payload }) => {
      if (typeof payload === 'string' && /"t":"(snapshot|ping)"/.test(payload)) page.feedAt = testNow()
    }),
  )
  await page.goto(`${hub.program.lan}/e/${codes[kind]}`)
  await page.getByLabel('Şifre').fill(PASSWORD)
  await page.getByRole('button', { name: 'Bağlan' }).click()
  await page.waitForURL(/\/screen$/)
  tabs[kind] = page
  return page
}

before(async () => {
  hub = await startHub({
    fakes: ['worker'],
    env: (f) => ({ QUOREL_WORKER_URL: f.worker.url, QUOREL_SERVICE_KEY: SERVICE_KEY }),
    people: PEOPLE,
    initScripts: [assumeOnline, recordSound, recordSpeech],
  })
  await hub.must('set_polling_interval', { seconds: 1 })
  // The lessons below sit around the test's own clock, which may be any hour: the working window
  // is the whole day, or a run in the evening has its lessons refused as outside working hours.
  await hub.must('set_planning_config', { workingHoursStart: '00:00', workingHoursEnd: '23:59', workingWeekdays: 127, gridMinutes: 60 })
  await hub.must('sync_all_individuals')
  const created = await hub.must('create_service', { name: 'Mavi Servis', color: 'sky', note: null })
  const bus = Number(created?.id ?? created)
  const other = await hub.must('create_service', { name: 'Sarı Servis', color: 'amber', note: null })
  const yellow = Number(other?.id ?? other)
  const ride = (uuid, serviceId) =>
    hub.must('set_individual_service', { uuid, serviceId, serviceNote: 'kapıdan', returnServiceMode: 'same', returnServiceId: null, returnNote: null })
  await ride('p-1', bus)
  await ride('p-3', yellow)
  await ride('p-4', bus)
  const day = zuvTime(testNow()).slice(0, 10)
  // Zeynep Ak's lesson began a few minutes ago without her: late on the board, whatever the hour
  // (one that is still ahead stands on the board only in its last twenty minutes).
  const now = testNow()
  zeynepStart = Math.floor((now - 8 * MINUTE) / MINUTE) * MINUTE
  await plan('p-1', 'p-2', zeynepStart, 40)
  // Ali Veli's pick-up is ahead (a current row); Ece Yurt's began without her, which with no
  // minutes kept for missing rows makes it an earlier row of the day.
  await plan('p-3', 'p-6', now + 30 * MINUTE, 40)
  await plan('p-4', 'p-7', now - 5 * MINUTE, 40)
  // Efe Kılıç is in his lesson before any screen opens: his entry is old news to every screen.
  await plan('p-9', 'p-10', now - 10 * MINUTE, 40)
  await control(`${hub.fakes.zuv.control}/activities`, [reading('r-9-in', 'p-9', 'entry', now - 4 * MINUTE)])
  const startDate = `${day}T00:00:00`
  await until('the stored entry', async () => (await hub.must('query_activities', { filter: { startDate }, page: 1, pageSize: 1 })).total >= 1)
  await makeScreen('educator_session_tracking', { educator_uuid: 'p-2' })
  await makeScreen('daily_attendance', { flash_duration_s: 20, sound_enabled: true, sound_tone: 'tone2' })
  await makeScreen('plan_control', { layout: 'grid', text_scale: 'large' })
  await makeScreen('service_tracking', { service_ids: [bus, yellow], keep_past: true, missing_keep_min: 0 })
})

after(async () => {
  await hub?.stop()
})

test('each kind draws its first snapshot without alerting', async () => {
  const educator = await open('educator_session_tracking')
  await educator.getByRole('heading', { name: 'Deniz Er' }).waitFor()
  await educator.getByText('Bugün: 1 seans · 1 öğrenci').waitFor()
  // The lesson at the producer's hours (its effective end may run past the plan's).
  await educator.getByText(new RegExp(`^${zuvTime(zeynepStart).slice(11, 16)} — \\d\\d:\\d\\d$`)).first().waitFor()
  await hub.browser.screenshot(educator, 'educator-session')

  const attendance = await open('daily_attendance')
  await attendance.getByRole('heading', { name: 'Günlük Kişi Listesi' }).waitFor()
  await attendance.getByText('Henüz gelmedi').waitFor()
  await attendance.getByText('Zeynep Ak').waitFor()
  await hub.browser.screenshot(attendance, 'daily-attendance')

  const board = await open('plan_control', { clock: true })
  await board.getByRole('heading', { name: 'Planlama Kontrol' }).waitFor()
  await board.getByText('Zeynep Ak').waitFor()
  await hub.browser.screenshot(board, 'plan-control-grid-large')

  const services = await open('service_tracking')
  await services.getByRole('heading', { name: 'Servis Programı' }).waitFor()
  await services.getByText('Kuruma geliş').first().waitFor()
  await services.getByText(/^Kurumdan dönüş · \d+ öğrenci$/).waitFor()
  await hub.browser.screenshot(services, 'service-tracking')

  for (const page of Object.values(tabs)) {
    assert.equal(await page.getByRole('alert').count(), 0)
    assert.deepEqual(await page.evaluate(() => window.__tones), [])
    assert.deepEqual(await page.evaluate(() => window.__speech), [])
  }
})

test('a reading flashes and sounds on the attendance list, which moves the person to the arrived rows', async () => {
  const attendance = tabs.daily_attendance
  await control(`${hub.fakes.zuv.control}/activities`, [reading('r-1', 'p-1', 'entry', testNow())])
  await attendance.getByRole('alert').getByText('Zeynep Ak').waitFor()
  await until('the tone', () => attendance.evaluate(() => window.__tones.length >= 2))
  assert.deepEqual(await attendance.evaluate(() => window.__tones), [880, 1175])
  await attendance.getByRole('listitem').filter({ hasText: 'Zeynep Ak' }).getByText('Geldi').waitFor()
  await hub.browser.screenshot(attendance, 'daily-attendance-flash')
})

test('the service board groups by service and keeps the earlier rows behind a fold', async () => {
  const services = tabs.service_tracking
  const pickups = services.getByRole('region', { name: /^Kuruma geliş/ })
  // Two services on the screen: each group's heading stands right above its rows (a card names
  // its service only after the person).
  await until('the pick-ups grouped by service', async () => /Sarı Servis\s*Ali Veli/.test(await pickups.textContent()))
  const fold = pickups.getByRole('button', { name: /Bugünün önceki kayıtları · \d+ öğrenci/ })
  assert.equal(await fold.getAttribute('aria-expanded'), 'false')
  assert.equal(await pickups.getByText('Ece Yurt').count(), 0)
  await fold.click()
  await pickups.getByText('Ece Yurt').waitFor()
  assert.equal(await fold.getAttribute('aria-expanded'), 'true')
  const text = await pickups.textContent()
  const past = text.slice(text.indexOf('Bugünün önceki kayıtları'))
  assert.match(past, /Mavi Servis\s*(Zeynep Ak|Ece Yurt)/)
  assert.match(past, /Ece Yurt/)
  assert.doesNotMatch(past, /Sarı Servis|Ali Veli/)
  await hub.browser.screenshot(services, 'service-tracking-past')
})

test('an expected row turns late on the board once its clock passes the start between snapshots', async () => {
  const board = tabs.plan_control
  // Plans keep whole minutes: the next one at least 45 s away.
  const start = Math.ceil((testNow() + 45000) / MINUTE) * MINUTE
  await plan('p-5', 'p-8', start, 40)
  await resave('plan_control')
  const row = board.getByRole('listitem').filter({ hasText: 'Can Yıldız' })
  await row.getByText('Bekleniyor').waitFor()
  // The jump has to stay under the feed's 20 s staleness limit: come close to the start first,
  // then take a fresh feed message, so nothing but the jump moves the board's clock past it.
  await until('the start to come near', () => testNow() >= start - 10000, 2 * MINUTE)
  const seen = board.feedAt
  await until('a fresh feed message', () => board.feedAt > seen)
  await row.getByText('Bekleniyor').waitFor()
  const ahead = start - testNow()
  assert.ok(ahead > 0, 'the start passed before the clock could be moved')
  await board.clock.fastForward(ahead + 3000)
  await row.getByText(/^\d+ dk gecikti$/).waitFor()
  assert.equal(await row.getByText('Bekleniyor').count(), 0)
  // Still online: the jump did not make the feed look stale.
  assert.match(board.url(), /\/screen$/)
  await hub.browser.screenshot(board, 'plan-control-late')
})

test('an early exit sounds the exit tone twice, then speaks the warning', async () => {
  const board = tabs.plan_control
  await board.evaluate(() => {
    window.__tones.length = 0
    window.__speech.length = 0
  })
  // Efe Kılıç leaves with most of his lesson ahead. The warning's flash stands a few seconds: it is
  // written down as drawn, not looked for while it stands.
  await watchDrawn(board, 'alerts', () => [...document.querySelectorAll('[role="alert"]')].map((e) => e.textContent).join('\n'))
  await control(`${hub.fakes.zuv.control}/activities`, [reading('r-9-out', 'p-9', 'exit', testNow())])
  await until('the early-exit flash drawn', async () => ((await drawn(board, 'alerts')) ?? []).some((a) => a.includes('⚠ Erken Çıkış')))
  await until('the spoken warning', () => board.evaluate(() => window.__speech.length > 0))
  assert.deepEqual(await board.evaluate(() => window.__tones), [660, 440, 660, 440])
  const [said, ...more] = await board.evaluate(() => window.__speech)
  assert.deepEqual(more, [])
  assert.match(said.text, /^Efe Kılıç erken çıkış yaptı/)
  assert.equal(said.tonesBefore, 4)
  await hub.browser.screenshot(board, 'plan-control-early-exit')
})
