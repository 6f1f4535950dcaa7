// The desktop page's first questions, asked by a small script inlined at the top of index.html
// while the main bundle is still being fetched and parsed: the plan day of a window that opens on
// the plan view, the start's four questions, and the people list when the window was last
// signed in. The desktop platform hands each answer to the first call of
// the same command and arguments (platform/early.ts); every later call asks the program again.
//
// This file is inlined as it is (its exports made plain declarations): it must not import anything.

/** What the inline script leaves on the window. */
export interface EarlyAsks {
  /** The answers by `command + " " + JSON of the arguments`, each until taken or stale. */
  asks: Map<string, Promise<unknown>>
  /**
   * While the first view (the plan view, or the people view) has not drawn its day or its rows:
   * settles once it has (`release`), or once its lessons or its list failed. The page's other
   * commands wait for it (platform/early.ts), so that they share neither the browser's
   * connections, nor the program, nor the page's own thread with what the first frame needs.
   */
  first: Promise<void> | null
  /** True until `first` has settled. */
  holding: boolean
  /** The commands asked here: asked again, they are the start's or the first frame's own and never wait. */
  own: Set<string>
  /** Ends the hold: the first view has drawn its day or its rows, or another view opened. */
  release(): void
}

declare global {
  interface Window {
    __quorelEarly?: EarlyAsks
  }
}

/** How long an answer asked at the start counts as the first caller's own. */
export const EARLY_FRESH_MS = 10000

interface Invoker {
  invoke(command: string, args?: Record<string, unknown>): Promise<unknown>
  /** False: this copy has no update feed, and the program would only refuse a check. */
  readonly updateFeed?: boolean
}

/**
 * Sends the window's first questions through `ipc` for a page opened at `hash` (its address
 * after "#") at `now`, the people list too when `people`; answers what the page takes them from.
 */
export function askEarly(ipc: Invoker, hash: string, now: number, people: boolean): EarlyAsks {
  const asks = new Map<string, Promise<unknown>>()
  const put = (command: string, args: Record<string, unknown>, answer: Promise<unknown>) => {
    const key = `${command} ${JSON.stringify(args)}`
    answer.catch(() => {}) // the taker sees the failure
    asks.set(key, answer)
    // Not taken in time: stale, and not kept for the page's life.
    setTimeout(() => asks.get(key) === answer && asks.delete(key), EARLY_FRESH_MS)
  }
  const ask = (command: string, args: Record<string, unknown> = {}) => {
    const answer = ipc.invoke(command, args)
    put(command, args, answer)
    early.own.add(command)
    return answer
  }
  let release = () => {}
  const early: EarlyAsks = { asks, first: null, holding: false, own: new Set(), release: () => release() }

  // The plan day's lessons first, the longest answer and the one the view draws: it takes the
  // first of the browser's six connections to the program and starts first there. The people
  // list next (below), the second longest, then the start's four questions, which the boot's
  // guard waits for before any view mounts, then what else the first frame needs. A window
  // opening on the people view asks its list first, alone ahead of the start's questions.
  const q = hash.indexOf('?')
  const path = pathOf(hash)
  const plan = path === '/plan'
  const peopleFirst = people && path === '/people'
  const hold = () => {
    early.holding = true
    early.first = new Promise<void>((settle) => {
      release = () => {
        early.holding = false
        settle()
      }
    })
  }
  let lessons: Promise<unknown> | null = null
  if (plan) {
    let day = new URLSearchParams(q < 0 ? '' : hash.slice(q + 1)).get('day') ?? ''
    if (day === '') {
      // Today as the program counts days: UTC+3.
      const d = new Date(now + 3 * 3600e3)
      const two = (n: number) => String(n).padStart(2, '0')
      day = `${d.getUTCFullYear()}-${two(d.getUTCMonth() + 1)}-${two(d.getUTCDate())}`
    }
    lessons = ask('compute_comparison_for_date', { date: day })
    hold()
    // No lessons: nothing to draw, nothing to wait for.
    lessons.catch(() => early.release())
    // The view's columns come from the people list: asked here or not (a window without the
    // hint below asks it once a user is known), it never waits for the first frame.
    early.own.add('list_individuals')
  }
  if (peopleFirst) {
    // The view's other questions (merge candidates, services) and the page's wait for its rows.
    hold()
    ask('list_individuals').catch(() => early.release())
  }

  // The people list, which nearly every view shows names from, when this window's last page
  // had a signed-in user of its own (a hint the page keeps; see EARLY_PEOPLE_KEY): a window that
  // turns out locked, or a client of a hub, does not take it and it is dropped. The plan view
  // needs it for its columns, so it goes beside the lessons rather than after them.
  if (people && lessons) ask('list_individuals')
  ask('get_app_mode')
  if (ipc.updateFeed !== false) ask('check_for_update')
  ask('get_startup_state')
  ask('local_user_session')
  if (lessons) {
    ask('get_tenant_config')
    // The column switches, which the first frame shows applied.
    ask('get_plan_filter_prefs')
  }

  if (people && !lessons && !peopleFirst) ask('list_individuals')
  return early
}

/** The local storage key of the hint that this window's last page had a signed-in user of its own. */
export const EARLY_PEOPLE_KEY = 'quorel.earlyPeople'

/** The route's path in a hash address (after "#"): no query, no trailing "/". */
export function pathOf(hash: string): string {
  const q = hash.indexOf('?')
  return (q < 0 ? hash : hash.slice(0, q)).replace(/\/+$/, '') || '/'
}

/** Where the page can add the links that fetch files ahead. */
interface LinkHost {
  createElement(tag: 'link'): HTMLLinkElement
  head: { appendChild(node: HTMLLinkElement): unknown }
}

/**
 * Starts fetching the code of the view the page opens on (`files[path]`, named by the build: its
 * scripts and style sheets beyond the main bundle's), so that it arrives beside the main bundle
 * instead of being asked for only once that has run; the view's own import then finds it
 * fetched. Other addresses fetch nothing ahead.
 */
export function preloadFirstView(doc: LinkHost, hash: string, files: Readonly<Record<string, readonly string[]>>): void {
  const path = pathOf(hash)
  if (!Object.prototype.hasOwnProperty.call(files, path)) return
  for (const href of files[path]!) {
    const link = doc.createElement('link')
    const css = href.endsWith('.css')
    link.rel = css ? 'preload' : 'modulepreload'
    if (css) link.as = 'style'
    // As the bundle's own module scripts are fetched, so that the fetch is reused.
    link.crossOrigin = ''
    link.href = href
    doc.head.appendChild(link)
  }
}
