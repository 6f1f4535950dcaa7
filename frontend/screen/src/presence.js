// Follows the desktop to a new LAN address while the feed is lost: the presence service tells,
// under the screen's access code, where the desktop's LAN server now answers, and the page moves
// there. Only a private or loopback IPv4 address and a real port are followed: anyone who can
// publish under the code must not be able to send an unattended screen to a page of theirs.
import { app, onPhaseChange, redraw } from './state.js'
import { storage } from './storage.js'

const PRESENCE_BACKOFF = { base: 1000, cap: 30000 }

function octets(text) {
  if (typeof text !== 'string') return null
  const parts = text.split('.')
  if (parts.length !== 4) return null
  const out = []
  for (const p of parts) {
    // No leading zeros: "010" would be read as octal by the address parser.
    if (!/^(0|[1-9][0-9]{0,2})$/.test(p)) return null
    const n = Number(p)
    if (n > 255) return null
    out.push(n)
  }
  return out
}

/** Whether a text is a dotted-quad IPv4 address in a private, link-local or loopback range. */
export function isLanAddress(text) {
  const o = octets(text)
  if (!o) return false
  const [a, b] = o
  return a === 10 || a === 127 || (a === 172 && b >= 16 && b <= 31) || (a === 192 && b === 168) || (a === 169 && b === 254)
}

export function isPort(port) {
  return Number.isInteger(port) && port >= 1 && port <= 65535
}

function trimSlashes(url) {
  return String(url).replace(/\/+$/, '')
}

export class PresenceFollower {
  /** deps (optional): fetch, WebSocket, random, relocate(url), reconnectNow(). */
  constructor(deps = {}) {
    this.d = {
      fetch: deps.fetch ?? ((...a) => globalThis.fetch(...a)),
      WebSocket: deps.WebSocket ?? globalThis.WebSocket,
      random: deps.random ?? Math.random,
      relocate: deps.relocate ?? ((url) => globalThis.location.replace(url)),
      reconnectNow: deps.reconnectNow ?? (() => {}),
    }
    this.closeSubscription = null
    this.starting = false
  }

  arm() {
    return onPhaseChange((next) => {
      if (next === 'offline' && !this.closeSubscription && !this.starting) {
        void this.follow()
      } else if (next === 'online' && this.closeSubscription) {
        this.closeSubscription()
        this.closeSubscription = null
      }
    })
  }

  async json(url) {
    try {
      const res = await this.d.fetch(url, { cache: 'no-store' })
      if (!res.ok) return null
      return await res.json()
    } catch {
      return null
    }
  }

  async presenceAddress(code) {
    const stored = storage.get('presence_url')
    if (stored) return stored
    const config = await this.json('/config')
    if (config && typeof config.presence_url === 'string' && config.presence_url) return config.presence_url
    const worker = config && typeof config.worker_url === 'string' ? trimSlashes(config.worker_url) : ''
    if (!worker) return null
    const answer = await this.json(`${worker}/codes/${encodeURIComponent(code)}`)
    return answer && typeof answer.presence_url === 'string' && answer.presence_url ? answer.presence_url : null
  }

  async follow() {
    const code = app.activeCode
    if (!code) return
    this.starting = true
    let address
    try {
      address = await this.presenceAddress(code)
    } finally {
      this.starting = false
    }
    if (!address || this.closeSubscription || app.phase === 'online') return
    storage.set('presence_url', address)
    this.closeSubscription = this.subscribe(address, code)
  }

  /** Opens a subscription for the code; answers the function that ends it. */
  subscribe(address, code) {
    let stopped = false
    let backoff = PRESENCE_BACKOFF.base
    let socket = null
    let timer = null
    const url = `${trimSlashes(address)}/subscribe?code=${encodeURIComponent(code)}`
    const again = () => {
      timer = setTimeout(open, backoff + Math.floor(this.d.random() * 1000))
      backoff = Math.min(PRESENCE_BACKOFF.cap, backoff * 2)
    }
    const open = () => {
      timer = null
      if (stopped) return
      let ws
      try {
        ws = new this.d.WebSocket(url)
      } catch {
        again()
        return
      }
      socket = ws
      ws.onopen = () => {
        backoff = PRESENCE_BACKOFF.base
      }
      ws.onmessage = (ev) => {
        let msg
        try {
          msg = JSON.parse(ev.data)
        } catch {
          return
        }
        this.onMessage(msg, code)
      }
      ws.onclose = (ev) => {
        if (socket !== ws) return
        socket = null
        if (ev.code === 4012) {
          stopped = true
          app.phase = 'error'
          app.errorCode = 'full'
          redraw()
          return
        }
        if (!stopped) again()
      }
    }
    open()
    return () => {
      stopped = true
      if (timer) clearTimeout(timer)
      const ws = socket
      socket = null
      if (ws) {
        try {
          ws.close()
        } catch {
          // gone
        }
      }
    }
  }

  onMessage(msg, code) {
    if (!msg || typeof msg !== 'object' || msg.t !== 'state') return
    const ip = msg.local_ip
    const port = msg.port
    if (!isLanAddress(ip) || !isPort(port)) {
      console.warn(`[quorel-pwa] presence state ignored: not a LAN address ${JSON.stringify(ip)}:${JSON.stringify(port)}`)
      return
    }
    const storedIp = storage.get('local_ip')
    const storedPort = storage.get('port')
    if (storedIp === null || storedPort === null || `${ip}:${port}` !== `${storedIp}:${storedPort}`) {
      const target = new URL(`http://${ip}:${port}/`)
      target.pathname = `/e/${encodeURIComponent(code)}`
      this.d.relocate(target.href)
      return
    }
    this.d.reconnectNow()
  }
}
