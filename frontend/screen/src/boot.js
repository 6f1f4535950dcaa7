// The page's start: bookkeeping in local storage, the one-time persistence request and the
// reconnection from a remembered key.
import { forgetCredential, recallCredential } from './credential.js'
import { report as sendReport } from './diag.js'
import { app, redraw } from './state.js'
import { storage } from './storage.js'

export const CODE_PATTERN = /^[A-HJ-NP-Z2-9]{8}$/

/** The access code of a path "/e/<code>" or "/e/<code>/…", else "". */
export function codeFromPath(path) {
  const m = /^\/e\/([A-HJ-NP-Z2-9]{8})(?:\/|$)/.exec(path)
  return m ? m[1] : ''
}

/** Notes this load: visits, time, origin and the page's own address. Answers the visit count. */
export function noteVisit(loc, report = sendReport, code = '') {
  const visits = (Number.parseInt(storage.get('visits') ?? '', 10) || 0) + 1
  storage.set('visits', String(visits))
  storage.set('last_visit', new Date().toISOString())
  const old = storage.get('origin')
  if (old !== null && old !== loc.origin) void report('origin_changed', { code, old_origin: old })
  storage.set('origin', loc.origin)
  if (loc.hostname) storage.set('local_ip', loc.hostname)
  storage.set('port', loc.port || (loc.protocol === 'https:' ? '443' : '80'))
  if (visits === 1) void report('first_load', { code })
  return visits
}

export async function requestPersistence(nav = globalThis.navigator, report = sendReport) {
  if (storage.get('persist_asked') === '1') return
  const persist = nav && nav.storage && typeof nav.storage.persist === 'function' ? nav.storage.persist.bind(nav.storage) : null
  if (!persist) {
    storage.set('persist_asked', '1')
    void report('persist_result', { persist: 'unsupported' })
    return
  }
  let granted
  try {
    granted = await persist()
  } catch {
    storage.set('persist_asked', '1')
    void report('persist_result', { persist: 'error' })
    return
  }
  storage.set('persist_asked', '1')
  void report('persist_result', { persist: granted ? 'granted' : 'denied' })
}

/**
 * The boot sequence. deps: location, connection ({connect}), navigate(path), report, recall,
 * forget, navigator.
 */
export async function boot(deps) {
  const loc = deps.location
  const report = deps.report ?? sendReport
  const recall = deps.recall ?? recallCredential
  const forget = deps.forget ?? forgetCredential
  const code = codeFromPath(loc.pathname)
  app.activeCode = code
  noteVisit(loc, report, code)
  void requestPersistence(deps.navigator ?? globalThis.navigator, report)
  if (!code) return
  app.inputCode = code
  redraw()
  const lastLogoutReason = storage.get('last_logout_reason') ?? undefined
  storage.remove('last_logout_reason')
  const found = await recall(code)
  // The browser database can answer long after the form is drawn (a slow disk); a sign-in the user
  // started meanwhile, and whatever it came to, stands: the page neither returns to the form nor
  // connects again.
  const signedInMeanwhile = () => app.phase !== 'login'
  if (!found) {
    void report('pwd_missing', { code, last_logout_reason: lastLogoutReason })
    if (!signedInMeanwhile()) deps.navigate(`/e/${code}`)
    return
  }
  if (found.pwd_source === 'indexedDB') void report('pwd_recovered_idb', { code, pwd_source: 'indexedDB' })
  void report('boot_with_pwd', { code, pwd_source: found.pwd_source, last_logout_reason: lastLogoutReason })
  // A password kept by an older version of the page lives on in memory only; the derived key
  // replaces it after the handshake.
  if (found.credential.legacy) await forget(code)
  if (signedInMeanwhile()) return
  deps.navigate(`/e/${code}/connect`)
  deps.connection.connect(code, found.credential, undefined)
}
