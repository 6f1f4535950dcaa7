import { buildFailureReport, routeBody } from './failures'
import type { Platform } from './types'
import { createEventStream, type EventStreamEnv } from './webEvents'

/** What the browser build needs of the page; tests pass fakes. */
export interface WebEnv {
  fetch: typeof fetch
  location: { pathname: string; protocol: string; host: string; assign(url: string): void }
  events?: EventStreamEnv
  /** Saves a downloaded file under its name. */
  download?(blob: Blob, name: string): void
}

/** An error of the web bridge: its message is the code the views look for. */
export class CommandFailure extends Error {
  kind?: string;
  [member: string]: unknown
}

function failure(message: string, members?: Record<string, unknown>): CommandFailure {
  const e = new CommandFailure(message)
  if (members) {
    for (const [k, v] of Object.entries(members)) {
      if (k !== 'message' && k !== 'stack') e[k] = v
    }
  }
  return e
}

function defaultEnv(): WebEnv {
  return {
    fetch: (...a) => fetch(...a),
    location: window.location,
    events: {
      createSocket: (url) => new WebSocket(url),
      location: window.location,
      setTimeout: (fn, ms) => window.setTimeout(fn, ms),
      clearTimeout: (h) => window.clearTimeout(h as number),
      random: Math.random,
    },
    download: (blob, name) => {
      const href = URL.createObjectURL(blob)
      const a = document.createElement('a')
      a.href = href
      a.download = name
      a.style.display = 'none'
      document.body.append(a)
      a.click()
      a.remove()
      URL.revokeObjectURL(href)
    },
  }
}

/** The file name of a Content-Disposition header, else the fallback. */
export function dispositionName(header: string | null, fallback: string): string {
  const m = header ? /filename="?([^"]+)"?/.exec(header) : null
  return m ? m[1].trim() : fallback
}

/** A browser on the LAN: a command is a POST to /api/<name> with the session cookie. */
export function createWebPlatform(given?: Partial<WebEnv>): Platform {
  const env = { ...(given ? ({} as WebEnv) : defaultEnv()), ...given } as WebEnv
  let stream: ReturnType<typeof createEventStream> | null = null
  // No session is known when the page starts: the layout allows the events once it is signed in.
  let eventsAllowed = false
  const events = (e: EventStreamEnv) => (stream ??= createEventStream(e, { allowed: eventsAllowed }))

  const toSignIn = () => {
    if (env.location.pathname !== '/login') env.location.assign('/login')
  }

  const post = (path: string, body: unknown) =>
    env.fetch(path, {
      method: 'POST',
      credentials: 'same-origin',
      headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify(body),
    })

  const send = async (command: string, args?: Record<string, unknown>): Promise<unknown> => {
    let res: Response
    try {
      res = await post(`/api/${command}`, routeBody(command, args))
    } catch {
      throw failure('network_error')
    }
    if (res.status === 401 && command !== 'login') {
      toSignIn()
      throw failure('unauthorized')
    }
    if (!res.ok) {
      let body: unknown = null
      try {
        body = await res.json()
      } catch {
        body = null
      }
      if (body && typeof body === 'object' && !Array.isArray(body)) {
        const b = body as Record<string, unknown>
        if (typeof b.kind === 'string') {
          const e = failure(typeof b.message === 'string' ? b.message : b.kind, b)
          e.kind = b.kind
          throw e
        }
        if (typeof b.error === 'string') throw failure(b.error)
      }
      throw failure(`http_${res.status}`)
    }
    let text: string
    try {
      text = await res.text()
    } catch {
      throw failure('network_error')
    }
    if (text === '') return undefined
    try {
      return JSON.parse(text)
    } catch {
      throw failure('bad_response')
    }
  }

  const exportFile = async (path: string, body: unknown, fallback: string) => {
    let res: Response
    try {
      res = await post(path, body)
    } catch {
      throw failure('network_error')
    }
    if (res.status === 401) {
      toSignIn()
      throw failure('unauthorized')
    }
    if (!res.ok) throw failure(`export_failed_${res.status}`)
    const blob = await res.blob()
    env.download?.(blob, dispositionName(res.headers.get('Content-Disposition'), fallback))
    return true
  }

  const canNotify = () => typeof Notification !== 'undefined'

  const platform: Platform = {
    kind: 'web',
    remote: true,
    async call<T>(command: string, args?: Record<string, unknown>): Promise<T> {
      try {
        return (await send(command, args)) as T
      } catch (error) {
        const r = buildFailureReport(command, error)
        if (r) post('/api/report_command_failure', r).catch(() => {})
        throw error
      }
    },
    async subscribe(event, handler) {
      if (!env.events) throw new Error('no event stream in this page')
      return events(env.events).subscribe(event, handler)
    },
    watchEventLink(handler) {
      if (!env.events) return () => {}
      return events(env.events).watchLink(handler)
    },
    allowEvents(allowed) {
      eventsAllowed = allowed
      stream?.allow(allowed)
    },
    exportActivitiesXlsx: (filter) => exportFile('/api/export_xlsx', { filter }, 'quorel-aktiviteler.xlsx'),
    exportBkdsReportXlsx: (report) => exportFile('/api/bkds_export_report', { report }, 'bkds-fark-raporu.xlsx'),
    exportSessionReportXlsx: (startDate, endDate) =>
      exportFile(
        '/api/export_session_report_xlsx',
        { start_date: startDate, end_date: endDate },
        `seans-raporu_${startDate}_${endDate}.xlsx`,
      ),
    async notify({ title, body, onlyWhenHidden }) {
      if (onlyWhenHidden && document.visibilityState === 'visible') return
      if (!canNotify() || Notification.permission !== 'granted') return
      try {
        new Notification(title, { body })
      } catch (e) {
        console.error('notification failed:', e)
      }
    },
    async isNotificationPermissionGranted() {
      return canNotify() && Notification.permission === 'granted'
    },
    async requestNotificationPermission() {
      if (!canNotify()) return false
      if (Notification.permission === 'granted') return true
      try {
        return (await Notification.requestPermission()) === 'granted'
      } catch {
        return false
      }
    },
    onAppFocus(callback) {
      const h = () => callback()
      window.addEventListener('focus', h)
      return () => window.removeEventListener('focus', h)
    },
    async setWindowBackground() {},
    async openExternal(url) {
      window.open(url, '_blank', 'noopener,noreferrer')
    },
    appVersion: async () => 'web',
  }
  return platform
}
