/** The one way views reach the program; one implementation per build. */
export interface Platform {
  readonly kind: 'desktop' | 'web'
  /** Runs a command of the program by name and answers its result. */
  call<T = unknown>(command: string, args?: Record<string, unknown>): Promise<T>
  /** The program's version, where the build can ask for it. */
  version(): Promise<string | null>
}
