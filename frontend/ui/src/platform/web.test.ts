import { describe, expect, it } from 'vitest'
import { createWebPlatform } from './web'

describe('createWebPlatform', () => {
  it('posts a command to /api/<name> with the session cookie and answers its result', async () => {
    const seen: { url: string; init: RequestInit }[] = []
    const platform = createWebPlatform(async (url, init) => {
      seen.push({ url: String(url), init: init ?? {} })
      return new Response('{"status":"ready"}', { status: 200 })
    })
    await expect(platform.call('get_startup_state', { a: 1 })).resolves.toEqual({ status: 'ready' })
    expect(seen[0].url).toBe('/api/get_startup_state')
    expect(seen[0].init.method).toBe('POST')
    expect(seen[0].init.credentials).toBe('same-origin')
    expect(seen[0].init.body).toBe('{"a":1}')
  })

  it('rejects with the error body of a failed answer', async () => {
    const platform = createWebPlatform(async () => new Response('{"error":"unauthorized"}', { status: 401 }))
    await expect(platform.call('list_people')).rejects.toEqual({ error: 'unauthorized' })
    const broken = createWebPlatform(async () => new Response('gateway', { status: 502 }))
    await expect(broken.call('list_people')).rejects.toThrow('HTTP 502')
  })
})
