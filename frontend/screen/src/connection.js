// The screen's live feed: one WebSocket to /ws on the LAN server, the handshake that yields the
// snapshot key, snapshots applied in order and once, liveness, and reconnection with back-off.
// Every socket has a version and every handshake a generation; whatever arrives for a socket or
// handshake that has since been replaced does nothing.
import { acceptableHandshake, base64Decode, base64Encode, deriveScreenKey, openSnapshotEnvelope } from './crypto/envelope.js'
import { forgetCredential, rememberCredential } from './credential.js'
import { report as sendReport } from './diag.js'
import { app, redraw, setPhase } from './state.js'
import { storage } from './storage.js'

export const TIMING = {
  connectTimeout: 5000,
  firstMessageTimeout: 10000,
  firstSnapshotTimeout: 10000,
  keepalive: 25000,
  staleness: 20000,
  watchdog: 5000,
  offlineRefresh: 15000,
  backoffBase: 1000,
  backoffCap: 30000,
}

const OPEN = 1

// Close codes of the feed and the error each one ends on.
const CLOSE_ERRORS = { 4008: 'full', 4011: 'bad_token' }
// The reasons of a 4004 that the error view has a text of its own for.
const KNOWN_4004 = new Set(['unknown_code', 'disabled'])

/** The reconnect delay of an attempt (0 for the first): doubling from 1 s to 30 s, plus jitter. */
export function backoffDelay(attempt, random = Math.random) {
  const base = Math.min(TIMING.backoffCap, TIMING.backoffBase * 2 ** attempt)
  return Math.min(TIMING.backoffCap, base + Math.floor(random() * 1000))
}

export function defaultFeedUrl(code, loc = globalThis.location) {
  const scheme = loc.protocol === 'https:' ? 'wss://' : 'ws://'
  return `${scheme}${loc.host}/ws?code=${encodeURIComponent(code)}&role=consumer`
}

export class ScreenConnection {
  /**
   * deps (all optional): WebSocket, now(), random(), isOnline(), derive, open, remember, forget,
   * report, location, and `win` for the page events (none are armed without it).
   */
  constructor(deps = {}) {
    this.d = {
      WebSocket: deps.WebSocket ?? globalThis.WebSocket,
      now: deps.now ?? (() => Date.now()),
      random: deps.random ?? Math.random,
      isOnline: deps.isOnline ?? (() => !(globalThis.navigator && globalThis.navigator.onLine === false)),
      derive: deps.derive ?? deriveScreenKey,
      open: deps.open ?? openSnapshotEnvelope,
      remember: deps.remember ?? rememberCredential,
      forget: deps.forget ?? forgetCredential,
      report: deps.report ?? sendReport,
      location: deps.location ?? globalThis.location,
    }
    this.ws = null
    this.wsVersion = 0
    this.code = ''
    this.url = ''
    this.password = null // a typed password, or one of the older stored form
    this.rememberDerived = false
    this.held = null // {key, salt, iterations}: recalled, or made by this connection's latest derivation
    this.key = null
    this.deriving = false
    this.peerId = null
    this.activeHandshake = null
    this.handshakeGeneration = 0
    this.snapshotSequence = 0
    this.pendingEncrypted = []
    this.lastPayloadJson = null
    this.decryptFailCount = 0
    this.reconnectAttempt = 0
    this.timers = {}
    if (deps.win) this.armPageEvents(deps.win)
  }

  // ---- timers ----
  setTimer(name, ms, fn) {
    this.clearTimer(name)
    this.timers[name] = setTimeout(() => {
      this.timers[name] = null
      fn()
    }, ms)
  }
  clearTimer(name) {
    if (this.timers[name]) {
      clearTimeout(this.timers[name])
      this.timers[name] = null
    }
  }
  clearRepeat(name) {
    if (this.timers[name]) {
      clearInterval(this.timers[name])
      this.timers[name] = null
    }
  }

  hasCredential() {
    return this.password !== null || this.held !== null
  }

  resetReconnectState() {
    this.reconnectAttempt = 0
    app.reconnect.attempt = 0
    app.reconnect.nextRetryAt = 0
  }

  goOffline() {
    setPhase('offline')
    this.scheduleReconnect()
  }

  // ---- public operations ----

  /** credential: {password, remember} typed, {password, legacy} of the older form, or {record}. */
  connect(code, credential, url) {
    this.clearTimer('reconnect')
    this.disconnect()
    this.code = code
    this.password = credential && typeof credential.password === 'string' ? credential.password : null
    this.held = credential && credential.record ? { ...credential.record } : null
    this.rememberDerived = this.password !== null && Boolean(credential.remember || credential.legacy)
    this.url = url || defaultFeedUrl(code, this.d.location)
    this.decryptFailCount = 0
    this.resetReconnectState()
    setPhase('connecting')
    if (!this.d.isOnline()) {
      this.goOffline()
      return
    }
    try {
      this.openWs()
    } catch (e) {
      setPhase('error', String((e && e.message) || e))
    }
  }

  disconnect() {
    const ws = this.ws
    this.ws = null
    this.wsVersion++
    if (ws) {
      try {
        ws.close()
      } catch {
        // already gone
      }
    }
    for (const t of ['connect', 'firstMessage', 'firstSnapshot', 'offlineRefresh']) this.clearTimer(t)
    this.clearRepeat('watchdog')
    this.clearRepeat('keepalive')
    this.key = null
    this.deriving = false
    this.activeHandshake = null
    this.pendingEncrypted = []
    this.peerId = null
    this.lastPayloadJson = null
  }

  tryReconnectNow() {
    this.clearTimer('reconnect')
    this.clearTimer('offlineRefresh')
    this.disconnect()
    if (!this.code || !this.hasCredential()) return
    this.resetReconnectState()
    if (!this.d.isOnline()) {
      this.goOffline()
      return
    }
    setPhase('connecting')
    redraw()
    try {
      this.openWs()
    } catch {
      this.goOffline()
    }
  }

  scheduleReconnect() {
    this.clearTimer('offlineRefresh')
    this.disconnect()
    if (this.timers.reconnect) return
    const delay = backoffDelay(this.reconnectAttempt, this.d.random)
    this.reconnectAttempt++
    setPhase('offline')
    app.reconnect.attempt = this.reconnectAttempt
    app.reconnect.nextRetryAt = this.d.now() + delay
    redraw()
    this.setTimer('reconnect', delay, () => {
      if (!this.code || !this.hasCredential()) return
      if (!this.d.isOnline()) {
        this.scheduleReconnect()
        return
      }
      app.reconnect.nextRetryAt = 0
      setPhase('connecting')
      redraw()
      try {
        this.openWs()
      } catch {
        // the next loss schedules again
      }
    })
  }

  // ---- the socket ----

  openWs() {
    const ws = new this.d.WebSocket(this.url)
    const version = ++this.wsVersion
    this.ws = ws
    const current = () => this.ws === ws && this.wsVersion === version
    this.setTimer('connect', TIMING.connectTimeout, () => {
      if (!current() || ws.readyState === OPEN) return
      try {
        ws.close()
      } catch {
        // gone
      }
      this.goOffline()
    })
    ws.onopen = () => {
      if (!current()) return
      this.clearTimer('connect')
      this.clearTimer('offlineRefresh')
      this.startFirstMessageTimeout(ws, version)
      this.clearRepeat('keepalive')
      this.timers.keepalive = setInterval(() => {
        if (!current() || ws.readyState !== OPEN) return
        try {
          ws.send('{"t":"ka"}')
        } catch {
          // the close says what happened
        }
      }, TIMING.keepalive)
    }
    ws.onmessage = (ev) => {
      if (current()) this.onMessage(ws, version, ev.data)
    }
    ws.onclose = (ev) => {
      if (!current()) return
      for (const t of ['connect', 'firstMessage', 'firstSnapshot']) this.clearTimer(t)
      this.onClose(ev.code, ev.reason)
    }
    ws.onerror = () => {
      if (!current()) return
      for (const t of ['connect', 'firstMessage', 'firstSnapshot']) this.clearTimer(t)
      this.goOffline()
    }
  }

  startFirstMessageTimeout(ws, version) {
    this.setTimer('firstMessage', TIMING.firstMessageTimeout, () => {
      if (this.ws === ws && this.wsVersion === version) this.goOffline()
    })
  }

  onClose(code, reason) {
    if (code === 4000) return
    if (code === 4001) {
      storage.set('last_logout_reason', 'bad_password_4001')
      void this.d.report('bad_password', { code: this.code })
      this.stopWithError('bad_password', true)
      return
    }
    if (code === 4004) {
      const known = KNOWN_4004.has(reason) ? reason : 'unknown_code'
      if (known === 'unknown_code') storage.set('last_logout_reason', 'unknown_code')
      this.stopWithError(known, false)
      return
    }
    if (CLOSE_ERRORS[code]) {
      this.stopWithError(CLOSE_ERRORS[code], false)
      return
    }
    this.goOffline()
  }

  // An end that only the user or a reload starts again from; a wrong key is not kept.
  stopWithError(code, forgetKey) {
    const screen = this.code
    this.clearTimer('reconnect')
    this.disconnect()
    if (forgetKey && screen) {
      this.held = null
      void this.d.forget(screen)
    }
    setPhase('error', code)
  }

  onMessage(ws, version, data) {
    let msg
    try {
      msg = JSON.parse(data)
    } catch {
      return
    }
    if (!msg || typeof msg !== 'object') return
    switch (msg.t) {
      case 'handshake':
        this.clearTimer('firstMessage')
        this.clearTimer('offlineRefresh')
        void this.startHandshake(ws, version, msg.salt, msg.iterations, msg.peer_id)
        return
      case 'snapshot': {
        this.clearTimer('firstMessage')
        const sequence = ++this.snapshotSequence
        const hs = this.activeHandshake
        const peer = typeof msg.peer_id === 'string' ? msg.peer_id : null
        const matches = hs !== null && (peer === null || peer === hs.peerId)
        if (!this.key || this.deriving || !matches) {
          this.pendingEncrypted.push({
            kind: msg.kind,
            server_time: msg.server_time,
            payload: msg.payload,
            sequence,
            peerId: peer,
            wsVersion: version,
            handshakeGeneration: matches ? hs.generation : null,
          })
          return
        }
        void this.handleSnapshot(msg.kind, msg.payload, sequence, hs)
        return
      }
      case 'ping':
        this.clearTimer('firstMessage')
        if (msg.payload) {
          app.peerStats.lastSnapshotAt = this.d.now()
          this.resetReconnectState()
        }
        return
      case 'producer_gone':
        this.clearTimer('reconnect')
        this.clearTimer('firstMessage')
        this.clearTimer('firstSnapshot')
        this.resetReconnectState()
        this.key = null
        this.deriving = false
        this.activeHandshake = null
        this.pendingEncrypted = []
        this.peerId = null
        setPhase('offline')
        this.setTimer('offlineRefresh', TIMING.offlineRefresh, () => {
          if (app.phase === 'offline') this.tryReconnectNow()
        })
        return
      case 'producer_online':
        this.clearTimer('offlineRefresh')
        this.startFirstMessageTimeout(ws, version)
        setPhase('connecting')
        return
      case 'error':
        this.clearTimer('firstMessage')
        setPhase('error', typeof msg.code === 'string' ? msg.code : '')
        return
      default:
    }
  }

  async startHandshake(ws, version, salt, iterations, peer) {
    if (this.ws !== ws || this.wsVersion !== version) return
    const hs = {
      generation: ++this.handshakeGeneration,
      ws,
      wsVersion: version,
      peerId: typeof peer === 'string' ? peer : null,
      latestAppliedSnapshotSequence: 0,
    }
    this.key = null
    this.deriving = true
    this.activeHandshake = hs
    this.peerId = hs.peerId
    this.pendingEncrypted = this.pendingEncrypted.filter(
      (p) => p.wsVersion === version && (p.peerId === null || p.peerId === hs.peerId) && p.handshakeGeneration === null,
    )
    for (const p of this.pendingEncrypted) p.handshakeGeneration = hs.generation

    const fail = (code) => {
      if (this.activeHandshake !== hs) return
      this.deriving = false
      this.pendingEncrypted = []
      setPhase('error', code)
    }
    if (!acceptableHandshake(salt, iterations)) {
      console.warn('[quorel-pwa] handshake refused: salt or iteration count out of bounds')
      fail('key_derivation_failed')
      return
    }
    let key
    const held = this.held
    if (held && held.salt === salt && held.iterations === iterations) {
      try {
        key = base64Decode(held.key)
      } catch {
        key = null
      }
    }
    if (!key || key.length !== 32) {
      if (this.password === null) {
        fail('bad_password')
        return
      }
      try {
        key = await this.d.derive(this.password, salt, iterations)
      } catch {
        fail('key_derivation_failed')
        return
      }
      this.held = { key: base64Encode(key), salt, iterations }
      if (this.rememberDerived && this.code) void this.d.remember(this.code, { ...this.held })
    }
    if (this.activeHandshake !== hs || this.ws !== ws || this.wsVersion !== version) return
    this.deriving = false
    this.key = key
    this.lastPayloadJson = null
    app.connectionEpoch++
    if (ws.readyState === OPEN) {
      try {
        ws.send(JSON.stringify({ t: 'ready', peer_id: hs.peerId }))
      } catch {
        // the close says what happened
      }
      this.setTimer('firstSnapshot', TIMING.firstSnapshotTimeout, () => {
        if (this.ws === ws && this.wsVersion === version && app.phase !== 'online') this.goOffline()
      })
    }
    const mine = this.pendingEncrypted.filter((p) => p.wsVersion === version && p.handshakeGeneration === hs.generation)
    this.pendingEncrypted = this.pendingEncrypted.filter((p) => !mine.includes(p))
    for (const p of mine) {
      if (this.activeHandshake !== hs) break
      await this.handleSnapshot(p.kind, p.payload, p.sequence, hs)
    }
  }

  async handleSnapshot(kind, envelope, sequence, hs) {
    if (!this.key || this.deriving || this.activeHandshake !== hs || this.ws !== hs.ws || this.wsVersion !== hs.wsVersion) {
      return
    }
    this.clearTimer('firstMessage')
    this.clearTimer('firstSnapshot')
    const key = this.key
    let opened
    let failed = false
    try {
      opened = await this.d.open(key, envelope)
    } catch {
      failed = true
    }
    if (this.key !== key || this.activeHandshake !== hs) return
    if (sequence <= hs.latestAppliedSnapshotSequence) return
    if (failed) {
      this.decryptFailCount++
      void this.d.report('decrypt_fail', { code: this.code, fail_count: this.decryptFailCount })
      if (this.decryptFailCount === 1) {
        this.tryReconnectNow()
      } else {
        storage.set('last_logout_reason', 'decrypt_fail_persisted')
        this.stopWithError('bad_password', true)
      }
      return
    }
    hs.latestAppliedSnapshotSequence = sequence
    app.peerStats.lastSnapshotAt = this.d.now()
    this.decryptFailCount = 0
    this.clearTimer('offlineRefresh')
    this.resetReconnectState()
    const wasOnline = app.phase === 'online'
    setPhase('online')
    const json = JSON.stringify(opened)
    if (kind !== app.screenKind || json !== this.lastPayloadJson) {
      app.screenKind = kind
      app.payload = opened
      this.lastPayloadJson = json
      if (wasOnline) redraw()
    }
    if (!this.timers.watchdog) {
      this.timers.watchdog = setInterval(() => {
        if (app.phase === 'online' && this.d.now() - app.peerStats.lastSnapshotAt > TIMING.staleness) this.goOffline()
      }, TIMING.watchdog)
    }
  }

  // ---- page events ----
  armPageEvents(win) {
    win.addEventListener('online', () => {
      if (this.code && app.phase === 'offline') this.tryReconnectNow()
    })
    win.addEventListener('offline', () => setPhase('offline'))
    win.addEventListener('pageshow', (ev) => {
      if (ev.persisted && this.code) this.tryReconnectNow()
    })
    const doc = win.document
    if (doc) {
      doc.addEventListener('visibilitychange', () => {
        if (doc.visibilityState !== 'visible' || !this.code) return
        const stale = app.phase === 'online' && this.d.now() - app.peerStats.lastSnapshotAt > TIMING.staleness
        if (app.phase === 'offline' || app.phase === 'connecting' || stale) this.tryReconnectNow()
      })
    }
  }
}
