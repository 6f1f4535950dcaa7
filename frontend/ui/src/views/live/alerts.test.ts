import { createPinia, setActivePinia } from 'pinia'
import { createApp } from 'vue'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { platform } from '../../platform'
import { useNotificationPrefsStore } from '../../stores/notificationPrefs'
import { useLiveAlerts } from './useLiveAlerts'
import { alertSentence, exitLines, FreshReadings, lessonText, notificationOf, SEEN_CAP, type FlashEvent } from './alerts'
import type { Activity } from './feed'
import { activity, person as personRecord } from '../../testing/records'

const t = (hhmm: string) => `2026-03-10T${hhmm}:00+03:00`
const act = (uuid: string, hhmm: string, type: Activity['activity_type'] = 'entry', person = 'p'): Activity =>
  activity({ uuid, individual_uuid: person, activity_type: type, activity_time: t(hhmm) })

afterEach(() => vi.restoreAllMocks())

describe('fresh readings', () => {
  it('raises nothing for the readings present at the start, nor for late older ones', () => {
    const present = Array.from({ length: 40 }, (_, i) => act(`old-${i}`, `08:${String(i).padStart(2, '0')}`))
    const f = new FreshReadings(present)
    expect(f.take(present)).toEqual({ unseen: [], fresh: [] })
    const late = act('late', '08:05')
    const next = act('new', '09:00')
    const r = f.take([next, late, ...present])
    expect(r.unseen.map((a) => a.uuid)).toEqual(['new', 'late'])
    expect(r.fresh.map((a) => a.uuid)).toEqual(['new'])
    // The same reading again is not fresh a second time.
    expect(f.take([next]).fresh).toEqual([])
  })

  it('counts a time that does not parse as older than everything', () => {
    const f = new FreshReadings([activity({ uuid: 'x', activity_time: 'bozuk' })])
    expect(f.take([act('a', '00:01')]).fresh.map((a) => a.uuid)).toEqual(['a'])
    expect(f.take([activity({ uuid: 'y', activity_time: 'bozuk' })]).fresh).toEqual([])
  })

  it('remembers the last 500 uuids only', () => {
    const f = new FreshReadings([])
    const many = Array.from({ length: 620 }, (_, i) => activity({ uuid: `u${i}`, activity_time: t('08:00') }))
    f.take(many)
    expect(f.size).toBe(SEEN_CAP)
    expect([f.has('u0'), f.has('u119'), f.has('u120'), f.has('u619')]).toEqual([false, false, true, true])
  })
})

describe('exit lines', () => {
  it.each([
    [0, '0 dk'],
    [30, '30 dk'],
    [40, '1 ders'],
    [45, '1 ders 5 dk'],
    [90, '2 ders'],
  ])('%d minutes read %j', (n, text) => expect(lessonText(n)).toBe(text))

  it.each([
    ['12 minutes before the planned end', '09:00', '10:28', '10:40', [
      { text: 'Bugün 1 ders 48 dk · Bitişe 12 dk', emphasis: 'info' },
      { text: 'Erken çıkış · Plan 10:40', emphasis: 'earlyExit' },
    ]],
    ['4 minutes before the planned end', '09:00', '10:36', '10:40', [
      { text: 'Bugün 2 ders 6 dk · Bitişe 4 dk', emphasis: 'info' },
      { text: 'Plan 10:40 · Zamanında', emphasis: 'info' },
    ]],
    ['after the planned end, with no first reading', undefined, '10:50', '10:40', [{ text: 'Plan 10:40 · Zamanında', emphasis: 'info' }]],
    ['35 minutes without a plan', '09:00', '09:35', undefined, [
      { text: 'Bugün 35 dk', emphasis: 'info' },
      { text: 'Erken çıkış ihtimali · 1. ders dolmasına 5 dk', emphasis: 'earlyExit' },
    ]],
    ['40 minutes without a plan', '09:00', '09:40', undefined, [{ text: 'Bugün 1 ders', emphasis: 'info' }]],
    ['82 minutes without a plan (second lesson)', '09:00', '10:22', undefined, [
      { text: 'Bugün 1 ders 42 dk', emphasis: 'info' },
      { text: 'Erken çıkış ihtimali · 2. ders dolmasına 8 dk', emphasis: 'earlyExit' },
    ]],
    ['no stay and no plan', '09:00', '09:00', undefined, []],
  ])('%s', (_, first, exit, planned, lines) => {
    expect(exitLines(first && t(first), t(exit), planned && t(planned))).toEqual(lines)
  })
})

describe('the alert sentence and the notification', () => {
  it.each([
    [{ full_name_plain: ' Ayşe Nur Kaya ', individual_type: 1 }, 'full', 'entry', 'Ayşe Nur Kaya giriş yaptı'],
    [{ full_name_plain: 'Ayşe Nur Kaya', individual_type: 1 }, 'first', 'exit', 'Ayşe Nur çıkış yaptı'],
    [{ full_name_plain: 'A*** K***', individual_type: 1 }, 'full', 'entry', 'Bir öğrenci giriş yaptı'],
    [{ full_name_plain: 'Veli Can', individual_type: 2 }, 'generic', 'exit', 'Bir eğitimci çıkış yaptı'],
    [undefined, 'full', 'exit', 'Bir kişi çıkış yaptı'],
  ] as const)('%j in style %s (%s)', (person, style, direction, said) => {
    expect(alertSentence(act('a', '09:00'), person ? personRecord({ uuid: 'p', ...person }) : undefined, { style, direction })).toBe(said)
  })

  it('takes the camera direction when none is given', () => {
    expect(alertSentence(act('a', '09:00', 'exit'), personRecord({ uuid: 'p', full_name_plain: 'Ali' }))).toBe('Ali çıkış yaptı')
  })

  const ev = (i: number, direction: 'entry' | 'exit'): FlashEvent => ({ uuid: `e${i}`, direction, display_name: `Kişi ${i}`, role: 1, time: t('09:0' + i) })
  it('names one reading, and counts a burst with five names at most', () => {
    // The clock time is the institution's, as in the table, whatever this machine's zone.
    expect(notificationOf([ev(1, 'exit')])).toEqual({ title: 'Çıkış: Kişi 1', body: '09:01' })
    expect(notificationOf([{ ...ev(1, 'exit'), time: '2026-03-09T23:32:00Z' }])?.body).toBe('02:32')
    const burst = [1, 2, 3, 4, 5, 6].map((i) => ev(i, i % 2 ? 'entry' : 'exit'))
    expect(notificationOf(burst)).toEqual({ title: '6 hareket', body: '→ Kişi 1\n← Kişi 2\n→ Kişi 3\n← Kişi 4\n→ Kişi 5' })
    expect(notificationOf([])).toBeNull()
  })
})

describe('notification preferences', () => {
  beforeEach(() => setActivePinia(createPinia()))

  it('loads the stored mode, keeping the default after a failure', async () => {
    const store = useNotificationPrefsStore()
    expect(store.prefs.mode).toBe('when_closed')
    vi.spyOn(platform, 'call').mockRejectedValueOnce(new Error('x'))
    await store.load()
    expect([store.prefs.mode, store.loaded]).toEqual(['when_closed', true])
    vi.spyOn(platform, 'call').mockResolvedValueOnce({ mode: 'always' })
    await store.load()
    expect(store.prefs.mode).toBe('always')
  })

  it('sends the merged record and puts the previous one back when refused', async () => {
    const store = useNotificationPrefsStore()
    const call = vi.spyOn(platform, 'call').mockResolvedValueOnce({ mode: 'off' })
    await store.save({ mode: 'off' })
    expect(call).toHaveBeenCalledWith('set_notification_prefs', { prefs: { mode: 'off' } })
    expect(store.prefs.mode).toBe('off')
    call.mockRejectedValueOnce(new Error('refused'))
    const saving = store.save({ mode: 'always' })
    expect([store.prefs.mode, store.saving]).toEqual(['always', true])
    await expect(saving).rejects.toThrow('refused')
    expect([store.prefs.mode, store.saving]).toEqual(['off', false])
  })
})

/** The alerts of a mounted component with no first readings nor plans, started. */
function startedAlerts() {
  let alerts!: ReturnType<typeof useLiveAlerts>
  const app = createApp({
    setup() {
      alerts = useLiveAlerts({ firsts: () => new Map(), planned: () => new Map() })
      return () => null
    },
  })
  app.mount(document.createElement('div'))
  alerts.start()
  return { app, alerts }
}

describe('notifications of the live alerts', () => {
  beforeEach(() => setActivePinia(createPinia()))

  it('a burst that comes before the saved mode is read waits for it', async () => {
    let answer: (v: unknown) => void = () => {}
    vi.spyOn(platform, 'call').mockImplementation((command: string) =>
      command === 'get_notification_prefs' ? new Promise((r) => (answer = r)) : Promise.reject(new Error(command)),
    )
    const notify = vi.spyOn(platform, 'notify').mockResolvedValue(undefined)
    const { app, alerts } = startedAlerts()
    alerts.onBuffer([act('b-1', '09:00', 'entry'), act('b-2', '09:01', 'exit')])
    await new Promise((r) => setTimeout(r, 0))
    expect(notify).not.toHaveBeenCalled()
    answer({ mode: 'always' })
    await vi.waitFor(() => expect(notify).toHaveBeenCalledTimes(1))
    expect(notify.mock.calls[0][0]).toMatchObject({ title: '2 hareket', onlyWhenHidden: false })
    app.unmount()
  })
})

describe('the flash of the live alerts', () => {
  beforeEach(() => {
    setActivePinia(createPinia())
    localStorage.setItem('zuv.live.prefs', JSON.stringify({ flash_enabled: true, flash_duration_s: 5 }))
    vi.spyOn(platform, 'call').mockResolvedValue({ mode: 'off' })
    vi.useFakeTimers()
  })
  afterEach(() => {
    vi.useRealTimers()
    localStorage.clear()
  })

  it('stacks the readings that come while it is shown, newest on top, and runs its time from the last', () => {
    const { app, alerts } = startedAlerts()
    const first = act('r-1', '09:00', 'entry', 'p-1')
    alerts.onBuffer([first])
    vi.advanceTimersByTime(4000)
    // Two readings of one second, each in its own batch: Zuv's times are whole seconds.
    const second = act('r-2', '09:01', 'exit', 'p-2')
    const third = act('r-3', '09:01', 'entry', 'p-3')
    alerts.onBuffer([second, first])
    alerts.onBuffer([third, second, first])
    expect(alerts.flash.value?.events.map((e) => e.uuid)).toEqual(['r-3', 'r-2', 'r-1'])
    vi.advanceTimersByTime(4900)
    expect(alerts.flash.value?.events).toHaveLength(3)
    vi.advanceTimersByTime(200)
    expect(alerts.flash.value).toBeNull()
    // A reading after the flash has gone starts a flash of its own.
    alerts.onBuffer([act('r-4', '09:02', 'entry', 'p-4'), third, second, first])
    expect(alerts.flash.value?.events.map((e) => e.uuid)).toEqual(['r-4'])
    app.unmount()
  })
})
