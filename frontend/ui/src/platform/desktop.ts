import { deliver } from './deliver'
import { earlyHold, takeEarly } from './early'
import { todayYmd } from '../utils/day'
import { buildFailureReport, routeBody } from './failures'
import type { EventHandler, EventLinkHandler, NotifyOptions, Platform, Unsubscribe } from './types'

/** The shell's command and event bridge as the main window's page sees it. */
export interface ShellBridge {
  invoke(command: string, args?: Record<string, unknown>): Promise<unknown>
  listen(event: string, handler: (payload: unknown) => void): Promise<() => void>
  /** A browser's bridge only: its events socket opened or was lost. */
  watchLink?(handler: EventLinkHandler): () => void
  /**
   * Whether this copy checks for updates at all: `false` when no update feed is configured, so
   * that the page asks no check the program can only refuse. Unsaid: checked as before.
   */
  readonly updateFeed?: boolean
}

/** Commands always run on this computer, also when the copy is a client of a hub. */
export const CLIENT_MODE_LOCAL_COMMANDS: ReadonlySet<string> = new Set([
  'mebbis_start_scrape',
  'mebbis_cancel_scrape',
  'wecos_start_login',
  'wecos_cancel_login',
  'bkds_client_login',
  'bkds_cancel_login',
  'local_user_login',
  'local_user_logout',
  'local_user_session',
  'get_startup_state',
  'get_app_mode',
  'is_setup_complete',
  'check_for_update',
  'download_and_install_update',
  'restart_app',
  'open_external_url',
  'is_main_window_active',
  'log_window_debug_event',
  'report_command_failure',
])

/** Commands a client copy refuses outright: they make sense only on the hub's own computer. */
export const CLIENT_MODE_REFUSED_COMMANDS: ReadonlySet<string> = new Set([
  'login',
  'logout',
  'recovery_install_code',
  'recovery_verify_code',
  'recovery_reset_password',
  'get_stored_credentials_password',
  'suggest_ip_range',
  'scan_ip_range_for_zuv',
])

export const NOT_IN_CLIENT_MODE = 'not_available_in_client_mode'

export function isClientModeLocal(command: string): boolean {
  return CLIENT_MODE_LOCAL_COMMANDS.has(command) || command.startsWith('client_')
}

/** The shell bridge of this window; it is installed before any script of the page runs. */
export function windowBridge(): ShellBridge {
  const ipc = window.__QUOREL_IPC__
  if (!ipc) throw new Error('desktop command bridge unavailable')
  return ipc
}

const EXCEL_FILTERS = [{ name: 'Excel', extensions: ['xlsx'] }]

/** The main window: commands and shell commands go through the shell's command bridge. */
export function createDesktopPlatform(bridge: () => ShellBridge = windowBridge): Platform {
  const report = (command: string, error: unknown) => {
    const r = buildFailureReport(command, error)
    if (!r) return
    const send = () => {
      try {
        bridge()
          .invoke('report_command_failure', { ...r })
          .catch(() => {})
      } catch {
        // no bridge: nothing to report to
      }
    }
    // A report can wait for the first view's first frame, as other commands do.
    const hold = earlyHold('report_command_failure')
    if (hold) void hold.then(send)
    else send()
  }

  const notificationsPermitted = async (): Promise<boolean> => {
    try {
      const own = typeof Notification === 'undefined' ? 'default' : Notification.permission
      if (own !== 'default') return own === 'granted'
      return (await bridge().invoke('plugin:notification|is_permission_granted', {})) === true
    } catch {
      return false
    }
  }

  const exportTo = async (defaultPath: string, local: [string, Record<string, unknown>], remote: [string, Record<string, unknown>]) => {
    const dest = await bridge().invoke('plugin:dialog|save', { defaultPath, filters: EXCEL_FILTERS })
    if (dest === null || dest === undefined || dest === '') return false
    const destPath = String(dest)
    if (platform.remote) {
      await bridge().invoke('client_export', { command: remote[0], args: remote[1], destPath })
    } else {
      await bridge().invoke(local[0], { ...local[1], destPath })
    }
    return true
  }

  const platform: Platform = {
    kind: 'desktop',
    remote: false,

    async call<T>(command: string, args?: Record<string, unknown>): Promise<T> {
      try {
        if (!platform.remote || isClientModeLocal(command)) {
          const early = takeEarly(command, args)
          if (early) return (await early) as T
          const hold = earlyHold(command)
          if (hold) await hold
          return (await bridge().invoke(command, args ?? {})) as T
        }
        if (CLIENT_MODE_REFUSED_COMMANDS.has(command)) throw NOT_IN_CLIENT_MODE
        const result = await bridge().invoke('client_api_call', { command, args: routeBody(command, args) })
        return (result === null ? undefined : result) as T
      } catch (error) {
        report(command, error)
        throw error
      }
    },

    async subscribe<T>(event: string, handler: EventHandler<T>): Promise<Unsubscribe> {
      return bridge().listen(event, (payload) => deliver(handler, payload))
    },

    watchEventLink(handler) {
      try {
        const b = bridge()
        if (typeof b.watchLink === 'function') return b.watchLink(handler)
      } catch {
        // no bridge: no events to lose
      }
      return () => {}
    },

    allowEvents() {},

    exportActivitiesXlsx: (filter) =>
      exportTo(`quorel-${todayYmd()}.xlsx`, ['export_xlsx', { filter }], ['export_xlsx', { filter }]),
    exportBkdsReportXlsx: (report) =>
      exportTo(`bkds-fark-${todayYmd()}.xlsx`, ['bkds_export_report', { report }], ['bkds_export_report', { report }]),
    exportSessionReportXlsx: (startDate, endDate) =>
      exportTo(
        `seans-raporu_${startDate}_${endDate}.xlsx`,
        ['export_session_report_xlsx', { startDate, endDate }],
        ['export_session_report_xlsx', { start_date: startDate, end_date: endDate }],
      ),

    async notify({ title, body, onlyWhenHidden }: NotifyOptions) {
      if (onlyWhenHidden) {
        try {
          if ((await bridge().invoke('is_main_window_active', {})) === true) return
        } catch {
          return
        }
      }
      if (!(await notificationsPermitted())) return
      try {
        await bridge().invoke('plugin:notification|notify', { title, body })
      } catch (e) {
        console.error('sendNotification failed:', e)
      }
    },
    isNotificationPermissionGranted: notificationsPermitted,
    async requestNotificationPermission() {
      if (await notificationsPermitted()) return true
      try {
        const answer = await bridge().invoke('plugin:notification|request_permission', {})
        return answer === 'granted'
      } catch {
        return false
      }
    },

    onAppFocus(callback) {
      let stop: (() => void) | null = null
      let removed = false
      try {
        bridge()
          .listen('window-focus', () => callback())
          .then((s) => (removed ? s() : (stop = s)))
          .catch(() => {})
      } catch {
        // no bridge: no focus events
      }
      return () => {
        removed = true
        stop?.()
      }
    },

    async setWindowBackground(theme) {
      const value = theme === 'dark' ? [15, 23, 42, 255] : [250, 251, 252, 255]
      try {
        // The page covers the window's own colour: it can wait for the first view's first frame.
        await earlyHold('plugin:window|set_background_color')
        await bridge().invoke('plugin:window|set_background_color', { value })
      } catch {
        // the window keeps its colour
      }
    },

    async openExternal(url) {
      await platform.call('open_external_url', { url })
    },

    appVersion: async () => String(await bridge().invoke('plugin:app|version', {})),
  }
  return platform
}
