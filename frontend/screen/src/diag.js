// Diagnostic reports of an unattended screen, posted to the LAN server's /diag. Fire and forget:
// a report never holds the password or key, and no failure reaches the screen.
import { storage } from './storage.js'

function displayMode(win) {
  try {
    if (win.matchMedia && win.matchMedia('(display-mode: standalone)').matches) return 'standalone'
    if (win.navigator && win.navigator.standalone === true) return 'standalone'
  } catch {
    // a browser
  }
  return 'browser'
}

async function persisted(nav) {
  try {
    if (nav && nav.storage && typeof nav.storage.persisted === 'function') return await nav.storage.persisted()
  } catch {
    // unknown
  }
  return undefined
}

/** Days since the code's key was remembered, to one decimal; undefined when not known. */
export function keyAgeDays(code, now) {
  const at = storage.get(`pwd:${code}_at`)
  if (!at) return undefined
  const t = Date.parse(at)
  if (Number.isNaN(t) || t > now) return undefined
  return Math.round(((now - t) / 86400000) * 10) / 10
}

/** The full report of an event: its own members and the page's. */
export async function buildReport(event, members = {}, win = globalThis) {
  const now = Date.now()
  const own = { ...members }
  if (!own.code) delete own.code
  const stored = storage.get('last_logout_reason')
  const visits = Number.parseInt(storage.get('visits') ?? '', 10)
  const report = {
    ...own,
    event,
    pwd_age_days: own.pwd_age_days !== undefined ? own.pwd_age_days : own.code ? keyAgeDays(own.code, now) : undefined,
    last_logout_reason: own.last_logout_reason != null ? own.last_logout_reason : stored != null ? stored : undefined,
    ua: win.navigator ? win.navigator.userAgent : undefined,
    origin: win.location ? win.location.origin : undefined,
    display_mode: displayMode(win),
    visits: Number.isFinite(visits) ? visits : 0,
    last_visit: storage.get('last_visit'),
    storage_persisted: await persisted(win.navigator),
    ts: new Date(now).toISOString(),
  }
  // The page holds no secret in a report's members, but a caller's mistake must not send one.
  delete report.password
  delete report.key
  return report
}

/** Sends one report; answers when it was handed to the browser, never throws. */
export async function report(event, members = {}) {
  try {
    const body = JSON.stringify(await buildReport(event, members))
    await globalThis
      .fetch('/diag', { method: 'POST', headers: { 'content-type': 'application/json' }, body, keepalive: true })
      .catch(() => {})
  } catch {
    // lost; the screen goes on
  }
}
