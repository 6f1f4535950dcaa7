import type { Platform } from './types'

/** A browser on the LAN: a command is a POST to /api/<name> with the session cookie. */
export function createWebPlatform(fetchImpl: typeof fetch = (...a) => fetch(...a)): Platform {
  return {
    kind: 'web',
    async call<T>(command: string, args: Record<string, unknown> = {}) {
      const res = await fetchImpl(`/api/${command}`, {
        method: 'POST',
        credentials: 'same-origin',
        headers: { 'content-type': 'application/json' },
        body: JSON.stringify(args),
      })
      const body = await res.json().catch(() => null)
      if (!res.ok) throw body ?? new Error(`HTTP ${res.status}`)
      return body as T
    },
    version: async () => null,
  }
}
