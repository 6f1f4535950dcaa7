// @vitest-environment node
import { afterEach, describe, expect, it, vi } from 'vitest'
import { askEarly, EARLY_FRESH_MS, preloadFirstView } from './early'
import { createDesktopPlatform, type ShellBridge } from './platform/desktop'
import { releaseEarlyHold } from './platform/early'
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
  const lessons = (date: string) => [['compute_comparison_for_date', { date }]]
  const frame = [['get_tenant_config', {}], ['get_plan_filter_prefs', {}]]
  const people = [['list_individuals', {}]]
  it.each([
    ['/', false, [], []],
    ['/people', true, people, []],
    ['/people', false, [], []],
    ['/plan?day=2025-02-14', false, lessons('2025-02-14'), frame],
    ['/plan', true, [...lessons('2025-03-10'), ...people], frame],
    ['/plan/?day=', false, lessons('2025-03-10'), frame],
    ['/plan/kopyala?day=2025-02-14', false, [], []],
  ])("%s (people hint %s): the plan day and its people, or the people view's list, first, then the start", (hash, hint, before, after) => {
    const { ipc, calls } = recorder()
    askEarly(ipc, hash, now, hint)
    expect(calls).toEqual([...before, ...START.map((c) => [c, {}]), ...after])
  })

  it.each([
    [false, START.filter((c) => c !== 'check_for_update')],
    [true, START],
    [undefined, START],
  ])('a bridge saying updateFeed %s asks the update check only when it is not false', (updateFeed, start) => {
    const { ipc, calls } = recorder()
    askEarly({ ...ipc, updateFeed }, '/', now, false)
    expect(calls.map(([c]) => c)).toEqual(start)
  })

  it("hold the page's other commands until the plan day is drawn, or a second at most", async () => {
    vi.useFakeTimers()
    let answer: (rows: unknown) => void = () => {}
    const { ipc, calls } = recorder()
    const invoke = ipc.invoke
    ipc.invoke = vi.fn((command: string, args?: Record<string, unknown>) =>
      command === 'compute_comparison_for_date' ? new Promise((r) => (answer = r)) : invoke(command, args),
    )
    const early = askEarly(ipc, '/plan?day=2025-02-14', 0, false)
    vi.stubGlobal('window', { __quorelEarly: early })
    const platform = createDesktopPlatform(() => ipc)
    // The early ones are taken at once, and asked again they do not wait (the guard asks the
    // start-up state again while the program starts); another command waits for the drawing.
    expect(await platform.call('get_startup_state')).toBe('get_startup_state answer')
    expect(await platform.call('get_startup_state')).toBe('get_startup_state answer')
    // Nor does the people list, which the view's columns need, when the page did not ask it.
    expect(await platform.call('list_individuals')).toBe('list_individuals answer')
    const later = platform.call('get_daily_counts', { startOfDay: 'x' })
    answer([])
    await vi.advanceTimersByTimeAsync(500)
    expect(calls.some(([c]) => c === 'get_daily_counts')).toBe(false)
    releaseEarlyHold(early)
    expect(await later).toBe('get_daily_counts answer')
    // Once drawn, nothing waits.
    await platform.call('get_auto_sync_jobs')
    expect(calls.at(-1)).toEqual(['get_auto_sync_jobs', {}])

    // Lessons that failed leave nothing to draw: nothing waits.
    ipc.invoke = vi.fn((command: string, args?: Record<string, unknown>) =>
      command === 'compute_comparison_for_date' ? Promise.reject('database_locked') : invoke(command, args),
    )
    vi.stubGlobal('window', { __quorelEarly: askEarly(ipc, '/plan?day=2025-02-16', 0, false) })
    await vi.advanceTimersByTimeAsync(0)
    await platform.call('list_lesson_kinds')
    expect(calls.at(-1)).toEqual(['list_lesson_kinds', {}])
    ipc.invoke = vi.fn((command: string, args?: Record<string, unknown>) =>
      command === 'compute_comparison_for_date' ? new Promise(() => {}) : invoke(command, args),
    )

    // Lessons that take long hold the others a second at most.
    vi.stubGlobal('window', { __quorelEarly: askEarly(ipc, '/plan?day=2025-02-15', 0, false) })
    const held = platform.call('get_external_provider')
    await vi.advanceTimersByTimeAsync(999)
    expect(calls.some(([c]) => c === 'get_external_provider')).toBe(false)
    await vi.advanceTimersByTimeAsync(1)
    expect(await held).toBe('get_external_provider answer')
    // No plan view first, nor a people view with its list asked here: nothing is held.
    for (const [hash, hint] of [['/people', false], ['/', true]] as const) {
      vi.stubGlobal('window', { __quorelEarly: askEarly(ipc, hash, 0, hint) })
      const before = calls.length
      await platform.call('list_lesson_kinds')
      expect(calls.length).toBe(before + 1)
    }

    // The people view with its list asked here: the others wait for its rows, or for its failure.
    let rows: (r: unknown) => void = () => {}
    let fail: (e: unknown) => void = () => {}
    ipc.invoke = vi.fn((command: string, args?: Record<string, unknown>) =>
      command === 'list_individuals' ? new Promise((r, f) => ((rows = r), (fail = f))) : invoke(command, args),
    )
    const people = askEarly(ipc, '/people', 0, true)
    vi.stubGlobal('window', { __quorelEarly: people })
    expect(await platform.call('local_user_session')).toBe('local_user_session answer')
    const list = platform.call('list_individuals')
    const candidates = platform.call('list_merge_candidates')
    rows([])
    expect(await list).toEqual([])
    await vi.advanceTimersByTimeAsync(500)
    expect(calls.some(([c]) => c === 'list_merge_candidates')).toBe(false)
    releaseEarlyHold(people)
    expect(await candidates).toBe('list_merge_candidates answer')
    vi.stubGlobal('window', { __quorelEarly: askEarly(ipc, '/people', 0, true) })
    fail('database_locked')
    await vi.advanceTimersByTimeAsync(0)
    await platform.call('list_services')
    expect(calls.at(-1)).toEqual(['list_services', {}])
  })

  it('go to the first call of the same command and arguments, once, and only while fresh', async () => {
    vi.useFakeTimers()
    const { ipc, calls } = recorder()
    vi.stubGlobal('window', { __quorelEarly: askEarly(ipc, '/plan?day=2025-02-14', 0, false) })
    const platform = createDesktopPlatform(() => ipc)
    expect(await platform.call('get_app_mode')).toBe('get_app_mode answer')
    expect(await platform.call('compute_comparison_for_date', { date: '2025-02-15' })).toBe('compute_comparison_for_date answer')
    expect(await platform.call('compute_comparison_for_date', { date: '2025-02-14' })).toBe('compute_comparison_for_date answer')
    expect(calls.length).toBe(START.length + 4) // the early seven and the other day's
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
  const plan = ['assets/PlanView-a.js', 'assets/shared-b.js', 'assets/shared-c.css']
  const people = ['assets/PeopleView-d.js', 'assets/shared-b.js']
  const files = { '/plan': plan, '/people': people }
  function page() {
    const links: Record<string, string>[] = []
    const doc = {
      createElement: () => ({}) as HTMLLinkElement,
      head: { appendChild: (l: HTMLLinkElement) => links.push({ ...l } as unknown as Record<string, string>) },
    }
    return { doc, links }
  }

  it.each([
    ['/plan?day=2025-02-14', plan],
    ['/plan/', plan],
    ['/plan/kopyala', []],
    ['/people', people],
    ['/people?status=all', people],
    ['/toString', []],
    ['', []],
  ])('%s', (hash, fetched) => {
    const { doc, links } = page()
    preloadFirstView(doc, hash, files)
    expect(links.map((l) => l.href)).toEqual(fetched)
  })

  it('fetch scripts as modules and style sheets as styles, as the bundle asks for them', () => {
    const { doc, links } = page()
    preloadFirstView(doc, '/plan', files)
    expect(links).toEqual([
      { rel: 'modulepreload', crossOrigin: '', href: plan[0] },
      { rel: 'modulepreload', crossOrigin: '', href: plan[1] },
      { rel: 'preload', as: 'style', crossOrigin: '', href: plan[2] },
    ])
  })
})
