/** What an event handler receives: the event's payload as the program sent it. */
export interface EventMessage<T = unknown> {
  payload: T
}

export type EventHandler<T = unknown> = (message: EventMessage<T>) => void
export type Unsubscribe = () => void
/** Whether the program's events reach the page: 'open' when their connection opens, 'lost' when it ends unasked. */
export type EventLinkHandler = (state: 'open' | 'lost') => void

export interface NotifyOptions {
  title: string
  body?: string
  onlyWhenHidden?: boolean
}

/** The one way views reach the program; one implementation per build. */
export interface Platform {
  readonly kind: 'desktop' | 'web'
  /** True when commands are answered by another copy: the LAN build, or a desktop in client mode. */
  remote: boolean
  /** Runs a command of the program by name (camelCase argument keys) and answers its result. */
  call<T = unknown>(command: string, args?: Record<string, unknown>): Promise<T>
  /** Follows an event of the program; resolves with the function that stops following it. */
  subscribe<T = unknown>(event: string, handler: EventHandler<T>): Promise<Unsubscribe>
  /**
   * Follows the connection the events come over, where the page can lose it (a browser); the
   * desktop window's shell never loses it and never calls back.
   */
  watchEventLink(handler: EventLinkHandler): Unsubscribe
  /**
   * Whether the page may hold the events' connection. A browser may only while it is signed in:
   * the program refuses the connection without a session, and every refused try is an error in
   * the page. Events followed meanwhile come once it may. The desktop window's shell is always
   * connected and ignores it.
   */
  allowEvents(allowed: boolean): void
  /** Each export resolves false when the user cancelled the save dialog, true once written. */
  exportActivitiesXlsx(filter: unknown): Promise<boolean>
  exportBkdsReportXlsx(report: unknown): Promise<boolean>
  exportSessionReportXlsx(startDate: string, endDate: string): Promise<boolean>
  notify(options: NotifyOptions): Promise<void>
  isNotificationPermissionGranted(): Promise<boolean>
  requestNotificationPermission(): Promise<boolean>
  /** Calls back whenever the window gets the focus; answers the function that stops it. */
  onAppFocus(callback: () => void): Unsubscribe
  setWindowBackground(theme: 'dark' | 'light'): Promise<void>
  openExternal(url: string): Promise<void>
  appVersion(): Promise<string>
}
