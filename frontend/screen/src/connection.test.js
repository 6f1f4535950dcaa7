import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest'
import { backoffDelay, ScreenConnection, TIMING } from './connection.js'
import { app, resetApp, setRedraw } from './state.js'

// A socket scripted by the test: it opens, speaks and closes when told.
class FakeSocket {
  static all = []
  constructor(url) {
    this.url = url
    this.readyState = 0
    this.sent = []
    this.closed = false
    FakeSocket.all.push(this)
  }
  send(text) {
    this.sent.push(JSON.parse(text))
  }
  close() {
    this.closed = true
    this.readyState = 3
  }
  open() {
    this.readyState = 1
    this.onopen?.()
  }
  message(obj) {
    this.onmessage?.({ data: typeof obj === 'string' ? obj : JSON.stringify(obj) })
  }
  end(code, reason = '') {
    this.readyState = 3
    this.onclose?.({ code, reason })
  }
}
const latest = () => FakeSocket.all.at(-1)

const SALT = Buffer.alloc(16, 7).toString('base64')
const KEY = new Uint8Array(32).fill(9)
const handshake = (peer = 'p1', extra = {}) => ({ t: 'handshake', peer_id: peer, salt: SALT, iterations: 200000, ...extra })
// The envelope stand-in: the test's payload in clear, or a marker that does not open.
const snap = (payload, extra = {}) => ({ t: 'snapshot', kind: 'live_feed', server_time: 'x', peer_id: 'p1', payload: { clear: payload }, ...extra })

let deps
let conn
let redraws
const flush = () => vi.advanceTimersByTimeAsync(0)

beforeEach(() => {
  vi.useFakeTimers()
  resetApp()
  localStorage.clear()
  FakeSocket.all = []
  redraws = 0
  setRedraw(() => redraws++)
  deps = {
    WebSocket: FakeSocket,
    random: () => 0,
    location: { protocol: 'http:', host: '192.168.1.20:8080' },
    derive: vi.fn(async () => KEY),
    open: vi.fn(async (key, env) => {
      if (!env.clear) throw new Error('tag')
      return env.clear
    }),
    remember: vi.fn(async () => {}),
    forget: vi.fn(async () => {}),
    report: vi.fn(async () => {}),
  }
  conn = new ScreenConnection(deps)
})
afterEach(() => vi.useRealTimers())

async function online(credential = { password: 'gizli', remember: true }) {
  conn.connect('ABCDEFGH', credential)
  latest().open()
  latest().message(handshake())
  await flush()
  latest().message(snap({ n: 1 }))
  await flush()
  expect(app.phase).toBe('online')
}

describe('feed', () => {
  test('connects to /ws of the page host, answers the handshake with ready and goes online at the first snapshot', async () => {
    conn.connect('ABCDEFGH', { password: 'gizli', remember: true })
    expect(latest().url).toBe('ws://192.168.1.20:8080/ws?code=ABCDEFGH&role=consumer')
    expect(app.phase).toBe('connecting')
    latest().open()
    latest().message(handshake('peer-9'))
    await flush()
    expect(deps.derive).toHaveBeenCalledWith('gizli', SALT, 200000)
    expect(deps.remember).toHaveBeenCalledWith('ABCDEFGH', { key: Buffer.from(KEY).toString('base64'), salt: SALT, iterations: 200000 })
    expect(latest().sent).toEqual([{ t: 'ready', peer_id: 'peer-9' }])
    expect(app.connectionEpoch).toBe(1)
    latest().message(snap({ n: 1 }, { peer_id: 'peer-9' }))
    await flush()
    expect([app.phase, app.screenKind, app.payload]).toEqual(['online', 'live_feed', { n: 1 }])
    vi.advanceTimersByTime(TIMING.keepalive)
    expect(latest().sent.at(-1)).toEqual({ t: 'ka' })
  })

  test('a remembered record with the same salt text is used; another salt text needs the password', async () => {
    const record = { key: Buffer.from(KEY).toString('base64'), salt: SALT, iterations: 200000 }
    await online({ record })
    expect(deps.derive).not.toHaveBeenCalled()
    expect(deps.remember).not.toHaveBeenCalled()
    // The same salt without its padding is another text: no password, no key.
    conn.connect('ABCDEFGH', { record: { ...record, salt: SALT.replace(/=+$/, '') } })
    latest().open()
    latest().message(handshake())
    await flush()
    expect(app.phase).toBe('error')
    expect(app.errorCode).toBe('bad_password')
  })

  test('a typed password with the remember option off is not remembered', async () => {
    await online({ password: 'gizli', remember: false })
    expect(deps.remember).not.toHaveBeenCalled()
  })

  test('an unacceptable salt or count ends on key_derivation_failed, nothing derived or kept', async () => {
    for (const bad of [{ iterations: 1000 }, { iterations: 3000000 }, { salt: Buffer.alloc(8).toString('base64') }, { salt: '***' }]) {
      conn.connect('ABCDEFGH', { password: 'gizli', remember: true })
      latest().open()
      latest().message(handshake('p1', bad))
      await flush()
      expect([bad, app.phase, app.errorCode]).toEqual([bad, 'error', 'key_derivation_failed'])
    }
    expect(deps.derive).not.toHaveBeenCalled()
    expect(deps.remember).not.toHaveBeenCalled()
    deps.derive.mockRejectedValueOnce(new Error('boom'))
    conn.connect('ABCDEFGH', { password: 'gizli', remember: true })
    latest().open()
    latest().message(handshake())
    await flush()
    expect(app.errorCode).toBe('key_derivation_failed')
  })

  test('snapshots that arrive during the derivation apply in order; another peer waits for its handshake', async () => {
    let release
    deps.derive.mockImplementationOnce(() => new Promise((r) => (release = () => r(KEY))))
    conn.connect('ABCDEFGH', { password: 'gizli', remember: false })
    latest().open()
    latest().message(handshake('p1'))
    latest().message(snap({ n: 1 }))
    latest().message(snap({ n: 2 }))
    latest().message(snap({ n: 'other' }, { peer_id: 'p2' }))
    await flush()
    expect(app.phase).toBe('connecting')
    const applied = []
    deps.open.mockImplementation(async (k, env) => (applied.push(env.clear.n), env.clear))
    release()
    await flush()
    expect(applied).toEqual([1, 2])
    expect(app.payload).toEqual({ n: 2 })
    latest().message(handshake('p2'))
    await flush()
    expect(applied).toEqual([1, 2, 'other'])
  })

  test('a snapshot whose opening ends after a newer one was applied is dropped', async () => {
    await online()
    let slow
    deps.open.mockImplementationOnce(() => new Promise((r) => (slow = () => r({ n: 'late' }))))
    latest().message(snap({ n: 'late' }))
    latest().message(snap({ n: 'new' }))
    await flush()
    slow()
    await flush()
    expect(app.payload).toEqual({ n: 'new' })
  })

  test('the same payload again redraws nothing but refreshes liveness; payload pings keep the screen online', async () => {
    await online()
    const before = redraws
    vi.advanceTimersByTime(15000)
    latest().message(snap({ n: 1 }))
    await flush()
    expect(redraws).toBe(before)
    expect(app.peerStats.lastSnapshotAt).toBe(Date.now())
    for (let i = 0; i < 4; i++) {
      vi.advanceTimersByTime(10000)
      latest().message({ t: 'ping', payload: { nonce: 'n', ciphertext: 'c' } })
    }
    expect(app.phase).toBe('online')
    // Pings without a payload do not count: the watchdog's tick after 20 s without one goes offline.
    for (let i = 0; i < 5; i++) {
      vi.advanceTimersByTime(5000)
      latest().message({ t: 'ping' })
    }
    expect(app.phase).toBe('offline')
    expect(app.reconnect.attempt).toBe(1)
  })
})

describe('timeouts and back-off', () => {
  test.each([
    [0, 0, 1000],
    [0, 0.9999, 1999],
    [2, 0.5, 4500],
    [4, 0.9999, 16999],
    [5, 0, 30000],
    [9, 0.9999, 30000],
  ])('attempt %i with jitter %f waits %i ms', (attempt, r, ms) => expect(backoffDelay(attempt, () => r)).toBe(ms))

  test('a socket that never opens is given up after 5 s and retried with growing delays', async () => {
    conn.connect('ABCDEFGH', { password: 'gizli' })
    vi.advanceTimersByTime(TIMING.connectTimeout - 1)
    expect(app.phase).toBe('connecting')
    vi.advanceTimersByTime(1)
    expect([app.phase, app.reconnect.attempt, app.reconnect.nextRetryAt - Date.now()]).toEqual(['offline', 1, 1000])
    expect(FakeSocket.all).toHaveLength(1)
    vi.advanceTimersByTime(1000)
    expect(FakeSocket.all).toHaveLength(2)
    expect(app.phase).toBe('connecting')
    latest().end(1006)
    expect([app.reconnect.attempt, app.reconnect.nextRetryAt - Date.now()]).toEqual([2, 2000])
  })

  test('no message 10 s after opening, or no snapshot 10 s after ready, reconnects', async () => {
    conn.connect('ABCDEFGH', { password: 'gizli' })
    latest().open()
    vi.advanceTimersByTime(TIMING.firstMessageTimeout)
    expect(app.phase).toBe('offline')
    vi.advanceTimersByTime(1000)
    latest().open()
    latest().message(handshake())
    await flush()
    vi.advanceTimersByTime(TIMING.firstSnapshotTimeout - 1)
    expect(app.phase).toBe('connecting')
    vi.advanceTimersByTime(1)
    expect([app.phase, app.reconnect.attempt]).toEqual(['offline', 2])
  })

  test('a silent feed goes offline within the watchdog period after 20 s', async () => {
    await online()
    vi.advanceTimersByTime(20000)
    expect(app.phase).toBe('online')
    vi.advanceTimersByTime(5000)
    expect(app.phase).toBe('offline')
  })
})

describe('close codes and messages', () => {
  test.each([
    [4001, '', 'error', 'bad_password', 'bad_password_4001'],
    [4004, 'unknown_code', 'error', 'unknown_code', 'unknown_code'],
    [4004, 'disabled', 'error', 'disabled', null],
    [4004, 'not_local_mode', 'error', 'unknown_code', 'unknown_code'],
    [4008, '', 'error', 'full', null],
    [4011, '', 'error', 'bad_token', null],
    [4000, 'bad_role', 'online', '', null],
    [1006, '', 'offline', '', null],
    [1005, '', 'offline', '', null],
  ])('close %i %s', async (code, reason, phase, error, logout) => {
    await online()
    latest().end(code, reason)
    expect([app.phase, app.errorCode, localStorage.getItem('last_logout_reason')]).toEqual([phase, error, logout])
    const sockets = FakeSocket.all.length
    vi.advanceTimersByTime(15000)
    // Only the plain losses try again.
    expect(FakeSocket.all.length > sockets).toBe(phase === 'offline')
    expect(deps.forget.mock.calls.length).toBe(code === 4001 ? 1 : 0)
    if (code === 4001) expect(deps.report).toHaveBeenCalledWith('bad_password', { code: 'ABCDEFGH' })
  })

  test('one undecryptable snapshot reconnects; two in a row end on a wrong password and drop the key', async () => {
    await online()
    latest().message(snap(null))
    await flush()
    expect(deps.report).toHaveBeenLastCalledWith('decrypt_fail', { code: 'ABCDEFGH', fail_count: 1 })
    expect(app.phase).toBe('connecting')
    latest().open()
    latest().message(handshake())
    await flush()
    latest().message(snap(null))
    await flush()
    expect(deps.report).toHaveBeenLastCalledWith('decrypt_fail', { code: 'ABCDEFGH', fail_count: 2 })
    expect([app.phase, app.errorCode, localStorage.getItem('last_logout_reason')]).toEqual(['error', 'bad_password', 'decrypt_fail_persisted'])
    expect(deps.forget).toHaveBeenCalledWith('ABCDEFGH')
    expect(latest().closed).toBe(true)
  })

  test('producer_gone waits offline without an attempt and tries again after 15 s', async () => {
    await online()
    latest().message({ t: 'producer_gone' })
    expect([app.phase, app.reconnect.attempt]).toEqual(['offline', 0])
    const sockets = FakeSocket.all.length
    vi.advanceTimersByTime(TIMING.offlineRefresh)
    expect(FakeSocket.all.length).toBe(sockets + 1)
    expect(app.phase).toBe('connecting')
  })

  test('messages our LAN server never sends: producer_online, error, unknown types and broken text', async () => {
    await online()
    latest().message({ t: 'producer_gone' })
    latest().message({ t: 'producer_online' })
    expect(app.phase).toBe('connecting')
    vi.advanceTimersByTime(TIMING.firstMessageTimeout)
    expect(app.phase).toBe('offline')
    await online()
    latest().message('not json')
    latest().message({ t: 'whatever' })
    latest().message({ t: 'ka' })
    expect(app.phase).toBe('online')
    latest().message({ t: 'error', code: 'rate_limit' })
    expect([app.phase, app.errorCode]).toEqual(['error', 'rate_limit'])
  })

  test('late events of a replaced socket do nothing', async () => {
    await online()
    const old = latest()
    conn.tryReconnectNow()
    old.end(4001)
    old.message(snap({ n: 'stale' }))
    await flush()
    expect(app.phase).toBe('connecting')
    expect(app.payload).toEqual({ n: 1 })
  })
})
