import { createPinia, setActivePinia } from 'pinia'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { platform } from '../../platform'
import { defaultRange, useBkdsCompareStore } from '../../stores/bkds'
import { retryMayHelp } from '../../utils/failure'
import { compareProgressText, comparePersonLabel, individualLabel, individualsProgressText } from './bkds'

describe('BKDS progress texts', () => {
  it.each([
    [null, 'Karşılaştırılıyor…'],
    [{ phase: 'checking' }, 'BKDS oturumu kontrol ediliyor…'],
    [{ phase: 'opening' }, 'Tarayıcı açılıyor'],
    [{ phase: 'login' }, 'BKDS girişi bekleniyor — açılan tarayıcıdan giriş yapın.'],
    [{ phase: 'comparing' }, 'Karşılaştırılıyor…'],
    [{ phase: 'fetching', day: '2026-03-02', index: 1, total: 8 }, 'Gün gün çekiliyor: 2026-03-02 (1/8)'],
    [{ phase: 'retrying', day: '2026-03-04', attempt: 2, max_attempts: 3 }, '2026-03-04 — zaman aşımı, tekrar deneniyor (2/3)'],
    // The web route's connect retry carries no day.
    [{ phase: 'retrying', stage: 'connect', attempt: 1, max_attempts: 3 }, 'zaman aşımı, tekrar deneniyor (1/3)'],
  ])('%j → %s', (payload, text) => {
    expect(compareProgressText(payload)).toBe(text)
  })

  it('the people dialog starts on the Zuv list and keeps it for a phase it does not know', () => {
    expect(individualsProgressText(null)).toBe('Zuv kişi listesi çekiliyor…')
    expect(individualsProgressText({ phase: 'toString' })).toBe('Zuv kişi listesi çekiliyor…')
    expect(individualsProgressText({ phase: 'retrying' })).toBe('Zaman aşımı, tekrar deneniyor…')
  })
})

describe('BKDS person labels', () => {
  const uuid = '0123456789abcdef'
  it.each([
    ['Ali Veli', 'AL* VE**', 'Ali Veli'],
    // Unknown to the cache: its label is the uuid's start, the report's masked name is better.
    ['01234567', ' AL* VE** ', 'AL* VE**'],
    ['01234567', '', '01234567'],
    ['01234567', null, '01234567'],
  ])('cache %s, masked %j → %s', (cached, masked, label) => {
    expect(comparePersonLabel(cached, uuid, masked)).toBe(label)
  })

  it('the people dialog takes the cached names in order, then the masked name, then the uuid', () => {
    const row = { uuid, full_name_masked: 'AY** ÖĞ**', in_zuv: false, resolved: true }
    expect(individualLabel(row, { full_name_plain: ' ', full_name_masked_override: 'Ayşe Ö.', full_name: 'AY**' })).toBe('Ayşe Ö.')
    expect(individualLabel(row, undefined)).toBe('AY** ÖĞ**')
    expect(individualLabel({ ...row, full_name_masked: '' }, undefined)).toBe('01234567')
  })
})

it('the first range ends today on the Turkish calendar, also between 00:00 and 03:00', () => {
  // 2026-03-09 00:30 in Turkey is still 2026-03-08 in UTC.
  expect(defaultRange(Date.parse('2026-03-08T21:30:00Z'))).toEqual({ start: '2026-03-02', end: '2026-03-09' })
})

describe('BKDS run when a sign-in is needed', () => {
  const report = { rows: [], checked_person_days: 3, problem_count: 0, range_start: 'a', range_end: 'b', generated_at: 'c' }
  let calls: string[]
  let answers: Record<string, () => unknown>
  const kind = platform.kind
  const remote = platform.remote

  beforeEach(() => {
    setActivePinia(createPinia())
    calls = []
    vi.spyOn(platform, 'call').mockImplementation(async (command: string) => {
      calls.push(command)
      return (await answers[command]()) as never
    })
  })
  afterEach(() => {
    vi.restoreAllMocks()
    Object.assign(platform, { kind, remote })
  })

  const asBuild = (k: 'web' | 'desktop', r: boolean) => Object.assign(platform, { kind: k, remote: r })
  const needsLoginOnce = () => {
    let first = true
    return () => {
      if (!first) return report
      first = false
      throw 'needs_login'
    }
  }

  it.each([
    ['web build', 'web', true, {}, 'needs_desktop', null],
    [
      'client, sign-in window closed',
      'desktop',
      true,
      { bkds_client_login: () => Promise.reject('login_cancelled') },
      'error',
      'BKDS girişi tamamlanmadı. Tekrar deneyin.',
    ],
    ['client, sign-in failed otherwise', 'desktop', true, { bkds_client_login: () => Promise.reject('browser: yok') }, 'error', 'browser: yok'],
  ] as const)('%s', async (_, k, r, extra, step, error) => {
    asBuild(k, r)
    answers = {
      bkds_run_comparison: () => Promise.reject('needs_login'),
      bkds_session_status: () => ({ has_token: false, obtained_at: null }),
      ...extra,
    }
    const store = useBkdsCompareStore()
    await store.run()
    expect(store.step).toBe(step)
    expect(store.error).toBe(error)
  })

  // The hub's own desktop: a retry helps only where a sign-in window was shown or a session is
  // stored (BKDS on this computer is reached with a stored session only, and opens no window).
  const UNFINISHED = 'BKDS girişi tamamlanmadı. Tekrar deneyin.'
  const STORED_ONLY =
    'Bu BKDS adresi için giriş penceresi açılmaz: Quorel buraya yalnız saklı bir BKDS oturumuyla bağlanır ve saklı oturum yok. Tekrar denemek sonucu değiştirmez.'
  it.each([
    ['no window shown, no session stored', false, false, STORED_ONLY, false],
    ['the sign-in window shown and closed', true, false, UNFINISHED, true],
    ['a stored session refused', false, true, UNFINISHED, true],
  ])('hub desktop, %s', async (_, shown, stored, error, retry) => {
    asBuild('desktop', false)
    const store = useBkdsCompareStore()
    answers = {
      bkds_run_comparison: () => {
        if (shown) store.onProgress({ phase: 'login' })
        return Promise.reject('needs_login')
      },
      bkds_session_status: () => ({ has_token: stored, obtained_at: stored ? 'x' : null }),
    }
    await store.run()
    expect(store.step).toBe('error')
    expect(store.error).toBe(error)
    expect(retryMayHelp(store.error)).toBe(retry)
  })

  it('a client signs in here once and runs again', async () => {
    asBuild('desktop', true)
    answers = {
      bkds_run_comparison: needsLoginOnce(),
      bkds_client_login: () => null,
      bkds_session_status: () => ({ has_token: true, obtained_at: 'x' }),
    }
    const store = useBkdsCompareStore()
    await store.run()
    expect(store.step).toBe('done')
    expect(store.report).toEqual(report)
    expect(store.session.has_token).toBe(true)
    expect(calls).toEqual(['bkds_run_comparison', 'bkds_client_login', 'bkds_session_status', 'bkds_run_comparison'])
  })

  it('"Geri" during the sign-in returns to the form even when the run answers late', async () => {
    asBuild('desktop', false)
    let finish!: (e: unknown) => void
    answers = {
      bkds_run_comparison: () => new Promise((_, reject) => (finish = reject)),
      bkds_cancel_login: () => Promise.reject('gone'),
    }
    const store = useBkdsCompareStore()
    const running = store.run()
    store.onProgress({ phase: 'login' })
    await store.cancelLogin()
    finish('needs_login')
    await running
    expect(store.step).toBe('setup')
    expect(store.progress).toBeNull()
    expect(store.error).toBeNull()
  })
})
