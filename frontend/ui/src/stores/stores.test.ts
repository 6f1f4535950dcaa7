import { createPinia, setActivePinia } from 'pinia'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { computed } from 'vue'
import { platform, type EventHandler } from '../platform'
import { setShellBridgeForTest } from '../platform/shell'
import { useActivitiesStore } from './activities'
import { useAuthStore } from './auth'
import { useConfirm } from './confirm'
import { resetMergeCandidatesForTest, usePersonMergeCandidates } from './mergeCandidates'
import { PREFETCH_FRESH_MS, resetPeopleCacheForTest, usePeopleCache, type IndividualRow } from './peopleCache'
import { useStatusStore } from './status'
import { useToasts } from './toasts'
import { useUpdaterStore } from './updater'
import { person } from '../testing/records'

// The program as the stores see it: commands answered by `answers`, events fired by hand.
const handlers = new Map<string, EventHandler<unknown>[]>()
const fire = (event: string, payload?: unknown) => handlers.get(event)?.forEach((h) => h({ payload }))
let answers: Record<string, (args?: Record<string, unknown>) => unknown>

beforeEach(() => {
  setActivePinia(createPinia())
  handlers.clear()
  answers = {}
  vi.spyOn(platform, 'call').mockImplementation(async (command: string, args?: Record<string, unknown>) => {
    const a = answers[command]
    if (!a) throw new Error(`unexpected command ${command}`)
    return (await a(args)) as never
  })
  vi.spyOn(platform, 'subscribe').mockImplementation(async (event, handler) => {
    handlers.set(event, [...(handlers.get(event) ?? []), handler as EventHandler<unknown>])
    return () => {}
  })
})
afterEach(() => {
  vi.restoreAllMocks()
  vi.useRealTimers()
  setShellBridgeForTest(null)
})

describe('auth', () => {
  it.each([
    ['loading', false],
    ['needs_setup', false],
    ['needs_local_user', true],
    ['locked', true],
    ['ready', true],
  ])('status %s means set up: %s', async (status, setUp) => {
    answers.get_startup_state = () => ({ status })
    const auth = useAuthStore()
    await auth.refresh()
    expect(auth.loggedIn).toBe(setUp)
    expect(auth.setupComplete).toBe(setUp)
  })

  it('refresh takes a failure as not set up; refreshStartup rejects', async () => {
    const auth = useAuthStore()
    answers.get_startup_state = () => ({ status: 'ready' })
    await auth.refresh()
    answers.get_startup_state = () => Promise.reject('pool_unavailable')
    await expect(auth.refreshStartup()).rejects.toBe('pool_unavailable')
    expect(await auth.refresh()).toBe('needs_setup')
    expect(auth.loggedIn).toBe(false)
  })
})

describe('updater', () => {
  function shell(answer: (c: string) => unknown, updateFeed?: boolean) {
    const listeners = new Map<string, (p: unknown) => void>()
    const invoked: string[] = []
    setShellBridgeForTest({
      updateFeed,
      invoke: async (c) => {
        invoked.push(c)
        const a = answer(c)
        if (a instanceof Error) throw a.message
        return a
      },
      listen: async (e, h) => {
        listeners.set(e, h)
        return () => {}
      },
    })
    return { emit: (e: string, p?: unknown) => listeners.get(e)?.(p), invoked, listeners }
  }
  const info = { version: '1.6.0', current_version: '1.5.0', mandatory: false }

  it('goes available, downloading with progress, ready; the pill follows', async () => {
    const s = shell(() => null)
    const u = useUpdaterStore()
    await u.attachListeners()
    await u.attachListeners()
    expect(s.listeners.size).toBe(3)
    s.emit('update_available', info)
    expect(u.phase.kind).toBe('available')
    expect(u.pillLabel).toBe('Güncelleme var')
    await u.downloadAndInstall()
    s.emit('update_progress', { chunk: 400, total: 1000 })
    s.emit('update_progress', { chunk: 50, total: null })
    expect(u.phase).toMatchObject({ kind: 'downloading', downloadedBytes: 450, totalBytes: 1000, progress: 45 })
    expect(u.pillLabel).toBe('İndiriliyor… 45%')
    s.emit('update_progress', { chunk: 900 })
    expect(u.phase).toMatchObject({ progress: 100 })
    s.emit('update_available', { ...info, version: '1.7.0' })
    expect(u.phase.kind).toBe('downloading')
    s.emit('update_ready')
    expect(u.phase).toEqual({ kind: 'ready', info })
    expect(u.pillLabel).toBe('Yüklemeye hazır')
  })

  it('a mandatory update opens the dialog and keeps it open until the download starts', async () => {
    shell(() => ({ ...info, mandatory: true }))
    const u = useUpdaterStore()
    await u.checkNow()
    expect(u.isMandatory).toBe(true)
    expect(u.modalOpen).toBe(true)
    u.closeModal()
    expect(u.modalOpen).toBe(true)
    await u.downloadAndInstall()
    u.closeModal()
    expect(u.modalOpen).toBe(false)
  })

  it('a shell without an update feed starts off and a check asks nothing; one that does not say is asked', async () => {
    const off = shell(() => null, false)
    const u = useUpdaterStore()
    expect(u.phase).toEqual({ kind: 'off' })
    await u.checkNow()
    expect(u.phase).toEqual({ kind: 'off' })
    expect(off.invoked).toEqual([])

    setActivePinia(createPinia())
    const unsaid = shell(() => new Error('updater builder: no update feed configured (QUOREL_UPDATE_URL)'))
    const v = useUpdaterStore()
    expect(v.phase).toEqual({ kind: 'idle' })
    await v.checkNow()
    expect(unsaid.invoked).toEqual(['check_for_update'])
    expect(v.phase).toEqual({ kind: 'off' })
  })

  it('a check answering nothing after an offer goes idle; a failure keeps its text', async () => {
    let next: unknown = info
    shell(() => next)
    const u = useUpdaterStore()
    await u.checkNow()
    expect(u.showPill).toBe(true)
    next = null
    await u.checkNow()
    expect(u.phase).toEqual({ kind: 'idle' })
    expect(u.showPill).toBe(false)
    next = new Error('feed unreachable')
    await u.checkNow()
    expect(u.phase).toEqual({ kind: 'error', message: 'feed unreachable' })
    expect(u.lastCheckedAt).not.toBeNull()
  })
})

describe('status', () => {
  it.each([
    [['error', 'error', 'ok'], false, 0],
    [['error', 'error', 'error'], true, 3],
    [['error', 'error', 'error', 'ok'], false, 0],
    [['ok', 'error', 'error', 'error', 'error'], true, 4],
  ])('ticks %j: access failed %s', async (ticks, failed, count) => {
    const status = useStatusStore()
    await status.startListening()
    await status.startListening()
    expect(handlers.get('status_tick')).toHaveLength(1)
    for (const t of ticks) fire('status_tick', { status: t, last_poll: '2025-01-01T10:00:00Z' })
    expect(status.accessFailed).toBe(failed)
    expect(status.consecutiveErrors).toBe(count)
  })

  it('says the program is gone once its events link stays lost 3 s, and is back with the link', async () => {
    vi.useFakeTimers()
    let tell: ((state: 'open' | 'lost') => void) | null = null
    let watching = 0
    vi.spyOn(platform, 'watchEventLink').mockImplementation((h) => {
      tell = h
      watching++
      return () => watching--
    })
    const status = useStatusStore()
    await status.startListening()
    fire('status_tick', { status: 'ok' })
    tell!('open')
    // A drop the first reconnect mends is not shown.
    tell!('lost')
    vi.advanceTimersByTime(2000)
    tell!('open')
    vi.advanceTimersByTime(5000)
    expect(status.programGone).toBe(false)
    // Failed reconnects do not restart the count.
    tell!('lost')
    vi.advanceTimersByTime(1500)
    tell!('lost')
    vi.advanceTimersByTime(1499)
    expect(status.programGone).toBe(false)
    vi.advanceTimersByTime(1)
    expect(status.programGone).toBe(true)
    tell!('lost')
    expect(status.programGone).toBe(true)
    tell!('open')
    expect(status.programGone).toBe(false)
    expect(status.last).toEqual({ status: 'ok' })
    // Stopping forgets the link and any pending count.
    tell!('lost')
    status.stop()
    expect(watching).toBe(0)
    vi.advanceTimersByTime(10000)
    expect(status.programGone).toBe(false)
  })
})

describe('activities', () => {
  it('keeps the newest 500 rows, the last of a batch first, and counts them all', async () => {
    const a = useActivitiesStore()
    await a.startListening()
    fire('activity_new', [{ uuid: 'old' }])
    fire('activity_new', Array.from({ length: 600 }, (_, i) => ({ uuid: `r${i}` })))
    fire('activity_new', [])
    fire('activity_new', null)
    expect(a.liveBuffer).toHaveLength(500)
    expect(a.liveBuffer[0].uuid).toBe('r599')
    expect(a.liveBuffer[499].uuid).toBe('r100')
    expect(a.consumePending()).toBe(601)
    expect(a.pendingNewCount).toBe(0)
  })
})

describe('people cache', () => {
  beforeEach(() => resetPeopleCacheForTest())
  const rows: IndividualRow[] = [
    person({ uuid: 'a1', merged_into_uuid: 'b2', full_name: 'Ali' }),
    person({ uuid: 'b2', merged_into_uuid: 'c3', full_name: 'Ali Veli' }),
    person({ uuid: 'c3', full_name_plain: '  Ali Veli Kaya ', identity_number: '123', show_in_planning: true }),
    person({ uuid: 'x1', merged_into_uuid: 'y2' }),
    person({ uuid: 'y2', merged_into_uuid: 'x1' }),
    person({ uuid: 'd4abcdefgh', full_name: '  ', deleted_at: '2025-01-01', identity_number_masked_override: '1*****9' }),
    person({ uuid: 'e5', merged_into_uuid: 'gone' }),
  ]

  it('resolves merges to their end, and a cycle or a missing row to nothing', async () => {
    answers.list_individuals = () => rows
    const c = usePeopleCache()
    await c.ensureLoaded()
    expect.soft(c.resolveCanonical('a1')?.uuid).toBe('c3')
    expect.soft(c.resolveCanonical('c3')?.uuid).toBe('c3')
    expect.soft(c.resolveCanonical('x1')).toBeUndefined()
    expect.soft(c.resolveCanonical('e5')).toBeUndefined()
    expect.soft(c.resolveCanonical('nobody')).toBeUndefined()
    expect.soft(c.displayName('c3')).toBe('Ali Veli Kaya')
    expect.soft(c.displayName('d4abcdefgh')).toBe('d4abcdef')
    expect.soft(c.displayName('unknown-uuid')).toBe('unknown-')
    expect.soft(c.displayTc('c3')).toBe('123')
    expect.soft(c.displayTc('d4abcdefgh')).toBe('1*****9')
    expect.soft(c.displayTc('a1')).toBeNull()
    expect.soft([...c.activeCache.value.keys()]).toEqual(['c3'])
    expect.soft(c.selectableForPlanning.value.map((r) => r.uuid)).toEqual(['c3'])
  })

  it('names read through its lookups follow a reload, as a view drawing them does', async () => {
    let name = 'Ayşe'
    answers.list_individuals = () => [person({ uuid: 'p1', full_name: name })]
    const c = usePeopleCache()
    const shown = computed(() => `${c.displayName('p1')} ${c.get('p1')?.full_name ?? '-'} ${c.resolveCanonical('p1')?.uuid ?? '-'}`)
    expect(shown.value).toBe('p1 - -')
    await c.reload()
    expect(shown.value).toBe('Ayşe Ayşe p1')
    name = 'Büşra'
    await c.reload()
    expect(shown.value).toBe('Büşra Büşra p1')
  })

  it('lets only the newest of overlapping loads write, and reloads on individuals_synced', async () => {
    const pending: ((r: IndividualRow[]) => void)[] = []
    answers.list_individuals = () => new Promise((r) => pending.push(r))
    const c = usePeopleCache()
    const first = c.reload()
    const second = c.reload()
    pending[1]([person({ uuid: 'new' })])
    await second
    pending[0]([person({ uuid: 'stale' })])
    await first
    expect([...c.cache.value.keys()]).toEqual(['new'])
    usePeopleCache()
    expect(handlers.get('individuals_synced')).toHaveLength(1)
    fire('individuals_synced', 3)
    pending[2]([person({ uuid: 'synced' })])
    await vi.waitFor(() => expect([...c.cache.value.keys()]).toEqual(['synced']))
  })

  it('a load begun at the start serves the first view that opens and a first ensureLoaded; later opens reload', async () => {
    const pending: ((r: IndividualRow[]) => void)[] = []
    answers.list_individuals = () => new Promise((r) => pending.push(r))
    const c = usePeopleCache()
    c.prefetch()
    c.prefetch()
    const joined = c.ensureLoaded()
    const opened = c.reloadOnOpen()
    expect(pending).toHaveLength(1)
    pending[0]([person({ uuid: 'early' })])
    await Promise.all([joined, opened])
    expect([...c.cache.value.keys()]).toEqual(['early'])
    const again = c.reloadOnOpen()
    expect(pending).toHaveLength(2)
    pending[1]([person({ uuid: 'again' })])
    await again
    expect([...c.cache.value.keys()]).toEqual(['again'])
  })

  it('a load begun at the start long before the view opens does not count as its own', async () => {
    vi.useFakeTimers({ toFake: ['Date'] })
    try {
      let n = 0
      answers.list_individuals = () => [{ uuid: `load-${++n}` }]
      const c = usePeopleCache()
      c.prefetch()
      vi.setSystemTime(Date.now() + PREFETCH_FRESH_MS + 1)
      await c.reloadOnOpen()
      expect(n).toBe(2)
      expect([...c.cache.value.keys()]).toEqual(['load-2'])
    } finally {
      vi.useRealTimers()
    }
  })
})

describe('merge candidates', () => {
  beforeEach(() => resetMergeCandidatesForTest())

  it('serves three reloads asked during a load with exactly one more load', async () => {
    const pending: ((v: unknown[]) => void)[] = []
    answers.list_person_merge_candidates = () => new Promise((r) => pending.push(r))
    const m = usePersonMergeCandidates()
    expect([...handlers.keys()].sort()).toEqual(['individuals_synced', 'person_merge_candidates_changed'])
    const first = m.reload()
    const waiting = [m.reload(), m.reload(), m.reload()]
    let resolved = 0
    waiting.forEach((w) => w.then(() => resolved++))
    pending[0]([1])
    await first
    await vi.waitFor(() => expect(pending).toHaveLength(2))
    expect(resolved).toBe(0)
    pending[1]([1, 2])
    await Promise.all(waiting)
    expect(pending).toHaveLength(2)
    expect(m.pendingCount.value).toBe(2)
  })

  it('a failed load rejects every waiting caller and keeps the error until the next load', async () => {
    let fail = true
    answers.list_person_merge_candidates = () => (fail ? Promise.reject('db_locked') : [])
    const m = usePersonMergeCandidates()
    await expect(Promise.all([m.reload(), m.reload()])).rejects.toBe('db_locked')
    expect(m.error.value).toBe('db_locked')
    fail = false
    await m.reload()
    expect(m.error.value).toBeNull()
    expect(m.loaded.value).toBe(true)
  })
})

describe('toasts and confirm', () => {
  it('a toast stays 3 s, 6 s with an action, or its own duration', () => {
    vi.useFakeTimers()
    const t = useToasts()
    t.success('a')
    t.info('b', { action: { label: 'Geri al', onClick: () => {} } })
    t.error('c', { duration: 10000 })
    const left = (ms: number) => {
      vi.advanceTimersByTime(ms)
      return t.toasts.value.map((x) => x.message)
    }
    expect(left(2999)).toEqual(['a', 'b', 'c'])
    expect(left(1)).toEqual(['b', 'c'])
    expect(left(3000)).toEqual(['c'])
    expect(left(4000)).toEqual([])
    t.dismiss(12345)
  })

  it('a second question answers the first with no', async () => {
    const c = useConfirm()
    const first = c.confirm({ title: 'Bir' })
    const second = c.confirm({ title: 'İki' })
    expect(await first).toBe(false)
    expect(c.options.value?.title).toBe('İki')
    c.answer(true)
    expect(await second).toBe(true)
    expect(c.open.value).toBe(false)
  })
})

describe('theme and menu preferences', () => {
  it.each([
    ['a Linux user agent', 'Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/605.1.15', false, false],
    ['reduced motion', 'Mozilla/5.0 (Windows NT 10.0; Win64; x64)', true, false],
    ['neither', 'Mozilla/5.0 (Windows NT 10.0; Win64; x64)', false, true],
  ])('with %s the change animates: %s', async (_, agent, reduced, animates) => {
    const { useThemeStore } = await import('./theme')
    vi.spyOn(navigator, 'userAgent', 'get').mockReturnValue(agent)
    vi.spyOn(window, 'matchMedia').mockReturnValue({ matches: reduced } as MediaQueryList)
    const start = vi.fn((update: () => void) => {
      update()
      return { ready: Promise.resolve() }
    })
    Object.assign(document, { startViewTransition: start })
    vi.spyOn(platform, 'setWindowBackground').mockResolvedValue()
    document.documentElement.animate = vi.fn() as never
    const theme = useThemeStore()
    theme.toggle()
    expect(document.documentElement.getAttribute('data-theme')).toBe('zuv-dark')
    expect(localStorage.getItem('zuv-theme')).toBe('zuv-dark')
    expect(platform.setWindowBackground).toHaveBeenCalledWith('dark')
    expect(start).toHaveBeenCalledTimes(animates ? 1 : 0)
    delete (document as { startViewTransition?: unknown }).startViewTransition
    localStorage.clear()
  })

  it('the menu state survives a reload and a broken storage leaves it expanded', async () => {
    const { useUiPrefsStore } = await import('./uiPrefs')
    useUiPrefsStore().toggleSidebar()
    expect(localStorage.getItem('zuv.ui.sidebarCollapsed')).toBe('1')
    setActivePinia(createPinia())
    const again = useUiPrefsStore()
    again.hydrate()
    expect(again.sidebarCollapsed).toBe(true)
    vi.spyOn(window, 'localStorage', 'get').mockImplementation(() => {
      throw new Error('denied')
    })
    again.hydrate()
    expect(again.sidebarCollapsed).toBe(false)
    vi.restoreAllMocks()
    localStorage.clear()
  })
})
