import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest'
import { boot, codeFromPath, noteVisit, requestPersistence } from './boot.js'
import { ScreenConnection } from './connection.js'
import { buildReport } from './diag.js'
import { app, resetApp } from './state.js'

const loc = (href) => new URL(href)

beforeEach(() => {
  resetApp()
  localStorage.clear()
})

test.each([
  ['/e/ABCDEFGH', 'ABCDEFGH'],
  ['/e/ABCDEFGH/screen', 'ABCDEFGH'],
  ['/e/abcdefgh', ''],
  ['/e/ABCDEFG0', ''],
  ['/e/ABCDEFGHJ', ''],
  ['/e/ABCDEFGHJ/x', ''],
  ['/', ''],
])('code of %s', (path, code) => expect(codeFromPath(path)).toBe(code))

describe('bookkeeping', () => {
  test('the first load reports itself; a load from another address reports the old origin', () => {
    const report = vi.fn()
    noteVisit(loc('http://192.168.1.20/e/ABCDEFGH'), report, 'ABCDEFGH')
    expect(report.mock.calls).toEqual([['first_load', { code: 'ABCDEFGH' }]])
    expect([localStorage.getItem('local_ip'), localStorage.getItem('port'), localStorage.getItem('visits')]).toEqual(['192.168.1.20', '80', '1'])
    noteVisit(loc('https://10.0.0.5/'), report)
    expect(report.mock.calls[1]).toEqual(['origin_changed', { code: '', old_origin: 'http://192.168.1.20' }])
    expect([localStorage.getItem('port'), localStorage.getItem('visits')]).toEqual(['443', '2'])
    localStorage.setItem('visits', 'bozuk')
    noteVisit(loc('https://10.0.0.5/'), report)
    expect(localStorage.getItem('visits')).toBe('1')
  })

  test('persistent storage is asked once, each outcome reported', async () => {
    const report = vi.fn()
    await requestPersistence({}, report)
    await requestPersistence({ storage: { persist: async () => true } }, report)
    localStorage.removeItem('persist_asked')
    await requestPersistence({ storage: { persist: async () => false } }, report)
    localStorage.removeItem('persist_asked')
    await requestPersistence({ storage: { persist: async () => Promise.reject(new Error('no')) } }, report)
    expect(report.mock.calls.map((c) => c[1].persist)).toEqual(['unsupported', 'denied', 'error'])
  })
})

describe('remembered key at boot', () => {
  // A connection over sockets that open at once and are driven by the test, each kept in `sockets`.
  const fakeConnection = (extra) => {
    const sockets = []
    const connection = new ScreenConnection({
      WebSocket: class {
        constructor() {
          this.readyState = 1
          sockets.push(this)
        }
        send() {}
        close() {}
      },
      location: loc('http://127.0.0.1:9000/'),
      ...extra,
    })
    return { connection, sockets }
  }

  test('a password of the older form is removed at once and replaced by the derived record', async () => {
    vi.useFakeTimers()
    localStorage.setItem('pwd:ABCDEFGH', 'eski-şifre')
    localStorage.setItem('last_logout_reason', 'unknown_code')
    const report = vi.fn()
    const { connection, sockets } = fakeConnection({ derive: async () => new Uint8Array(32).fill(1), report })
    const navigate = vi.fn()
    await boot({ location: loc('http://127.0.0.1:9000/e/ABCDEFGH'), connection, navigate, report, navigator: {} })
    expect(localStorage.getItem('pwd:ABCDEFGH')).toBeNull()
    expect(localStorage.getItem('last_logout_reason')).toBeNull()
    expect(navigate).toHaveBeenCalledWith('/e/ABCDEFGH/connect')
    expect(report).toHaveBeenCalledWith('boot_with_pwd', { code: 'ABCDEFGH', pwd_source: 'localStorage', last_logout_reason: 'unknown_code' })
    const salt = Buffer.alloc(16, 3).toString('base64')
    sockets[0].onmessage({ data: JSON.stringify({ t: 'handshake', peer_id: 'p', salt, iterations: 200000 }) })
    await vi.advanceTimersByTimeAsync(0)
    expect(JSON.parse(localStorage.getItem('pwd:ABCDEFGH'))).toEqual({ key: Buffer.alloc(32, 1).toString('base64'), salt, iterations: 200000 })
    vi.useRealTimers()
  })

  test('no remembered key: the form with the code, and the report', async () => {
    const report = vi.fn()
    const navigate = vi.fn()
    await boot({ location: loc('http://127.0.0.1/e/ABCDEFGH/connect'), connection: {}, navigate, report, navigator: {} })
    expect(app.inputCode).toBe('ABCDEFGH')
    expect(navigate).toHaveBeenCalledWith('/e/ABCDEFGH')
    expect(report).toHaveBeenCalledWith('pwd_missing', { code: 'ABCDEFGH', last_logout_reason: undefined })
  })

  test.each([
    ['nothing remembered', null],
    ['a remembered key', { credential: { record: { key: 'a2V5', salt: 'c2FsdA==', iterations: 200000 } }, pwd_source: 'indexedDB' }],
  ])('a sign-in made while the database is slow to answer stands: %s', async (_, found) => {
    let answer
    const recall = () => new Promise((resolve) => (answer = resolve))
    const { connection, sockets } = fakeConnection({ report: vi.fn() })
    const navigate = vi.fn()
    const booted = boot({ location: loc('http://127.0.0.1:9000/e/ABCDEFGH'), connection, navigate, report: vi.fn(), recall, navigator: {} })
    // The user signs in from the form drawn meanwhile, and the server refuses the address.
    connection.connect('ABCDEFGH', { password: 'herhangi', remember: true })
    sockets[0].onopen()
    sockets[0].onmessage({ data: '{"t":"error","code":"rate_limit"}' })
    sockets[0].onclose({ code: 4000, reason: 'rate_limit' })
    answer(found)
    await booted
    expect(navigate).not.toHaveBeenCalled()
    expect(sockets).toHaveLength(1)
    expect([app.phase, app.errorCode]).toEqual(['error', 'rate_limit'])
    connection.disconnect()
  })
})

describe('diagnostic reports', () => {
  afterEach(() => vi.useRealTimers())

  test('a report carries the key age, the page facts and no undefined member', async () => {
    vi.useFakeTimers({ now: Date.parse('2026-03-05T12:00:00Z') })
    localStorage.setItem('pwd:ABCDEFGH_at', '2026-03-04T00:00:00Z')
    localStorage.setItem('visits', '4')
    localStorage.setItem('last_logout_reason', 'bad_password_4001')
    const win = { navigator: { userAgent: 'TV', storage: { persisted: async () => true } }, location: { origin: 'http://10.0.0.2:9' } }
    const r = await buildReport('decrypt_fail', { code: 'ABCDEFGH', fail_count: 1 }, win)
    expect(r).toEqual({
      code: 'ABCDEFGH',
      fail_count: 1,
      event: 'decrypt_fail',
      pwd_age_days: 1.5,
      last_logout_reason: 'bad_password_4001',
      ua: 'TV',
      origin: 'http://10.0.0.2:9',
      display_mode: 'browser',
      visits: 4,
      last_visit: null,
      storage_persisted: true,
      ts: '2026-03-05T12:00:00.000Z',
    })
    const persist = JSON.parse(JSON.stringify(await buildReport('persist_result', { persist: 'granted' }, { navigator: {}, location: {} })))
    expect(Object.keys(persist).sort()).toEqual(['display_mode', 'event', 'last_logout_reason', 'last_visit', 'persist', 'ts', 'visits'])
    localStorage.setItem('pwd:ABCDEFGH_at', '2026-03-06T00:00:00Z')
    expect((await buildReport('x', { code: 'ABCDEFGH' }, win)).pwd_age_days).toBeUndefined()
  })
})
