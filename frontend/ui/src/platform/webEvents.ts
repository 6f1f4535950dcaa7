import { deliver } from './deliver'
import type { EventHandler, EventLinkHandler, Unsubscribe } from './types'

/** What the event stream needs of the browser; tests pass fakes. */
export interface EventStreamEnv {
  createSocket(url: string): WebSocket
  /** The page's address, for the host and the scheme of the socket. */
  location: { protocol: string; host: string }
  setTimeout(fn: () => void, ms: number): unknown
  clearTimeout(handle: unknown): void
  random(): number
}

export const FIRST_DELAY_MS = 1000
export const MAX_DELAY_MS = 30000
export const JITTER_MS = 500
export const IDLE_CLOSE_MS = 250

/**
 * One WebSocket on /api/events for the whole page, shared by every event type. It lives while a
 * handler is registered (plus a short grace, so a view replaced by another keeps the socket) and
 * reconnects with a growing delay for as long as handlers remain. While it is not allowed (a page
 * without a session, which the program refuses the socket) handlers are kept but no socket is
 * opened or tried again; allowed again, it connects at once for the handlers it holds.
 */
export function createEventStream(env: EventStreamEnv, options: { allowed?: boolean } = {}) {
  const handlers = new Map<string, Set<EventHandler<unknown>>>()
  let socket: WebSocket | null = null
  let delay = FIRST_DELAY_MS
  let idleTimer: unknown = null
  const closedByPage = new WeakSet<WebSocket>()
  const linkWatchers = new Set<EventLinkHandler>()
  let linkLost = false
  let allowed = options.allowed ?? true

  const tellLink = (state: 'open' | 'lost') => {
    linkLost = state === 'lost'
    for (const w of Array.from(linkWatchers)) w(state)
  }

  const anyHandler = () => handlers.size > 0

  const ensureSocket = () => {
    if (!allowed) return
    if (socket && (socket.readyState === 0 || socket.readyState === 1)) return
    const scheme = env.location.protocol === 'https:' ? 'wss:' : 'ws:'
    const ws = env.createSocket(`${scheme}//${env.location.host}/api/events`)
    socket = ws
    ws.onopen = () => {
      delay = FIRST_DELAY_MS
      tellLink('open')
    }
    ws.onmessage = (m: MessageEvent) => {
      let frame: unknown
      try {
        frame = JSON.parse(String(m.data))
      } catch {
        return
      }
      if (!frame || typeof frame !== 'object') return
      const { type, data } = frame as { type?: unknown; data?: unknown }
      if (typeof type !== 'string' || type === '') return
      for (const h of Array.from(handlers.get(type) ?? [])) deliver(h, data)
    }
    ws.onerror = () => ws.close()
    ws.onclose = () => {
      if (socket === ws) socket = null
      if (closedByPage.has(ws)) return
      // A socket that ended or never opened: the program is not reached, for now.
      tellLink('lost')
      if (!anyHandler()) return
      const wait = delay + env.random() * JITTER_MS
      delay = Math.min(delay * 2, MAX_DELAY_MS)
      env.setTimeout(() => {
        if (anyHandler()) ensureSocket()
      }, wait)
    }
  }

  const scheduleIdleClose = () => {
    if (idleTimer !== null) env.clearTimeout(idleTimer)
    idleTimer = env.setTimeout(() => {
      idleTimer = null
      if (!anyHandler()) closeByPage()
    }, IDLE_CLOSE_MS)
  }

  const closeByPage = () => {
    if (!socket) return
    const ws = socket
    closedByPage.add(ws)
    socket = null
    ws.close()
  }

  return {
    subscribe<T>(event: string, handler: EventHandler<T>): Unsubscribe {
      let set = handlers.get(event)
      if (!set) handlers.set(event, (set = new Set()))
      const h = handler as EventHandler<unknown>
      set.add(h)
      if (idleTimer !== null) {
        env.clearTimeout(idleTimer)
        idleTimer = null
      }
      ensureSocket()
      let removed = false
      return () => {
        if (removed) return
        removed = true
        const s = handlers.get(event)
        s?.delete(h)
        if (s && s.size === 0) handlers.delete(event)
        if (!anyHandler()) scheduleIdleClose()
      }
    },
    /** Allows the socket (and connects it for the handlers held), or closes it and tries no more. */
    allow(on: boolean) {
      if (on === allowed) return
      allowed = on
      if (!on) return closeByPage()
      delay = FIRST_DELAY_MS
      if (anyHandler()) ensureSocket()
    },
    /** Calls back each time the socket opens and each time one ends that the page did not close. */
    watchLink(handler: EventLinkHandler): Unsubscribe {
      linkWatchers.add(handler)
      if (linkLost) handler('lost')
      return () => {
        linkWatchers.delete(handler)
      }
    },
    /** Test hook: the socket in use, if any. */
    current: () => socket,
  }
}
