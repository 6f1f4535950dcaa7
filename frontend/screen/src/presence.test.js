import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest'
import { isLanAddress, PresenceFollower } from './presence.js'
import { app, resetApp, setPhase } from './state.js'

class FakeSocket {
  static all = []
  constructor(url) {
    this.url = url
    FakeSocket.all.push(this)
  }
  close() {
    this.closed = true
  }
}

let relocate
let reconnectNow
let fetches
let follower
const answers = {}

beforeEach(() => {
  vi.useFakeTimers()
  resetApp()
  localStorage.clear()
  FakeSocket.all = []
  relocate = vi.fn()
  reconnectNow = vi.fn()
  fetches = []
  for (const k of Object.keys(answers)) delete answers[k]
  follower = new PresenceFollower({
    WebSocket: FakeSocket,
    random: () => 0,
    relocate,
    reconnectNow,
    fetch: async (url) => {
      fetches.push(url)
      if (!(url in answers)) throw new Error('unreachable')
      return { ok: true, json: async () => answers[url] }
    },
  })
})
afterEach(() => vi.useRealTimers())

test.each([
  ['192.168.1.20', true],
  ['10.0.0.7', true],
  ['172.16.0.1', true],
  ['172.31.255.255', true],
  ['169.254.3.4', true],
  ['127.0.0.2', true],
  ['172.32.0.1', false],
  ['8.8.8.8', false],
  ['192.169.1.1', false],
  ['010.0.0.1', false],
  ['10.0.0.256', false],
  ['10.0.0', false],
  ['evil.example', false],
  ['10.0.0.1/x', false],
  [167772161, false],
])('%s is a LAN address: %s', (ip, ok) => expect(isLanAddress(ip)).toBe(ok))

describe('following the desktop', () => {
  beforeEach(() => {
    app.activeCode = 'ABCDEFGH'
    localStorage.setItem('local_ip', '192.168.1.20')
    localStorage.setItem('port', '8080')
  })

  test('a new LAN address moves the page; the same one reconnects; anything else is ignored', () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {})
    const state = (local_ip, port) => follower.onMessage({ t: 'state', local_ip, port }, 'ABCDEFGH')
    state('8.8.8.8', 8080)
    state('192.168.1.30', 70000)
    state('192.168.1.30', '8080')
    state('192.168.1.30', 0)
    follower.onMessage({ t: 'other', local_ip: '192.168.1.30', port: 8080 }, 'ABCDEFGH')
    expect(relocate).not.toHaveBeenCalled()
    expect(warn).toHaveBeenCalledTimes(4)
    state('192.168.1.20', 8080)
    expect(reconnectNow).toHaveBeenCalledTimes(1)
    state('192.168.1.30', 80)
    expect(relocate).toHaveBeenCalledWith('http://192.168.1.30/e/ABCDEFGH')
    state('127.0.0.2', 9001)
    expect(relocate).toHaveBeenLastCalledWith('http://127.0.0.2:9001/e/ABCDEFGH')
    warn.mockRestore()
  })

  test('going offline looks the address up in /config, then the worker, and subscribes until online', async () => {
    follower.arm()
    answers['/config'] = { presence_url: null, worker_url: 'http://127.0.0.1:9/w//' }
    answers['http://127.0.0.1:9/w/codes/ABCDEFGH'] = { presence_url: 'ws://127.0.0.1:7/' }
    setPhase('offline')
    await vi.advanceTimersByTimeAsync(0)
    expect(fetches).toEqual(['/config', 'http://127.0.0.1:9/w/codes/ABCDEFGH'])
    expect(localStorage.getItem('presence_url')).toBe('ws://127.0.0.1:7/')
    expect(FakeSocket.all.map((s) => s.url)).toEqual(['ws://127.0.0.1:7/subscribe?code=ABCDEFGH'])
    // A closed subscription opens again after the back-off, which grows.
    FakeSocket.all[0].onclose({ code: 1006 })
    vi.advanceTimersByTime(1000)
    expect(FakeSocket.all).toHaveLength(2)
    FakeSocket.all[1].onclose({ code: 1006 })
    vi.advanceTimersByTime(1999)
    expect(FakeSocket.all).toHaveLength(2)
    vi.advanceTimersByTime(1)
    expect(FakeSocket.all).toHaveLength(3)
    setPhase('online')
    expect(FakeSocket.all[2].closed).toBe(true)
    // The stored address is used next time without asking.
    setPhase('offline')
    await vi.advanceTimersByTimeAsync(0)
    expect(fetches).toHaveLength(2)
    expect(FakeSocket.all).toHaveLength(4)
  })

  test('a refused subscription (4012) ends on "full"; no address found subscribes nothing', async () => {
    const close = follower.subscribe('ws://127.0.0.1:7', 'ABCDEFGH')
    FakeSocket.all[0].onclose({ code: 4012 })
    expect([app.phase, app.errorCode]).toEqual(['error', 'full'])
    vi.advanceTimersByTime(60000)
    expect(FakeSocket.all).toHaveLength(1)
    close()

    follower.arm()
    answers['/config'] = { presence_url: null, worker_url: '' }
    setPhase('offline')
    await vi.advanceTimersByTimeAsync(0)
    expect(FakeSocket.all).toHaveLength(1)
  })
})
