import { describe, expect, it, vi } from 'vitest'
import { createDesktopGuard, STARTUP_POLL_MS, type GuardDeps } from './guard'
import { createAppRouter } from './router'

describe('createAppRouter', () => {
  it('routes the desktop window by fragment and browsers by path', async () => {
    const desktop = createAppRouter('desktop')
    const web = createAppRouter('web')
    expect(desktop.options.history.createHref('/plan/kontrol')).toBe('#/plan/kontrol')
    expect(web.options.history.createHref('/plan/kontrol')).toBe('/plan/kontrol')
  })

  it.each([
    ['/plan/kiyasla', 'plan-check'],
    ['/plan/sirala', 'plan-educator-prefs'],
    ['/settings/servisler', 'services'],
    ['/screens/yeni', 'screen-new'],
    ['/screens/7', 'screen-edit'],
    ['/lock/recover', 'recover'],
  ])('the desktop table takes %s to %s', (path, name) => {
    expect(createAppRouter('desktop').resolve(path).name).toBe(name)
  })

  it('only /outdated fills the window alone; the LAN build has no /outdated', () => {
    const desktop = createAppRouter('desktop')
    const flagged = desktop.getRoutes().filter((r) => r.meta.skipAll).map((r) => r.path)
    expect(flagged).toEqual(['/outdated'])
    expect(desktop.getRoutes().filter((r) => !r.aliasOf)).toHaveLength(24)
    expect(createAppRouter('web').resolve('/outdated').name).toBe('unknown')
  })
})

function world(
  over: Partial<{ update: unknown; statuses: (string | Error)[]; setUp: boolean; signedIn: boolean; remote: boolean; firstUser: boolean; unfinished: boolean }> = {},
) {
  const state = { setUp: over.setUp ?? true, signedIn: over.signedIn ?? true }
  const statuses = [...(over.statuses ?? ['ready'])]
  const log: string[] = []
  const deps: GuardDeps = {
    checkForUpdate: vi.fn(async () => {
      log.push('update')
      if (over.update instanceof Error) throw over.update
      return (over.update ?? null) as never
    }),
    offerUpdate: vi.fn(),
    refreshStartup: vi.fn(async () => {
      const s = statuses.length > 1 ? statuses.shift()! : statuses[0]
      log.push(`startup:${s instanceof Error ? 'fail' : s}`)
      if (s instanceof Error) throw s
      return s
    }),
    isSetUp: () => state.setUp,
    needsFirstUser: () => over.firstUser ?? false,
    wizardUnfinished: () => over.unfinished ?? false,
    isSignedIn: () => state.signedIn,
    refreshLocalUser: vi.fn(async () => {
      log.push('local')
    }),
    isRemote: () => over.remote ?? false,
    sleep: vi.fn(async (ms: number) => {
      log.push(`sleep:${ms}`)
    }),
  }
  const router = createAppRouter('desktop')
  router.beforeEach(createDesktopGuard(deps))
  const go = async (path: string) => {
    await router.push(path)
    return router.currentRoute.value.path
  }
  return { deps, log, go, state }
}

describe('the boot guard', () => {
  it('a mandatory update keeps every navigation on /outdated and is asked once', async () => {
    const w = world({ update: { version: '2', mandatory: true } })
    expect(await w.go('/plan')).toBe('/outdated')
    expect(await w.go('/')).toBe('/outdated')
    expect(w.deps.checkForUpdate).toHaveBeenCalledTimes(1)
    expect(w.deps.offerUpdate).toHaveBeenCalledWith({ version: '2', mandatory: true })
    expect(w.deps.refreshStartup).not.toHaveBeenCalled()
  })

  it.each([
    ['an optional update', { version: '2', mandatory: false }],
    ['no update', null],
    ['a failed check', new Error('offline')],
  ])('with %s, /outdated goes to /', async (_, update) => {
    expect(await world({ update }).go('/outdated')).toBe('/')
  })

  it('waits out "loading" every 75 ms, also through failures, then asks no more', async () => {
    const error = vi.spyOn(console, 'error').mockImplementation(() => {})
    const w = world({ statuses: ['loading', new Error('pool'), 'loading', 'ready'] })
    expect(await w.go('/plan')).toBe('/plan')
    expect(w.log).toEqual([
      'update',
      'startup:loading',
      `sleep:${STARTUP_POLL_MS}`,
      'startup:fail',
      `sleep:${STARTUP_POLL_MS}`,
      'startup:loading',
      `sleep:${STARTUP_POLL_MS}`,
      'startup:ready',
    ])
    expect(error).toHaveBeenCalledWith('startup state check failed:', expect.any(Error))
    await w.go('/history')
    expect(w.deps.refreshStartup).toHaveBeenCalledTimes(4)
    error.mockRestore()
  })

  it.each([
    ['not set up', false, false, '/plan', '/setup'],
    ['not set up, on setup', false, false, '/setup', '/setup'],
    ['locked', true, false, '/plan', '/lock'],
    ['locked, recovering', true, false, '/lock/recover', '/lock/recover'],
    ['locked, on setup', true, false, '/setup', '/setup'],
    ['signed in, on lock', true, true, '/lock', '/'],
    ['signed in, on setup', true, true, '/setup', '/'],
    ['signed in', true, true, '/report', '/report'],
  ])('%s (set up %s, signed in %s): %s leads to %s', async (_, setUp, signedIn, from, to) => {
    const w = world({ setUp, signedIn })
    expect(await w.go(from)).toBe(to)
    // Nobody signed in: the guard asks the program again before it decides.
    expect(vi.mocked(w.deps.refreshLocalUser).mock.calls.length > 0).toBe(!signedIn)
  })

  it.each([
    ['set up without a user yet: the lock', { firstUser: true, signedIn: false }, '/lock', '/setup'],
    ['set up without a user yet: a view', { firstUser: true, signedIn: false }, '/plan', '/setup'],
    ['set up without a user yet: the wizard', { firstUser: true, signedIn: false }, '/setup', '/setup'],
    ['signed in with the wizard on its last step', { unfinished: true }, '/setup', '/setup'],
    ['signed in with the wizard done', { unfinished: false }, '/setup', '/'],
  ])('%s (%o): %s leads to %s', async (_, over, from, to) => {
    expect(await world(over).go(from)).toBe(to)
  })

  it('in client mode the recovery page leads to the lock screen', async () => {
    expect(await world({ remote: true, signedIn: false }).go('/lock/recover')).toBe('/lock')
  })
})
