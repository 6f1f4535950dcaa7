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
