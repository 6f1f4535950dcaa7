// The desktop platform's side of the page's early questions (see ../early.ts).
import type { EarlyAsks } from '../early'

/**
 * The early answer to `command` with `args`, handed out once; null when none was asked (or it
 * went stale), and the caller asks the program itself.
 */
export function takeEarly(
  command: string,
  args: Record<string, unknown> | undefined,
  early: EarlyAsks | undefined = typeof window === 'undefined' ? undefined : window.__quorelEarly,
): Promise<unknown> | null {
  if (!early) return null
  const key = `${command} ${JSON.stringify(args ?? {})}`
  const answer = early.asks.get(key)
  if (!answer) return null
  early.asks.delete(key)
  return answer
}

/** How long a command waits at most for the first view's first frame (see `earlyHold`). */
export const EARLY_HOLD_MS = 1000

/**
 * Until the first view has drawn its day: a promise that settles once it has, or after
 * EARLY_HOLD_MS at most, for `command` when it has no early answer to wait on before it is sent
 * (so that it queues neither in the browser nor in the program before what the first frame needs,
 * nor takes the page's thread from it). Null when there is nothing to wait for, and for the
 * commands the early script asked itself (the start's and the first frame's questions).
 */
export function earlyHold(
  command: string,
  early: EarlyAsks | undefined = typeof window === 'undefined' ? undefined : window.__quorelEarly,
): Promise<void> | null {
  if (!early?.holding || !early.first || early.own.has(command)) return null
  const first = early.first
  return new Promise<void>((resolve) => {
    const timer = setTimeout(resolve, EARLY_HOLD_MS)
    void first.then(() => {
      clearTimeout(timer)
      resolve()
    })
  })
}

/** Ends the hold of `earlyHold`: the first view has drawn its day, or another view opened. */
export function releaseEarlyHold(early: EarlyAsks | undefined = typeof window === 'undefined' ? undefined : window.__quorelEarly): void {
  early?.release()
}
