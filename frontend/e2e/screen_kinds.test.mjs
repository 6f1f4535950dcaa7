// The four remaining screen kinds against the real program: an educator's door screen, the daily
// attendance list, the plan-control board and the transport board, each a local screen created
// through the command bridge and opened in a tab of its own. Each draws its first snapshot without
// alerting; a reading then flashes and sounds on the attendance list.
import assert from 'node:assert/strict'
import { randomBytes } from 'node:crypto'
import { after, before, test } from 'node:test'
import { control } from './lib/fakes.mjs'
import { startHub, until, zuvReading as reading, zuvTime } from './lib/hub.mjs'

const SERVICE_KEY = randomBytes(32).toString('hex')
process.env.QUOREL_SERVICE_KEY = SERVICE_KEY
const PASSWORD = 'Ekran-Şifresi-2'
const PEOPLE = [
  { uuid: 'p-1', full_name: 'Zeynep Ak', individual_type: 1 },
  { uuid: 'p-2', full_name: 'Deniz Er', individual_type: 2 },
]

let hub
const codes = {}
const tabs = {}

// The test's network namespace has only the loopback interface, which Chromium reports as offline.
function online() {
  Object.defineProperty(Navigator.prototype, 'onLine', { get: () => true, configurable: true })
}

function recordSound() {
  window.__tones = []
  const Base = window.AudioContext
  if (Base) {
    window.AudioContext = class extends Base {
      createOscillator() {
        const osc = super.createOscillator()
        const start = osc.start.bind(osc)
        osc.start = (...a) => {
          window.__tones.push(osc.frequency.value)
          return start(...a)
        }
        return osc
      }
    }
  }
}

async function makeScreen(kind, config) {
  const made = await hub.must('create_screen', {
    input: { name: kind, kind, mode: 'local', password: PASSWORD, role_filter: 'all', name_display: 'plain', enabled: true, config_json: JSON.stringify(config) },
  })
  codes[kind] = made.access_code
}

async function open(kind) {
  const page = await hub.browser.newPage()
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
    initScripts: [online, recordSound],
  })
  await hub.must('set_polling_interval', { seconds: 1 })
  await hub.must('sync_all_individuals')
  const created = await hub.must('create_service', { name: 'Mavi Servis', color: 'sky', note: null })
  const bus = Number(created?.id ?? created)
  await hub.must('set_individual_service', { uuid: 'p-1', serviceId: bus, serviceNote: 'kapıdan', returnServiceMode: 'same', returnServiceId: null, returnNote: null })
  const day = zuvTime(Date.now()).slice(0, 10)
  await hub.must('create_manual_plan', {
    startAt: `${day}T08:00:00+03:00`,
    endAt: `${day}T08:40:00+03:00`,
    educatorZuvUuid: 'p-2',
    studentZuvUuids: ['p-1'],
    lessonKindId: 1,
  })
  await makeScreen('educator_session_tracking', { educator_uuid: 'p-2' })
  await makeScreen('daily_attendance', { flash_duration_s: 20, sound_enabled: true, sound_tone: 'tone2' })
  await makeScreen('plan_control', { layout: 'grid', text_scale: 'large' })
  await makeScreen('service_tracking', { service_ids: [bus] })
})

after(async () => {
  await hub?.stop()
})

test('each kind draws its first snapshot without alerting', async () => {
  const educator = await open('educator_session_tracking')
  await educator.getByRole('heading', { name: 'Deniz Er' }).waitFor()
  await educator.getByText('Bugün: 1 seans · 1 öğrenci').waitFor()
  // The lesson at the producer's hours (its effective end may run past the plan's).
  await educator.getByText(/^08:00 — \d\d:\d\d$/).first().waitFor()
  await hub.browser.screenshot(educator, 'educator-session')

  const attendance = await open('daily_attendance')
  await attendance.getByRole('heading', { name: 'Günlük Kişi Listesi' }).waitFor()
  await attendance.getByText('Henüz gelmedi').waitFor()
  await attendance.getByText('Zeynep Ak').waitFor()
  await hub.browser.screenshot(attendance, 'daily-attendance')

  const board = await open('plan_control')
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
  }
})

test('a reading flashes and sounds on the attendance list, which moves the person to the arrived rows', async () => {
  const attendance = tabs.daily_attendance
  await control(`${hub.fakes.zuv.control}/activities`, [reading('r-1', 'p-1', 'entry', Date.now())])
  await attendance.getByRole('alert').getByText('Zeynep Ak').waitFor()
  await until('the tone', () => attendance.evaluate(() => window.__tones.length >= 2))
  assert.deepEqual(await attendance.evaluate(() => window.__tones), [880, 1175])
  await attendance.getByText('Geldi').waitFor()
  await hub.browser.screenshot(attendance, 'daily-attendance-flash')
})
