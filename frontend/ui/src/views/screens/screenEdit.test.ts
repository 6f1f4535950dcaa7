import { createPinia, setActivePinia } from 'pinia'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { createMemoryHistory, createRouter, type Router } from 'vue-router'
import { platform } from '../../platform'
import { useConfirm } from '../../stores/confirm'
import { useToasts } from '../../stores/toasts'
import { flushPromises, mount } from '../../testing/mount'
import ScreenEditView from '../ScreenEditView.vue'

let answers: Record<string, (args?: Record<string, unknown>) => unknown>
let calls: { command: string; args?: Record<string, unknown> }[]
let router: Router

const STORED = {
  id: 4,
  name: 'Kapı',
  kind: 'educator_session_tracking',
  mode: 'local',
  access_code: 'AAAABBBB',
  password: '',
  relay_url: null,
  role_filter: 'all',
  name_display: 'masked',
  enabled: true,
  config_json: JSON.stringify({ educator_uuid: 'e-1' }),
}
const EDUCATORS = [
  { uuid: 'e-1', display_name: 'İlker Yılmaz', source: 'zuv' },
  { uuid: 'e-2', display_name: 'Irmak Su', source: 'zuv' },
  { uuid: 'e-3', display_name: 'İlknur Yerel', source: 'local' },
]

beforeEach(() => {
  setActivePinia(createPinia())
  answers = {
    get_screen: () => ({ ...STORED }),
    list_educators: () => EDUCATORS,
    list_screens: () => [],
    get_network_info: () => ({ local_ip: '10.0.0.5', port: 8787, worker_url: 'https://w' }),
  }
  calls = []
  vi.spyOn(platform, 'call').mockImplementation(async (command: string, args?: Record<string, unknown>) => {
    calls.push({ command, args })
    const a = answers[command]
    if (!a) throw new Error(`unexpected ${command}`)
    return a(args) as never
  })
  vi.spyOn(platform, 'subscribe').mockResolvedValue(() => {})
  router = createRouter({
    history: createMemoryHistory(),
    routes: [
      { path: '/screens', component: { template: '<p/>' } },
      { path: '/screens/yeni', name: 'screen-new', component: ScreenEditView },
      { path: '/screens/:id', name: 'screen-edit', component: ScreenEditView },
    ],
  })
})
afterEach(() => {
  vi.restoreAllMocks()
  vi.useRealTimers()
  document.body.innerHTML = ''
})

async function open(path: string) {
  await router.push(path)
  const m = mount({ template: '<RouterView />' }, { plugins: [router] })
  await flushPromises()
  return m
}
const text = () => document.body.textContent ?? ''
const lastToast = () => useToasts().toasts.value.at(-1)?.message
const button = (label: string) => [...document.querySelectorAll('button')].find((b) => b.textContent?.trim() === label || b.title === label)!
const submit = async () => {
  document.querySelector('form')!.dispatchEvent(new Event('submit', { cancelable: true }))
  await flushPromises()
}
const input = async (el: HTMLInputElement | HTMLSelectElement, value: string) => {
  el.value = value
  el.dispatchEvent(new Event(el instanceof HTMLSelectElement ? 'change' : 'input'))
  await flushPromises()
}

describe('screen editor', () => {
  it('checks a new screen in order and sends nothing until the form is complete', async () => {
    const m = await open('/screens/yeni')
    await submit()
    expect(lastToast()).toBe('Ekran adı boş bırakılamaz')
    await input(document.querySelector<HTMLInputElement>('#field-name')!, 'Servis 1')
    await submit()
    expect(lastToast()).toBe('Şifre boş bırakılamaz')
    await input(document.querySelector<HTMLInputElement>('#field-password')!, 'gizli')
    answers.list_services = () => []
    await input(document.querySelector<HTMLSelectElement>('#field-kind')!, 'service_tracking')
    await submit()
    expect(lastToast()).toBe('En az bir servis seçin.')
    expect(calls.some((c) => c.command === 'create_screen')).toBe(false)
    m.unmount()
  })

  it('an existing screen keeps an empty password, saves nothing unchanged, and a renewal is no change', async () => {
    const m = await open('/screens/4')
    expect(document.querySelector<HTMLInputElement>('#field-password')!.value).toBe('')
    await submit()
    expect(lastToast()).toBe('Kaydedilecek bir değişiklik yok.')

    await input(document.querySelector<HTMLInputElement>('#field-name')!, 'Kapı 2')
    expect(text()).toContain('Kaydedilmemiş değişiklikler')
    answers.regenerate_access_code = () => ({ ...STORED, access_code: 'CCCCDDDD' })
    button('Yenile').click()
    await flushPromises()
    useConfirm().answer(true)
    await flushPromises()
    expect(document.querySelector<HTMLInputElement>('#field-access-code')!.value).toBe('CCCCDDDD')
    expect(text()).toContain('Kaydedilmemiş değişiklikler')
    // Back to the stored name: only the renewal differs from what was loaded, and it is no change.
    await input(document.querySelector<HTMLInputElement>('#field-name')!, 'Kapı')
    expect(text()).not.toContain('Kaydedilmemiş değişiklikler')
    m.unmount()
  })

  it('the educator picker offers Zuv educators by Turkish lower case and keeps a mouse choice past the blur', async () => {
    const m = await open('/screens/4')
    const field = document.querySelector<HTMLInputElement>('#field-educator')!
    expect(field.value).toBe('İlker Yılmaz')
    field.dispatchEvent(new Event('focus'))
    await input(field, 'İL')
    const options = () => [...document.querySelectorAll('[role="option"]')].map((o) => o.textContent?.trim())
    expect(options()).toEqual(['İlker Yılmaz'])
    await input(field, 'ır')
    expect(options()).toEqual(['Irmak Su'])

    vi.useFakeTimers()
    document.querySelector('[role="option"] a')!.dispatchEvent(new MouseEvent('mousedown', { bubbles: true, cancelable: true }))
    field.dispatchEvent(new Event('blur'))
    await vi.advanceTimersByTimeAsync(250)
    vi.useRealTimers()
    await flushPromises()
    expect(field.value).toBe('Irmak Su')
    expect(options()).toEqual([])
    await submit()
    const update = calls.find((c) => c.command === 'update_screen')
    expect(JSON.parse((update?.args?.input as { config_json: string }).config_json).educator_uuid).toBe('e-2')
    m.unmount()
  })
})
