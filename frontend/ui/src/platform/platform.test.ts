// @vitest-environment node
import { beforeEach, describe, expect, it, vi } from 'vitest'
import { createDesktopPlatform, NOT_IN_CLIENT_MODE, type ShellBridge } from './desktop'
import { buildFailureReport, describeCommandError, resetFailureReportsForTest, routeBody, toSnakeKeys } from './failures'
import { createWebPlatform } from './web'

function recordingBridge(answer: (command: string, args: Record<string, unknown>) => unknown = () => null) {
  const calls: [string, Record<string, unknown>][] = []
  const bridge: ShellBridge = {
    invoke: vi.fn(async (command: string, args: Record<string, unknown> = {}) => {
      calls.push([command, args])
      const a = answer(command, args)
      if (a instanceof Error) throw a.message
      return a
    }),
    listen: vi.fn(async () => () => {}),
  }
  return { bridge, calls }
}

beforeEach(() => resetFailureReportsForTest())

describe('desktop call in client mode', () => {
  it.each([
    ['get_startup_state', undefined, ['get_startup_state', {}]],
    ['local_user_login', { username: 'a' }, ['local_user_login', { username: 'a' }]],
    ['client_info', undefined, ['client_info', {}]],
    ['client_anything_new', { hubUrl: 'x' }, ['client_anything_new', { hubUrl: 'x' }]],
    ['get_daily_counts', { startOfDay: '2025-01-01T00:00:00' }, ['client_api_call', { command: 'get_daily_counts', args: { start_of_day: '2025-01-01T00:00:00' } }]],
    ['list_individuals', undefined, ['client_api_call', { command: 'list_individuals', args: {} }]],
  ] as const)('%s goes where it belongs', async (command, args, expected) => {
    const { bridge, calls } = recordingBridge()
    const p = createDesktopPlatform(() => bridge)
    p.remote = true
    await p.call(command, args as Record<string, unknown> | undefined)
    expect(calls).toEqual([expected])
  })

  it('standalone, every command runs on this computer with its camelCase keys', async () => {
    const { bridge, calls } = recordingBridge()
    const p = createDesktopPlatform(() => bridge)
    await p.call('get_daily_counts', { startOfDay: 'd' })
    await p.call('logout')
    expect(calls).toEqual([
      ['get_daily_counts', { startOfDay: 'd' }],
      ['logout', {}],
    ])
  })

  it('refuses the hub-only commands without a call and reports the refusal once', async () => {
    const { bridge, calls } = recordingBridge()
    const p = createDesktopPlatform(() => bridge)
    p.remote = true
    for (const c of ['logout', 'logout', 'get_stored_credentials_password']) {
      await expect(p.call(c)).rejects.toBe(NOT_IN_CLIENT_MODE)
    }
    expect(calls).toEqual([
      ['report_command_failure', { command: 'logout', kind: 'error', detail: NOT_IN_CLIENT_MODE }],
      ['report_command_failure', { command: 'get_stored_credentials_password', kind: 'error', detail: NOT_IN_CLIENT_MODE }],
    ])
  })

  it('passes a null hub answer on as no result and other answers unchanged', async () => {
    const { bridge } = recordingBridge((c, a) => (c === 'client_api_call' && (a.command as string) === 'x' ? null : { ok: 1 }))
    const p = createDesktopPlatform(() => bridge)
    p.remote = true
    expect(await p.call('x')).toBeUndefined()
    expect(await p.call('y')).toEqual({ ok: 1 })
  })

  it('rejects with the error value unchanged, objects included', async () => {
    const err = { kind: 'person_not_found', message: 'yok' }
    const bridge: ShellBridge = {
      invoke: async (c) => {
        if (c === 'report_command_failure') return null
        throw err
      },
      listen: async () => () => {},
    }
    const p = createDesktopPlatform(() => bridge)
    await expect(p.call('get_person')).rejects.toBe(err)
  })
})

describe('desktop events link', () => {
  it("follows a browser bridge's link and is silent over the window's shell or without a bridge", () => {
    const seen: string[] = []
    const { bridge } = recordingBridge()
    let tell: ((state: 'open' | 'lost') => void) | null = null
    const browserBridge: ShellBridge = { ...bridge, watchLink: (h) => ((tell = h), () => (tell = null)) }
    const stop = createDesktopPlatform(() => browserBridge).watchEventLink((s) => seen.push(s))
    tell!('lost')
    tell!('open')
    stop()
    expect(tell).toBeNull()
    expect(seen).toEqual(['lost', 'open'])
    expect(typeof createDesktopPlatform(() => bridge).watchEventLink(() => {})).toBe('function')
    const none = () => {
      throw new Error('desktop command bridge unavailable')
    }
    expect(() => createDesktopPlatform(none).watchEventLink(() => {})()).not.toThrow()
  })
})

describe('toSnakeKeys', () => {
  it.each([
    [{ startOfDay: 1 }, { start_of_day: 1 }],
    [{ personAUuid: 'a', evidenceFingerprint: 'f' }, { person_a_uuid: 'a', evidence_fingerprint: 'f' }],
    [{ args: { serverUrl: 'u' } }, { args: { serverUrl: 'u' } }],
    [{ plain: true }, { plain: true }],
    [undefined, {}],
  ])('%j becomes %j', (input, output) => {
    expect(toSnakeKeys(input as Record<string, unknown> | undefined)).toEqual(output)
  })
})

describe('routeBody', () => {
  it.each([
    // the notification route takes the preferences record itself
    ['set_notification_prefs', { prefs: { mode: 'off' } }, { mode: 'off' }],
    ['set_notification_prefs', { prefs: null }, { prefs: null }],
    ['set_keep_awake', { enabled: true }, { enabled: true }],
    ['compute_session_report', { startDate: 'a', endDate: 'b' }, { start_date: 'a', end_date: 'b' }],
  ])('%s %j posts %j', (command, args, body) => {
    expect(routeBody(command, args as Record<string, unknown>)).toEqual(body)
  })
})

describe('failure reports', () => {
  it.each([
    ['a string', 'boom', { kind: 'error', detail: 'boom' }],
    ['an object with kind and message', { kind: 'conflicts', message: 'çakışma' }, { kind: 'conflicts', detail: 'çakışma' }],
    ['an object without message', { kind: 'conflicts', issues: [1] }, { kind: 'conflicts', detail: '{"kind":"conflicts","issues":[1]}' }],
    ['an object with an empty message', { message: '' }, { kind: 'error', detail: '{"message":""}' }],
    ['a number', 42, { kind: 'error', detail: '42' }],
  ])('describes %s', (_, error, described) => {
    expect(describeCommandError(error)).toEqual(described)
  })

  it('reports each failure once, never network or session losses, and stops at 100 keys', () => {
    expect(buildFailureReport('a', 'x')).toEqual({ command: 'a', kind: 'error', detail: 'x' })
    expect(buildFailureReport('a', 'x')).toBeNull()
    expect(buildFailureReport('b', 'x')).not.toBeNull()
    expect(buildFailureReport('a', new Error('network_error'))).toBeNull()
    expect(buildFailureReport('a', { kind: 'unauthorized' })).toBeNull()
    expect(buildFailureReport('report_command_failure', 'x')).toBeNull()
    for (let i = 0; i < 98; i++) expect(buildFailureReport('c', `e${i}`)).not.toBeNull()
    expect(buildFailureReport('c', 'the 101st')).toBeNull()
  })
})

describe('desktop exports', () => {
  it('a cancelled save dialog runs no export command', async () => {
    const { bridge, calls } = recordingBridge(() => null)
    const p = createDesktopPlatform(() => bridge)
    expect(await p.exportActivitiesXlsx({ day: 'd' })).toBe(false)
    expect(calls.map((c) => c[0])).toEqual(['plugin:dialog|save'])
    expect(calls[0][1]).toMatchObject({ filters: [{ name: 'Excel', extensions: ['xlsx'] }] })
    expect(String(calls[0][1].defaultPath)).toMatch(/^quorel-\d{4}-\d{2}-\d{2}\.xlsx$/)
  })

  it('writes through the export command, or through the hub in client mode', async () => {
    const { bridge, calls } = recordingBridge((c) => (c === 'plugin:dialog|save' ? '/tmp/r.xlsx' : null))
    const p = createDesktopPlatform(() => bridge)
    expect(await p.exportSessionReportXlsx('2025-01-01', '2025-01-31')).toBe(true)
    p.remote = true
    await p.exportSessionReportXlsx('2025-01-01', '2025-01-31')
    expect(calls[0][1].defaultPath).toBe('seans-raporu_2025-01-01_2025-01-31.xlsx')
    expect(calls[1]).toEqual(['export_session_report_xlsx', { startDate: '2025-01-01', endDate: '2025-01-31', destPath: '/tmp/r.xlsx' }])
    expect(calls[3]).toEqual([
      'client_export',
      { command: 'export_session_report_xlsx', args: { start_date: '2025-01-01', end_date: '2025-01-31' }, destPath: '/tmp/r.xlsx' },
    ])
  })
})

describe('web call', () => {
  function webWith(status: number, body: string | null, path = '/plan') {
    const posts: [string, unknown][] = []
    const location = { pathname: path, protocol: 'http:', host: 'h', assign: vi.fn() }
    const p = createWebPlatform({
      location,
      fetch: (async (url: string, init: RequestInit) => {
        posts.push([url, JSON.parse(String(init.body))])
        if (url === '/api/report_command_failure') return new Response('{"ok":true}')
        if (body === null) throw new TypeError('Failed to fetch')
        return new Response(body, { status })
      }) as typeof fetch,
    })
    return { p, posts, location }
  }
  const errorOf = async (promise: Promise<unknown>) => promise.then(() => null, (e: unknown) => e as Record<string, unknown>)

  it.each([
    ['a kind body', 400, '{"kind":"person_not_found"}', { message: 'person_not_found', kind: 'person_not_found' }],
    ['a kind body with members', 409, '{"kind":"conflicts","issues":[1],"message":"m"}', { message: 'm', kind: 'conflicts', issues: [1] }],
    ['an error body', 409, '{"error":"busy"}', { message: 'busy' }],
    ['an empty failure', 500, '', { message: 'http_500' }],
    ['a failure that is not JSON', 502, '<html>', { message: 'http_502' }],
    ['an unreadable success', 200, 'not json', { message: 'bad_response' }],
    ['no answer at all', 0, null, { message: 'network_error' }],
  ])('normalises %s', async (_, status, body, expected) => {
    const { p } = webWith(status, body)
    const e = await errorOf(p.call('get_person', { personUuid: 'u' }))
    expect(e).toBeInstanceOf(Error)
    expect(e).toMatchObject(expected)
  })

  it('posts snake_case JSON and answers the result, an empty body as no result', async () => {
    const { p, posts } = webWith(200, '{"a":1}')
    expect(await p.call('get_daily_counts', { startOfDay: 'd' })).toEqual({ a: 1 })
    expect(posts).toEqual([['/api/get_daily_counts', { start_of_day: 'd' }]])
    expect(await webWith(200, '').p.call('x')).toBeUndefined()
  })

  it('a 401 sends the page to /login, except for the sign-in itself and on /login', async () => {
    const a = webWith(401, '{"error":"unauthorized"}')
    expect(await errorOf(a.p.call('list_screens'))).toMatchObject({ message: 'unauthorized' })
    expect(a.location.assign).toHaveBeenCalledWith('/login')
    const b = webWith(401, '{"error":"invalid_credentials"}')
    expect(await errorOf(b.p.call('login'))).toMatchObject({ message: 'invalid_credentials' })
    expect(b.location.assign).not.toHaveBeenCalled()
    const c = webWith(401, '', '/login')
    await errorOf(c.p.call('list_screens'))
    expect(c.location.assign).not.toHaveBeenCalled()
  })

  it('reports a failure once and never a network failure', async () => {
    const a = webWith(409, '{"error":"busy"}')
    await errorOf(a.p.call('save_x'))
    await errorOf(a.p.call('save_x'))
    expect(a.posts.filter(([u]) => u === '/api/report_command_failure')).toEqual([
      ['/api/report_command_failure', { command: 'save_x', kind: 'error', detail: 'busy' }],
    ])
    const b = webWith(0, null)
    await errorOf(b.p.call('save_x'))
    expect(b.posts.filter(([u]) => u === '/api/report_command_failure')).toEqual([])
  })

  it('downloads an export under its Content-Disposition name, else the default', async () => {
    const saved: string[] = []
    const respond = (headers: Record<string, string>, status = 200) =>
      createWebPlatform({
        location: { pathname: '/', protocol: 'http:', host: 'h', assign: vi.fn() },
        fetch: (async () => new Response('xlsx', { status, headers })) as typeof fetch,
        download: (_b, name) => saved.push(name),
      })
    await respond({ 'Content-Disposition': 'attachment; filename="aktiviteler-2025.xlsx"' }).exportActivitiesXlsx({})
    await respond({}).exportBkdsReportXlsx({})
    await expect(respond({}, 500).exportActivitiesXlsx({})).rejects.toMatchObject({ message: 'export_failed_500' })
    expect(saved).toEqual(['aktiviteler-2025.xlsx', 'bkds-fark-raporu.xlsx'])
  })
})
