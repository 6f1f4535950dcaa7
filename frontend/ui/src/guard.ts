import type { NavigationGuardWithThis, RouteLocationNormalized, RouteLocationRaw } from 'vue-router'
import type { UpdateInfo } from './stores/updater'

/** What the boot guard needs of the stores and the program; the stores in the page, fakes in tests. */
export interface GuardDeps {
  checkForUpdate(): Promise<UpdateInfo | null>
  offerUpdate(info: UpdateInfo): void
  refreshStartup(): Promise<string>
  isSetUp(): boolean
  /** Set up, but without a desktop user yet: nobody could sign in on the lock screen. */
  needsFirstUser(): boolean
  /** The setup wizard of this window still has a step to show (it was reloaded on it). */
  wizardUnfinished(): boolean
  isSignedIn(): boolean
  refreshLocalUser(): Promise<void>
  isRemote(): boolean
  sleep(ms: number): Promise<void>
}

export const STARTUP_POLL_MS = 75

/**
 * An answer the page asked for before the guard ran, beside the others instead of after them:
 * handed out once, to the guard's first ask; every later ask goes to the program again.
 */
export class EarlyAnswer<T> {
  private promise: Promise<T> | null

  constructor(promise: Promise<T>) {
    this.promise = promise
    promise.catch(() => {}) // the one who takes it sees the failure
  }

  take(): Promise<T> | null {
    const p = this.promise
    this.promise = null
    return p
  }
}

/**
 * The desktop guard: a mandatory update first, then the first setup, then the lock screen. Its
 * flags live as long as the page: the update is asked once and the start-up state awaited once.
 */
export function createDesktopGuard(deps: GuardDeps): NavigationGuardWithThis<undefined> {
  let updateAsked = false
  let mandatory = false
  let startupAwaited = false

  return async (to: RouteLocationNormalized): Promise<true | RouteLocationRaw> => {
    if (!updateAsked) {
      updateAsked = true
      try {
        const info = await deps.checkForUpdate()
        if (info) {
          deps.offerUpdate(info)
          mandatory = info.mandatory === true
        }
      } catch {
        // no update known: go on
      }
    }
    if (mandatory) return to.name === 'outdated' ? true : { path: '/outdated' }
    if (to.name === 'outdated') return { path: '/' }
    if (deps.isRemote() && to.name === 'recover') return { path: '/lock' }

    if (!startupAwaited) {
      startupAwaited = true
      for (;;) {
        try {
          if ((await deps.refreshStartup()) !== 'loading') break
        } catch (e) {
          console.error('startup state check failed:', e)
        }
        await deps.sleep(STARTUP_POLL_MS)
      }
    }
    if (!deps.isSignedIn()) {
      try {
        await deps.refreshLocalUser()
      } catch {
        // nobody signed in
      }
    }
    if (!deps.isSetUp() || deps.needsFirstUser()) return to.name === 'setup' ? true : { path: '/setup' }
    if (!deps.isSignedIn()) {
      return to.name === 'lock' || to.name === 'recover' || to.name === 'setup' ? true : { path: '/lock' }
    }
    if (to.name === 'setup' && deps.wizardUnfinished()) return true
    if (to.name === 'lock' || to.name === 'setup') return { path: '/' }
    return true
  }
}

/** What the LAN build's guard needs of the web session; the store in the page, fakes in tests. */
export interface WebGuardDeps {
  checked(): boolean
  checkSession(): Promise<unknown>
  isSignedIn(): boolean
}

/**
 * The LAN build's guard: the server is asked about the session once per page, since signing in
 * and out set the store directly. Signed out, only the sign-in page opens; signed in, it does not.
 */
export function createWebGuard(deps: WebGuardDeps): NavigationGuardWithThis<undefined> {
  return async (to: RouteLocationNormalized): Promise<true | RouteLocationRaw> => {
    if (!deps.checked()) {
      try {
        await deps.checkSession()
      } catch {
        // unreachable: signed out
      }
    }
    if (!deps.isSignedIn()) return to.name === 'login' ? true : { path: '/login' }
    if (to.name === 'login') return { path: '/' }
    return true
  }
}
