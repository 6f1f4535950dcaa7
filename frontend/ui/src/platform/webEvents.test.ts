// @vitest-environment node
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { createEventStream } from './webEvents'

class FakeSocket {
  readyState = 0
  onopen: (() => void) | null = null
  onmessage: ((m: { data: string }) => void) | null = null
  onerror: (() => void) | null = null
  onclose: (() => void) | null = null
  closed = false
  constructor(public url: string) {}
  open() {
    this.readyState = 1
    this.onopen?.()
  }
  send(frame: unknown) {
    this.onmessage?.({ data: typeof frame === 'string' ? frame : JSON.stringify(frame) })
  }
  close() {
    if (this.closed) return
    this.closed = true
    this.readyState = 3
    this.onclose?.()
  }
  /** The server went away. */
  drop() {
    this.close()
  }
}

let sockets: FakeSocket[]
function stream(protocol = 'http:', options: { allowed?: boolean } = {}) {
  return createEventStream({
    createSocket: (url) => {
      const s = new FakeSocket(url)
      sockets.push(s)
      return s as unknown as WebSocket
    },
    location: { protocol, host: '10.0.0.5:8080' },
    setTimeout: (fn, ms) => setTimeout(fn, ms),
    clearTimeout: (h) => clearTimeout(h as ReturnType<typeof setTimeout>),
    random: () => 0,
  }, options)
}

beforeEach(() => {
  sockets = []
  vi.useFakeTimers()
})
afterEach(() => vi.useRealTimers())

describe('the event stream of the LAN build', () => {
  it('shares one socket between types and hands each frame to its own type in order', () => {
    const s = stream('https:')
    const seen: string[] = []
    s.subscribe('plans_updated', ({ payload }) => seen.push(`p1:${JSON.stringify(payload)}`))
    s.subscribe('status_tick', () => seen.push('tick'))
    s.subscribe('plans_updated', () => seen.push('p2'))
    expect(sockets).toHaveLength(1)
    expect(sockets[0].url).toBe('wss://10.0.0.5:8080/api/events')
    sockets[0].open()
    sockets[0].send({ type: 'plans_updated' })
    sockets[0].send({ type: 'status_tick', data: { status: 'ok' } })
    expect(seen).toEqual(['p1:undefined', 'p2', 'tick'])
  })

  it('drops frames that are not JSON or have no type, and a throwing handler does not stop the others', () => {
    const s = stream()
    const seen: unknown[] = []
    const log = vi.spyOn(console, 'error').mockImplementation(() => {})
    s.subscribe('x', () => {
      throw new Error('faulty view')
    })
    s.subscribe('x', ({ payload }) => seen.push(payload))
    sockets[0].open()
    for (const bad of ['not json', '{"data":1}', '[]', 'null', '{"type":""}']) sockets[0].send(bad)
    sockets[0].send({ type: 'x', data: 7 })
    expect(seen).toEqual([7])
    expect(log).toHaveBeenCalledWith('event handler failed:', expect.any(Error))
    expect(sockets[0].url).toBe('ws://10.0.0.5:8080/api/events')
  })

  it('keeps the socket across a resubscription within 250 ms and closes it for good after', () => {
    const s = stream()
    const stop = s.subscribe('a', () => {})
    sockets[0].open()
    stop()
    vi.advanceTimersByTime(249)
    const stop2 = s.subscribe('b', () => {})
    vi.advanceTimersByTime(1000)
    expect(sockets).toHaveLength(1)
    expect(sockets[0].closed).toBe(false)
    stop2()
    vi.advanceTimersByTime(250)
    expect(sockets[0].closed).toBe(true)
    vi.advanceTimersByTime(60000)
    expect(sockets).toHaveLength(1)
    s.subscribe('c', () => {})
    expect(sockets).toHaveLength(2)
  })

  it('reconnects after 1, 2, 4, 8, 16 then 30 s, and starts again at 1 s after an open', () => {
    const s = stream()
    s.subscribe('a', () => {})
    const waits: number[] = []
    for (let i = 0; i < 7; i++) {
      const before = sockets.length
      sockets[sockets.length - 1].drop()
      let waited = 0
      while (sockets.length === before) {
        vi.advanceTimersByTime(100)
        waited += 100
      }
      waits.push(waited)
    }
    expect(waits).toEqual([1000, 2000, 4000, 8000, 16000, 30000, 30000])
    sockets[sockets.length - 1].open()
    const before = sockets.length
    sockets[sockets.length - 1].drop()
    vi.advanceTimersByTime(999)
    expect(sockets).toHaveLength(before)
    vi.advanceTimersByTime(1)
    expect(sockets).toHaveLength(before + 1)
  })

  it('tells its link watchers each open and each loss, not a close of its own', () => {
    const s = stream()
    const seen: string[] = []
    const stopA = s.subscribe('a', () => {})
    s.watchLink((state) => seen.push(state))
    sockets[0].open()
    sockets[0].drop()
    // A reconnect that fails is a loss too; one that opens ends it.
    vi.advanceTimersByTime(1000)
    sockets[1].drop()
    vi.advanceTimersByTime(2000)
    sockets[2].open()
    expect(seen).toEqual(['open', 'lost', 'lost', 'open'])
    // A watcher that comes while the link is lost hears so at once.
    sockets[2].drop()
    const late: string[] = []
    s.watchLink((state) => late.push(state))
    expect(late).toEqual(['lost'])
    vi.advanceTimersByTime(1000)
    sockets[3].open()
    stopA()
    vi.advanceTimersByTime(250)
    expect(sockets[3].closed).toBe(true)
    expect(seen).toEqual(['open', 'lost', 'lost', 'open', 'lost', 'open'])
    expect(late).toEqual(['lost', 'open'])
  })

  it('does not reopen a dropped socket when no handler remains', () => {
    const s = stream()
    const stop = s.subscribe('a', () => {})
    sockets[0].open()
    stop()
    sockets[0].drop()
    vi.advanceTimersByTime(60000)
    expect(sockets).toHaveLength(1)
  })

  it('opens no socket and tries none while not allowed; allowed, one socket serves what was followed', () => {
    const s = stream('http:', { allowed: false })
    const seen: string[] = []
    const link: string[] = []
    s.watchLink((state) => link.push(state))
    s.subscribe('a', ({ payload }) => seen.push(`a:${payload}`))
    s.subscribe('b', () => seen.push('b'))
    // Longer than every delay of the reconnects together.
    vi.advanceTimersByTime(120000)
    expect(sockets).toHaveLength(0)
    s.allow(true)
    expect(sockets).toHaveLength(1)
    sockets[0].open()
    sockets[0].send({ type: 'a', data: 1 })
    sockets[0].send({ type: 'b' })
    expect(seen).toEqual(['a:1', 'b'])
    // Signed out: the socket is closed by the page, no loss is told, nothing is tried again.
    s.allow(false)
    expect(sockets[0].closed).toBe(true)
    vi.advanceTimersByTime(120000)
    expect(sockets).toHaveLength(1)
    // A lost socket's retry that falls due after the sign-out tries nothing either.
    s.allow(true)
    sockets[1].drop()
    s.allow(false)
    vi.advanceTimersByTime(120000)
    expect(sockets).toHaveLength(2)
    expect(link).toEqual(['open', 'lost'])
    s.allow(true)
    expect(sockets).toHaveLength(3)
  })
})
