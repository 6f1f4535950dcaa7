// @vitest-environment node
import { afterEach, describe, expect, it, vi } from 'vitest'
import { askEarly, EARLY_FRESH_MS, preloadFirstView } from './early'
import { createDesktopPlatform, type ShellBridge } from './platform/desktop'
import { resetFailureReportsForTest } from './platform/failures'

function recorder(answer: (command: string) => unknown = (c) => `${c} answer`) {
  const calls: [string, Record<string, unknown>][] = []
  const ipc: ShellBridge = {
    invoke: vi.fn(async (command: string, args: Record<string, unknown> = {}) => {
      calls.push([command, args])
      const a = answer(command)
      if (a instanceof Error) throw a.message
      return a
    }),
    listen: vi.fn(async () => () => {}),
  }
  return { ipc, calls }
}

const START = ['get_app_mode', 'check_for_update', 'get_startup_state', 'local_user_session']

afterEach(() => {
  vi.unstubAllGlobals()
  vi.useRealTimers()
  resetFailureReportsForTest()
})

describe('the early questions', () => {
  // 22:30 UTC is already the next day in the program's UTC+3.
  const now = Date.parse('2025-03-09T22:30:00Z')
  it.each([
    ['/', false, []],
    ['/people', true, [['list_individuals', {}]]],
    ['/plan?day=2025-02-14', false, [['get_tenant_config', {}], ['compute_comparison_for_date', { date: '2025-02-14' }]]],
    ['/plan', true, [['get_tenant_config', {}], ['compute_comparison_for_date', { date: '2025-03-10' }], ['list_individuals', {}]]],
    ['/plan/?day=', false, [['get_tenant_config', {}], ['compute_comparison_for_date', { date: '2025-03-10' }]]],
    ['/plan/kopyala?day=2025-02-14', false, []],
  ])('%s (people hint %s)', (hash, people, more) => {
    const { ipc, calls } = recorder()
    askEarly(ipc, hash, now, people)
    expect(calls).toEqual([...START.map((c) => [c, {}]), ...more])
  })

  it('go to the first call of the same command and arguments, once, and only while fresh', async () => {
    vi.useFakeTimers()
    const { ipc, calls } = recorder()
    vi.stubGlobal('window', { __quorelEarly: askEarly(ipc, '/plan?day=2025-02-14', 0, false) })
    const platform = createDesktopPlatform(() => ipc)
    expect(await platform.call('get_app_mode')).toBe('get_app_mode answer')
    expect(await platform.call('compute_comparison_for_date', { date: '2025-02-15' })).toBe('compute_comparison_for_date answer')
    expect(await platform.call('compute_comparison_for_date', { date: '2025-02-14' })).toBe('compute_comparison_for_date answer')
    expect(calls.length).toBe(START.length + 3) // the early six and the other day's
    expect(await platform.call('get_app_mode')).toBe('get_app_mode answer')
    expect(calls.at(-1)).toEqual(['get_app_mode', {}])
    // Stale: the program is asked again.
    vi.advanceTimersByTime(EARLY_FRESH_MS)
    await platform.call('get_tenant_config')
    expect(calls.at(-1)).toEqual(['get_tenant_config', {}])
  })

  it('are not taken by a client for what it asks its hub, and a failed one is reported', async () => {
    const { ipc, calls } = recorder((c) => (c === 'get_startup_state' ? new Error('database_locked') : `${c} answer`))
    vi.stubGlobal('window', { __quorelEarly: askEarly(ipc, '/', 0, true) })
    const platform = createDesktopPlatform(() => ipc)
    platform.remote = true
    await platform.call('list_individuals')
    expect(calls.at(-1)).toEqual(['client_api_call', { command: 'list_individuals', args: {} }])
    await expect(platform.call('get_startup_state')).rejects.toBe('database_locked')
    await vi.waitFor(() => expect(calls.at(-1)?.[0]).toBe('report_command_failure'))
    expect(calls.filter(([c]) => c === 'get_startup_state').length).toBe(1)
  })
})

describe("fetching the first view's code ahead", () => {
  const files = ['assets/PlanView-a.js', 'assets/shared-b.js', 'assets/shared-c.css']
  function page() {
    const links: Record<string, string>[] = []
    const doc = {
      createElement: () => ({}) as HTMLLinkElement,
      head: { appendChild: (l: HTMLLinkElement) => links.push({ ...l } as unknown as Record<string, string>) },
    }
    return { doc, links }
  }

  it.each([
    ['/plan?day=2025-02-14', true],
    ['/plan/', true],
    ['/plan/kopyala', false],
    ['/people', false],
    ['', false],
  ])('%s: %s', (hash, fetched) => {
    const { doc, links } = page()
    preloadFirstView(doc, hash, files)
    expect(links.map((l) => l.href)).toEqual(fetched ? files : [])
  })

  it('fetch scripts as modules and style sheets as styles, as the bundle asks for them', () => {
    const { doc, links } = page()
    preloadFirstView(doc, '/plan', files)
    expect(links).toEqual([
      { rel: 'modulepreload', crossOrigin: '', href: files[0] },
      { rel: 'modulepreload', crossOrigin: '', href: files[1] },
      { rel: 'preload', as: 'style', crossOrigin: '', href: files[2] },
    ])
  })
})
