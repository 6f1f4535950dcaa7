import { createPinia, setActivePinia } from 'pinia'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { createMemoryHistory, createRouter } from 'vue-router'
import { useSentSwitch } from '../../composables/useSentSwitch'
import { useSettingsForm } from '../../composables/useSettingsForm'
import { useNotificationPrefsStore } from '../../stores/notificationPrefs'
import { platform } from '../../platform'
import { useConfirm } from '../../stores/confirm'
import { useToasts } from '../../stores/toasts'
import { flushPromises, mount } from '../../testing/mount'
import SettingsView from '../SettingsView.vue'
import { cardSet, clientErrorMessage, toggleWeekday, windowMessage } from './settingsForm'

/** An answer the test hands out when it chooses. */
function heldAnswer<T>(value: T) {
  let release!: () => void
  const answer = new Promise<T>((r) => (release = () => r(value)))
  return { answer, release }
}

// The hub as the page sees it: answers by command, every call recorded.
let answers: Record<string, (args?: Record<string, unknown>) => unknown>
let calls: [string, Record<string, unknown> | undefined][]

const CONFIG = {
  working_hours_start: '09:00',
  working_hours_end: '18:00',
  working_weekdays: 31,
  grid_minutes: 15,
  late_start_enabled: true,
  late_start_max_minutes: 10,
  early_finish_enabled: true,
  early_finish_max_minutes: 25,
  early_finish_ignore_educator_exit: false,
  early_start_enabled: true,
  early_start_max_minutes: 5,
}

beforeEach(() => {
  setActivePinia(createPinia())
  calls = []
  answers = {
    get_polling_interval: () => 5,
    get_tenant_config: () => CONFIG,
    set_polling_interval: () => null,
    set_planning_config: () => null,
    set_attendance_correction: () => null,
  }
  vi.spyOn(platform, 'call').mockImplementation(async (command: string, args?: Record<string, unknown>) => {
    calls.push([command, args])
    const a = answers[command]
    if (!a) throw new Error(`unexpected command ${command}`)
    return (await a(args)) as never
  })
  useToasts().toasts.value.splice(0)
})
afterEach(() => {
  vi.restoreAllMocks()
  document.body.innerHTML = ''
})

const sent = (command: string) => calls.filter(([c]) => c === command).map(([, a]) => a)
const toastTexts = () => useToasts().toasts.value.map((t) => `${t.kind}:${t.message}`)

describe('settings form', () => {
  it('counts dirty sections and saves each one, which makes it clean', async () => {
    const s = useSettingsForm()
    await s.load()
    expect(s.dirtyCount.value).toBe(0)
    s.form.value.planning.grid_minutes = 30
    expect(s.dirty.value).toEqual(['planning'])
    s.form.value.earlyStartMaxMinutes = 12
    expect(s.dirty.value).toEqual(['planning', 'attendanceCorrection'])
    await s.save()
    expect(sent('set_polling_interval')).toEqual([])
    expect(sent('set_planning_config')).toEqual([
      { workingHoursStart: '09:00', workingHoursEnd: '18:00', workingWeekdays: 31, gridMinutes: 30 },
    ])
    expect(sent('set_attendance_correction')).toEqual([
      {
        lateStartEnabled: true,
        lateStartMaxMinutes: 10,
        earlyFinishEnabled: true,
        earlyFinishMaxMinutes: 25,
        earlyFinishIgnoreEducatorExit: false,
        earlyStartEnabled: true,
        earlyStartMaxMinutes: 12,
      },
    ])
    expect(s.dirtyCount.value).toBe(0)
    expect(toastTexts()).toEqual(['success:Ayarlar kaydedildi'])
  })

  it.each([
    ['above the limit', 150, 120],
    ['emptied', '', 20],
    ['a fraction', 7.8, 7],
    ['negative', -4, 0],
  ])('a minutes value %s is sent and shown clamped', async (_, typed, expected) => {
    const s = useSettingsForm()
    await s.load()
    ;(s.form.value as unknown as Record<string, unknown>).earlyFinishMaxMinutes = typed
    await s.save()
    expect(sent('set_attendance_correction')[0]?.earlyFinishMaxMinutes).toBe(expected)
    expect(s.form.value.earlyFinishMaxMinutes).toBe(expected)
    expect(s.dirtyCount.value).toBe(0)
  })

  it('a failed section keeps its values dirty, the others save, one toast per failure', async () => {
    answers.set_polling_interval = () => Promise.reject('pool_unavailable')
    const s = useSettingsForm()
    await s.load()
    s.form.value.pollingSeconds = 30
    s.form.value.planning.working_weekdays = 5
    await s.save()
    expect(s.dirty.value).toEqual(['polling'])
    expect(s.form.value.pollingSeconds).toBe(30)
    expect(toastTexts()).toEqual(['error:Kontrol sıklığı kaydedilemedi'])
    // Pressing again retries only what is left.
    answers.set_polling_interval = () => null
    await s.save()
    expect(sent('set_planning_config')).toHaveLength(1)
    expect(sent('set_polling_interval')).toEqual([{ seconds: 30 }, { seconds: 30 }])
    expect(s.dirtyCount.value).toBe(0)
  })

  it('load takes defaults for absent members and 1 second for a failed interval', async () => {
    answers.get_polling_interval = () => Promise.reject('pool_unavailable')
    answers.get_tenant_config = () => ({ working_hours_start: '07:30', working_hours_end: '19:00', working_weekdays: 1, grid_minutes: 10 })
    const s = useSettingsForm()
    await s.load()
    expect(s.form.value).toMatchObject({
      pollingSeconds: 1,
      planning: { working_hours_start: '07:30', working_hours_end: '19:00', working_weekdays: 1, grid_minutes: 10 },
      lateStartMaxMinutes: 20,
      earlyFinishMaxMinutes: 20,
      earlyStartMaxMinutes: 15,
      earlyStartEnabled: false,
      earlyFinishIgnoreEducatorExit: true,
    })
    expect(s.dirtyCount.value).toBe(0)
  })

  it('discard after a failed config read keeps the shown values; the correction baseline falls back', async () => {
    const s = useSettingsForm()
    await s.load()
    s.form.value.planning.grid_minutes = 60
    answers.get_tenant_config = () => Promise.reject('pool_unavailable')
    await s.discard()
    expect(s.form.value.planning.grid_minutes).toBe(60)
    // The hub's 10 minutes stay on the form while the baseline holds the default of 20.
    expect(s.form.value.lateStartMaxMinutes).toBe(10)
    expect(s.dirty.value).toEqual(['attendanceCorrection'])
  })
})

describe('settings answers that come late', () => {
  it('what is typed while the load runs stays, dirty; the rest takes the stored values', async () => {
    const held = heldAnswer(CONFIG)
    answers.get_tenant_config = () => held.answer
    const s = useSettingsForm()
    const loading = s.load()
    await flushPromises()
    expect(s.loaded.value).toBe(false)
    s.form.value.planning.working_hours_start = '08:30'
    s.form.value.earlyStartMaxMinutes = 9
    held.release()
    await loading
    expect(s.loaded.value).toBe(true)
    expect(s.form.value).toMatchObject({
      pollingSeconds: 5,
      planning: { working_hours_start: '08:30', working_hours_end: '18:00', working_weekdays: 31, grid_minutes: 15 },
      lateStartMaxMinutes: 10,
      earlyStartMaxMinutes: 9,
    })
    expect(s.dirty.value).toEqual(['planning', 'attendanceCorrection'])
    expect(s.baseline.value.planning.working_hours_start).toBe('09:00')
  })

  it('the page shows no working hours until the stored ones arrive, then those', async () => {
    answers.get_stored_credentials_meta = () => null
    answers.get_notification_prefs = () => ({ mode: 'off' })
    const held = heldAnswer(CONFIG)
    answers.get_tenant_config = () => held.answer
    const router = createRouter({ history: createMemoryHistory(), routes: [{ path: '/', component: SettingsView }] })
    await router.push('/')
    const m = mount({ template: '<RouterView />' }, { plugins: [router] })
    await router.isReady()
    await flushPromises()
    const hours = () => [...m.el.querySelectorAll<HTMLInputElement>('input[type="time"]')].map((i) => i.value)
    const card = () => m.el.querySelector('[aria-label="Planlama ve Çizelge"]')!
    expect(hours()).toEqual([])
    expect(card().getAttribute('aria-busy')).toBe('true')
    expect(card().textContent).toContain('Kayıtlı ayarlar okunuyor…')
    held.release()
    await flushPromises()
    expect(hours()).toEqual(['09:00', '18:00'])
    expect(card().getAttribute('aria-busy')).toBeNull()
    m.unmount()
  })
})

describe('switch and notification answers that come late', () => {
  const flip = (checked: boolean) => ({ target: { checked } }) as unknown as Event

  it('a switch is loading until its read answers; a flip made meanwhile stays, else the stored state shows', async () => {
    const sent: boolean[] = []
    const s = useSentSwitch(true, async (on) => void sent.push(on), 'failed', 'test switch')
    const held = heldAnswer<unknown>(true)
    const loading = s.load(() => held.answer)
    expect(s.loaded.value).toBe(false)
    await s.change(flip(false))
    held.release()
    await loading
    expect(s.loaded.value).toBe(true)
    expect(s.on.value).toBe(false)
    expect(sent).toEqual([false])

    const quiet = useSentSwitch(true, async () => {}, 'failed', 'test switch')
    await quiet.load(async () => false)
    expect(quiet.on.value).toBe(false)
    // A failed read keeps the initial state and ends the loading.
    const broken = useSentSwitch(true, async () => {}, 'failed', 'test switch')
    await broken.load(() => Promise.reject('db: locked'))
    expect([broken.loaded.value, broken.on.value]).toEqual([true, true])
  })

  it('the notification mode chosen while the stored one is read stays chosen; a refused choice lets the stored one show', async () => {
    answers.set_notification_prefs = (a) => (a as { prefs: unknown }).prefs
    const held = heldAnswer({ mode: 'when_closed' })
    answers.get_notification_prefs = () => held.answer
    const store = useNotificationPrefsStore()
    const loading = store.load()
    await store.save({ mode: 'always' })
    held.release()
    await loading
    expect(store.prefs.mode).toBe('always')

    const again = heldAnswer({ mode: 'off' })
    answers.get_notification_prefs = () => again.answer
    answers.set_notification_prefs = () => Promise.reject('db: locked')
    const reading = store.load()
    await expect(store.save({ mode: 'when_closed' })).rejects.toBe('db: locked')
    again.release()
    await reading
    expect(store.prefs.mode).toBe('off')
  })

  it('the keep-awake and notification cards show no control until their answers arrive (desktop build)', async () => {
    const { kind, remote } = platform
    Object.assign(platform, { kind: 'desktop', remote: false })
    try {
      answers.get_stored_credentials_meta = () => null
      const awake = heldAnswer(false)
      const mode = heldAnswer({ mode: 'off' })
      answers.get_keep_awake = () => awake.answer
      answers.get_notification_prefs = () => mode.answer
      const router = createRouter({ history: createMemoryHistory(), routes: [{ path: '/', component: SettingsView }] })
      await router.push('/')
      const m = mount({ template: '<RouterView />' }, { plugins: [router] })
      await router.isReady()
      await flushPromises()
      const card = (name: string) => m.el.querySelector(`[aria-label="${name}"]`)!
      const awakeCard = () => card('Bilgisayarın uykuya geçmesini engelle')
      const notifyCard = () => card('Bildirimler')
      expect(awakeCard().getAttribute('aria-busy')).toBe('true')
      expect(awakeCard().querySelector('input')).toBeNull()
      awake.release()
      await flushPromises()
      expect(awakeCard().querySelector<HTMLInputElement>('input[type="checkbox"]')?.checked).toBe(false)
      expect(notifyCard().getAttribute('aria-busy')).toBe('true')
      expect(notifyCard().querySelector('input')).toBeNull()
      mode.release()
      await flushPromises()
      expect(notifyCard().getAttribute('aria-busy')).toBeNull()
      const checked = [...notifyCard().querySelectorAll<HTMLInputElement>('input[type="radio"]')].map((r) => r.checked)
      expect(checked).toEqual([false, false, true])
      m.unmount()
    } finally {
      Object.assign(platform, { kind, remote })
    }
  })
})

describe('settings helpers', () => {
  it.each([
    ['desktop', false, ['theme', 'polling', 'access', 'keepAwake', 'autostart', 'notifications', 'updater', 'planning', 'correction']],
    ['desktop', true, ['theme', 'polling', 'access', 'keepAwake', 'client', 'autostart', 'notifications', 'updater', 'planning', 'correction']],
    ['web', true, ['theme', 'access', 'notifications', 'planning', 'correction']],
  ] as const)('cards of the %s build (remote %s)', (kind, remote, cards) => {
    expect(cardSet(kind, remote)).toEqual(cards)
  })

  it.each([
    ['invalid_url: bad scheme', 'Adres geçersiz. Örnek: 192.168.1.20 veya 192.168.1.20:8080'],
    ['EMPTY_URL', 'Adres geçersiz. Örnek: 192.168.1.20 veya 192.168.1.20:8080'],
    [new Error('Network_Error: connection refused'), 'Ana bilgisayara ulaşılamadı. Adresi ve ağı kontrol edin.'],
    ['client_not_ready', 'Beklenmeyen bir hata oluştu.'],
  ])('client card error %s', (error, text) => {
    expect(clientErrorMessage(error)).toBe(text)
  })

  it.each([
    ['08:00', '08:30', 'Pencere en az 40 dk olmalı.', true],
    ['08:00', '08:40', 'Çizelgenin alt ve üst sınırı; ders en az 40 dk olduğundan pencere > 40 dk olmalı.', false],
    ['10:00', '10:00', 'Bitiş saati başlangıçtan büyük olmalı.', true],
    ['10:00', '', 'Bitiş saati başlangıçtan büyük olmalı.', true],
  ])('working window %s–%s', (start, end, text, error) => {
    expect(windowMessage(start, end)).toEqual({ text, error })
  })

  it('Monday and Wednesday make the mask 5', () => {
    expect(toggleWeekday(toggleWeekday(0, 0), 2)).toBe(5)
    expect(toggleWeekday(5, 0)).toBe(4)
  })
})

describe('settings page notifications (web build)', () => {
  async function mountPage(granted: { now: boolean; onRequest: boolean }) {
    answers.get_stored_credentials_meta = () => ({ username: 'zuvuser', server_url: 'http://10.0.0.2' })
    answers.get_notification_prefs = () => ({ mode: 'when_closed' })
    answers.set_notification_prefs = (a) => (a as { prefs: unknown }).prefs
    const check = vi.spyOn(platform, 'isNotificationPermissionGranted').mockResolvedValue(granted.now)
    const request = vi.spyOn(platform, 'requestNotificationPermission').mockResolvedValue(granted.onRequest)
    const router = createRouter({
      history: createMemoryHistory(),
      routes: [
        { path: '/', component: SettingsView },
        { path: '/history', component: { render: () => null } },
      ],
    })
    await router.push('/')
    const m = mount({ template: '<RouterView />' }, { plugins: [router] })
    await router.isReady()
    await flushPromises()
    const radio = (label: string) =>
      [...m.el.querySelectorAll('label')].find((l) => l.textContent?.trim() === label)!.querySelector('input')!
    return { m, check, request, radio, router }
  }

  it('a refused permission saves nothing and shows the refusal; "Kapalı" never asks', async () => {
    const { m, request, check, radio } = await mountPage({ now: false, onRequest: false })
    // Only the five cards of the web build.
    expect([...m.el.querySelectorAll('h2')].map((h) => h.textContent?.trim())).toEqual([
      'Tema',
      'Zuv Erişim Bilgileri',
      'Bildirimler',
      'Planlama ve Çizelge',
      'Ders Saati Otomatik Düzeltmesi',
    ])
    radio('Her zaman').click()
    await flushPromises()
    expect(request).toHaveBeenCalledTimes(1)
    expect(sent('set_notification_prefs')).toEqual([])
    expect(toastTexts()).toContain('error:Bildirim izni reddedildi. Tarayıcının veya masaüstünün bildirim ayarlarından izin verebilirsiniz.')
    expect(radio('Uygulama kapalı veya simge durumundayken').checked).toBe(true)
    check.mockClear()
    request.mockClear()
    radio('Kapalı').click()
    await flushPromises()
    expect(check).not.toHaveBeenCalled()
    expect(request).not.toHaveBeenCalled()
    expect(sent('set_notification_prefs')).toEqual([{ prefs: { mode: 'off' } }])
    m.unmount()
  })

  it('a granted request saves the mode; a refused save puts the old mode back', async () => {
    const { m, radio } = await mountPage({ now: false, onRequest: true })
    radio('Her zaman').click()
    await flushPromises()
    expect(sent('set_notification_prefs')).toEqual([{ prefs: { mode: 'always' } }])
    expect(radio('Her zaman').checked).toBe(true)
    answers.set_notification_prefs = () => Promise.reject('db: locked')
    radio('Kapalı').click()
    await flushPromises()
    expect(radio('Her zaman').checked).toBe(true)
    expect(toastTexts()).toContain('error:Bildirim ayarı kaydedilemedi')
    m.unmount()
  })

  it('leaving with unsaved changes asks, "Geri dön" stays; closing the window warns only while dirty', async () => {
    const { m, router } = await mountPage({ now: true, onRequest: true })
    const unload = () => {
      const e = new Event('beforeunload', { cancelable: true })
      window.dispatchEvent(e)
      return e.defaultPrevented
    }
    expect(unload()).toBe(false)
    const grid = [...m.el.querySelectorAll('label')].find((l) => l.textContent?.trim() === '30 dk')!.querySelector('input')!
    grid.click()
    await flushPromises()
    expect(m.el.textContent).toContain('1 ayar değişikliği bekliyor')
    expect(unload()).toBe(true)
    const confirm = useConfirm()
    const leaving = router.push('/history')
    await flushPromises()
    expect(confirm.options.value?.title).toBe('Kaydedilmemiş değişiklikler')
    confirm.answer(false)
    await leaving
    expect(router.currentRoute.value.path).toBe('/')
    expect(grid.checked).toBe(true)
    const leavingAgain = router.push('/history')
    await flushPromises()
    confirm.answer(true)
    await leavingAgain
    expect(router.currentRoute.value.path).toBe('/history')
    // The page is gone and so is its window handler.
    expect(unload()).toBe(false)
    m.unmount()
  })
})
