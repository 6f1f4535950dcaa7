import type { EventHandler } from './types'

/** Runs a handler so that a throwing one is logged and cannot starve the others. */
export function deliver<T>(handler: EventHandler<T>, payload: unknown): void {
  try {
    handler({ payload: payload as T })
  } catch (e) {
    console.error('event handler failed:', e)
  }
}
