// What most view tests start from: the fakes, the real program set up as a hub against the fake
// Zuv server (its institution from the tenant-check fake), one browser on the window's bridge,
// and the waits and calls the tests share.
import assert from 'node:assert/strict'
import { randomBytes } from 'node:crypto'
import { createSocket } from 'node:dgram'
import { openBrowser } from './browser.mjs'
import { answerOneTenant, control, startFakes } from './fakes.mjs'
import { startProgram } from './program.mjs'
import { scaled } from './time.mjs'

const sleep = (ms) => new Promise((r) => setTimeout(r, ms))

/** Polls `check` until it answers a truthy value (answered), failing after the suite's deadline. */
export async function until(what, check, ms = 60000) {
  const end = Date.now() + scaled(ms)
  for (;;) {
    const v = await check()
    if (v) return v
    assert.ok(Date.now() < end, `timed out waiting for ${what}`)
    await sleep(100)
  }
}

/** An init script that writes down every command the page sends, with its arguments. */
export function recordCalls() {
  const ipc = window.__QUOREL_IPC__
  window.__calls = []
  window.__QUOREL_IPC__ = {
    ...ipc,
    invoke(command, args) {
      window.__calls.push({ command, args })
      return ipc.invoke(command, args)
    },
  }
}

/**
 * Commands as the page sends them: `invoke` answers the result or { failed: error }, `must`
 * fails the test on an error; with `recordCalls` installed, `calls(command)` lists what the page
 * sent of one command and `clearCalls()` forgets it.
 */
export function pageCalls(page) {
  const invoke = (command, args) =>
    page.evaluate(([c, a]) => window.__QUOREL_IPC__.invoke(c, a).catch((e) => ({ failed: e })), [command, args])
  const must = async (command, args) => {
    const r = await invoke(command, args)
    assert.equal(r?.failed, undefined, `${command}: ${JSON.stringify(r)}`)
    return r
  }
  const calls = (command) => page.evaluate((c) => window.__calls.filter((x) => x.command === c), command)
  const clearCalls = () => page.evaluate(() => (window.__calls.length = 0))
  return { invoke, must, calls, clearCalls }
}

const two = (n) => String(n).padStart(2, '0')

/** The day of an instant on the program's calendar (UTC+03:00), as YYYY-MM-DD. */
export function istanbulDay(ms) {
  const d = new Date(ms + 3 * 3600 * 1000)
  return `${d.getUTCFullYear()}-${two(d.getUTCMonth() + 1)}-${two(d.getUTCDate())}`
}

/** The Zuv time text of a wall-clock time on a day of the program's calendar. */
export const zuvAt = (day, hhmm) => `${day}T${hhmm}:00+03:00`

/** A local person shown in planning on every weekday, made through the bridge; answers its uuid. */
export async function localPlanPerson(must, name, tc, type) {
  const row = await must('create_local_person', {
    input: { full_name_plain: name, identity_number_plain: tc, individual_type: type, show_in_planning: true, visible_weekdays: 127, phone: null },
  })
  return row.uuid
}

/**
 * A 14:00 lesson of `educator` and `student` on `day`, imported from Lila earlier as `silinen-ders`
 * (the Lila fixture no longer has it): the orphan of that day. Answers the import's result.
 */
export async function importedGoneLesson(must, day, educator, student) {
  return await must('import_apply_plan', {
    provider: 'lila',
    externalPlanId: 'silinen-ders',
    startAt: zuvAt(day, '14:00'),
    endAt: zuvAt(day, '14:40'),
    educatorZuvUuid: educator,
    studentZuvUuids: [student],
    dedup: false,
    forceUpdate: false,
  })
}

/**
 * A local screen for every role, switched on, made through the bridge: its name, kind and
 * password, how it shows names and its settings. Answers the stored screen (its id and code).
 */
export async function localScreen(must, { name, kind = 'live_feed', password, nameDisplay = 'masked', config = {} }) {
  return await must('create_screen', {
    input: { name, kind, mode: 'local', password, role_filter: 'all', name_display: nameDisplay, enabled: true, config_json: JSON.stringify(config) },
  })
}

/** The fake Zuv server's `count` people fetched into the program, waited for until it lists them all. */
export async function syncPeople(hub, count) {
  await hub.must('sync_all_individuals')
  await until('the people in the program', async () => (await hub.invoke('list_individuals'))?.length === count)
}

/** The readings of the last `days` days fetched, waited for until `count` people have bounds on `day`. */
export async function fetchReadings(hub, days, day, count) {
  await hub.must('verify_zuv_data', { days })
  await until(`the readings of ${day}`, async () => (await hub.invoke('get_day_individual_bounds', { date: day }))?.length === count)
}

/** A 40-minute lesson from `start` (HH:MM) on a day of the program's calendar, made through the bridge; answers its id. */
export async function manualPlan(must, day, start, educator, students, extra = {}) {
  const [h, m] = start.split(':').map(Number)
  const id = await must('create_manual_plan', {
    startAt: zuvAt(day, start),
    endAt: zuvAt(day, `${two(h + Math.floor((m + 40) / 60))}:${two((m + 40) % 60)}`),
    educatorZuvUuid: educator,
    studentZuvUuids: students,
    lessonKindId: 1,
    ...extra,
  })
  return Number(id?.plan_id ?? id)
}

/** Three educators and three students, as the planning pages' tests list them on the Zuv server. */
export const PLAN_PEOPLE = [
  { uuid: 'e-ali', full_name: 'Ali Yılmaz', individual_type: 2 },
  { uuid: 'e-berk', full_name: 'Berk Can', individual_type: 2 },
  { uuid: 'e-cem', full_name: 'Cem Er', individual_type: 2 },
  { uuid: 's-ayse', full_name: 'Ayşe Kaya', individual_type: 1 },
  { uuid: 's-deniz', full_name: 'Deniz Ak', individual_type: 1 },
  { uuid: 's-ece', full_name: 'Ece Su', individual_type: 1 },
]

/** The Zuv server's time text of an instant: the wall clock at UTC+03:00 with its offset. */
export function zuvTime(ms) {
  const d = new Date(ms + 3 * 3600 * 1000)
  return `${d.getUTCFullYear()}-${two(d.getUTCMonth() + 1)}-${two(d.getUTCDate())}T${two(d.getUTCHours())}:${two(d.getUTCMinutes())}:${two(d.getUTCSeconds())}+03:00`
}

/** A camera reading as the fake Zuv server lists it; `at` is an instant or a Zuv time text. */
export function zuvReading(uuid, person, type, at) {
  const t = typeof at === 'number' ? zuvTime(at) : at
  return { uuid, individual_uuid: person, activity_type: type, activity_time: t, created_at: t, updated_at: t }
}

/**
 * The fakes (`zuv`, `tenant-check` and `extra`) and the program against them, its institution
 * from the tenant-check fake, with `people` and `activities` listed on the fake Zuv server first
 * (in parts: the fake takes a bounded body). Each goes into `into` (`fakes`, `program`) as it
 * starts, so that the owner of `into` can stop what started when a later step fails.
 */
export async function startOnFakes(into, { fakes: extra = [], env = {}, people, activities, display = false } = {}) {
  const fakes = (into.fakes = await startFakes(['zuv', 'tenant-check', ...extra]))
  await answerOneTenant(fakes)
  if (people) await control(`${fakes.zuv.control}/individuals`, people)
  for (let i = 0; activities && i < activities.length; i += 250) await control(`${fakes.zuv.control}/activities`, activities.slice(i, i + 250))
  const own = typeof env === 'function' ? env(fakes) : env
  into.program = await startProgram({ env: { QUOREL_TENANT_CHECK_URL: fakes['tenant-check'].url, ...own }, display })
  return into
}

/**
 * Starts the fakes (`zuv`, `tenant-check` and `fakes`), the program (`env`, or a function of the
 * fakes answering it) and the browser with `initScripts`; lists `people` and `activities` on the
 * fake Zuv server and stores its access. With `user` ({ name, password }) that desktop user is created and signed
 * in; `display` gives the program a virtual display (see startProgram); `timezoneId` is the
 * browser's zone (see openBrowser). Answers { fakes, program, browser, page, stop() } and the calls
 * of `pageCalls`.
 */
export async function startHub({ fakes: extra = [], env = {}, people, activities, initScripts = [], user, display = false, timezoneId } = {}) {
  const hub = {}
  hub.stop = async () => {
    await hub.browser?.close()
    await hub.program?.stop()
    await hub.fakes?.stop()
  }
  try {
    await startOnFakes(hub, { fakes: extra, env, people, display })
    const { fakes } = hub
    hub.browser = await openBrowser({ program: hub.program, timezoneId })
    for (const script of initScripts) await hub.browser.context.addInitScript(script)
    hub.page = await hub.browser.page()
    Object.assign(hub, pageCalls(hub.page))
    await hub.page.goto(`${hub.program.bridge}/#/setup`)
    await until('the database', async () => (await hub.invoke('get_startup_state')).status !== 'loading')
    if (activities) await control(`${fakes.zuv.control}/activities`, activities)
    const zuv = fakes.zuv
    assert.equal(await hub.invoke('setup_credentials', { args: { server_url: zuv.url, username: zuv.username, password: zuv.password } }), null)
    if (user) {
      await hub.must('local_user_create', { displayName: user.name, password: user.password })
      await hub.must('local_user_login', { username: user.name, password: user.password, remember: false, autoLogin: false })
    }
    return hub
  } catch (e) {
    await hub.stop()
    throw e
  }
}

/** A UDP port that was free a moment ago, for the program's mDNS announcement on the loopback. */
function freeUdpPort() {
  return new Promise((resolve) => {
    const s = createSocket('udp4')
    s.bind(0, '127.0.0.1', () => {
      const { port } = s.address()
      s.close(() => resolve(port))
    })
  })
}

/**
 * A hub for the phone pages: the mobile service, its relay and presence fakes, a fresh service key
 * (put in QUOREL_SERVICE_KEY before the fakes start: they check the program's signatures with it),
 * the program's mDNS announcement on a free loopback port and a signed-in desktop user.
 */
export async function startMobileHub({ initScripts } = {}) {
  const key = randomBytes(32).toString('hex')
  process.env.QUOREL_SERVICE_KEY = key
  const mdns = await freeUdpPort()
  return startHub({
    fakes: ['mobile-service', 'relay', '--mobile', 'presence'],
    env: (f) => ({ QUOREL_MOBILE_URL: f['mobile-service'].url, QUOREL_SERVICE_KEY: key, QUOREL_MDNS_BIND: `127.0.0.1:${mdns}` }),
    user: { name: 'mudur', password: 'Parola-123' },
    initScripts,
  })
}
