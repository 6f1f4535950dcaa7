import { createPinia, setActivePinia } from 'pinia'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import ExternalProviderModal from '../../components/ExternalProviderModal.vue'
import { platform } from '../../platform'
import { flushPromises, mount } from '../../testing/mount'
import AutoSyncModal from './AutoSyncModal.vue'
import { answerCalls, type Answer, type Call } from '../../testing/platformCalls'

let answers: Record<string, Answer>
let calls: Call[]

beforeEach(() => {
  setActivePinia(createPinia())
  document.body.innerHTML = ''
  calls = []
  answerCalls(calls, () => answers)
  vi.spyOn(platform, 'subscribe').mockImplementation(async () => () => {})
})
afterEach(() => vi.restoreAllMocks())

const called = (command: string) => calls.filter((c) => c.command === command)
const button = (text: string) => [...document.querySelectorAll('button')].find((b) => b.textContent?.trim() === text) as HTMLButtonElement
const job = (name: 'import' | 'saat', times: string[], enabled = false) => ({
  job: name,
  enabled,
  triggers: times.map((time) => ({ time, span_days: 0 })),
  weekdays: 127,
  create_local_unmatched: false,
  update_on_time_change: true,
  last_run_at: null as string | null,
  last_run_status: null as string | null,
  last_run_summary: null,
})

describe('auto-run dialog', () => {
  it('a run now drops that tab’s unsaved edits and keeps the other tab’s', async () => {
    let stored = [job('import', ['08:00']), job('saat', ['18:00'])]
    answers = {
      get_auto_sync_jobs: () => stored,
      run_auto_sync_now: () => {
        stored = [{ ...job('import', ['08:00']), last_run_at: 'x', last_run_status: 'ok' }, job('saat', ['18:00'])]
        return null
      },
    }
    const w = mount(AutoSyncModal, { props: { tab: 'import' }, events: ['close', 'changed'] })
    await flushPromises()
    const newTime = document.querySelector('input[aria-label="Yeni tetikleme saati"]') as HTMLInputElement
    newTime.value = '9:30'
    newTime.dispatchEvent(new Event('input'))
    button('Tetikleme ekle').click()
    await flushPromises()
    button('Saatler').click()
    await flushPromises()
    newTime.value = '19:00'
    newTime.dispatchEvent(new Event('input'))
    button('Tetikleme ekle').click()
    await flushPromises()
    button('İçe aktarma').click()
    await flushPromises()
    const times = () => [...document.querySelectorAll('[data-testid="trigger-row"] input')].map((i) => (i as HTMLInputElement).value)
    expect(times()).toEqual(['08:00', '09:30'])
    button('Şimdi çalıştır').click()
    await flushPromises()
    expect(called('run_auto_sync_now')[0].args).toEqual({ job: 'import' })
    expect(times()).toEqual(['08:00'])
    button('Saatler').click()
    await flushPromises()
    expect(times()).toEqual(['18:00', '19:00'])
    w.unmount()
  })

  it('an enabled job without triggers cannot be saved; a disabled one can', async () => {
    answers = { get_auto_sync_jobs: () => [job('import', [], true), job('saat', [])], set_auto_sync_job: (a) => a!.job }
    const w = mount(AutoSyncModal, { props: { tab: 'import' }, events: ['close', 'changed'] })
    await flushPromises()
    expect(document.body.textContent).toContain('Otomatik çalıştırmayı açmak için en az bir tetikleme ekleyin.')
    expect(button('Kaydet').disabled).toBe(true)
    const toggle = document.querySelector('input.toggle') as HTMLInputElement
    toggle.click()
    await flushPromises()
    button('Kaydet').click()
    await flushPromises()
    expect(called('set_auto_sync_job')[0].args).toMatchObject({ job: { job: 'import', enabled: false, triggers: [] } })
    expect(w.emitted('changed')).toHaveLength(1)
    w.unmount()
  })
})

describe('provider dialog', () => {
  const stored: Record<string, unknown> = { lila: { server_url: 'http://s/LilaMobil', username: 'kurum' }, ecop: null, yopeck: null }

  it('offers a switch to a saved provider that is not the connected one, without asking for its password', async () => {
    answers = {
      get_external_provider: () => 'yopeck',
      get_provider_credentials: (a) => stored[a!.provider as string] ?? null,
      get_ecop_transport: () => 'mysql',
      wecos_session_status: () => null,
      set_external_provider: () => null,
    }
    const w = mount(ExternalProviderModal, { events: ['close', 'changed', 'remove'] })
    await flushPromises()
    expect(document.body.textContent).not.toContain('Bu program zaten yapılandırılmış.')
    const select = document.querySelector('select') as HTMLSelectElement
    select.value = 'lila'
    select.dispatchEvent(new Event('change'))
    await flushPromises()
    expect(document.body.textContent).toContain('✓ Bu program zaten yapılandırılmış.')
    button('Bu programa geç').click()
    await flushPromises()
    expect(called('set_external_provider').map((c) => c.args)).toEqual([{ provider: 'lila' }])
    expect(called('save_provider_credentials')).toEqual([])
    expect([w.emitted('changed')?.length, w.emitted('close')?.length]).toEqual([1, 1])
    w.unmount()
  })

  it('in eÇop web mode saving only connects eÇop', async () => {
    answers = {
      get_external_provider: () => 'ecop',
      get_provider_credentials: () => null,
      get_ecop_transport: () => 'web',
      wecos_session_status: () => '2025-01-01 10:00',
      set_external_provider: () => null,
    }
    const w = mount(ExternalProviderModal, { events: ['close', 'changed', 'remove'] })
    await flushPromises()
    expect(document.body.textContent).toContain('Oturum açık · 2025-01-01 10:00')
    expect(button('Test et')).toBeUndefined()
    button('Kaydet').click()
    await flushPromises()
    expect(called('set_external_provider').map((c) => c.args)).toEqual([{ provider: 'ecop' }])
    expect(called('save_provider_credentials')).toEqual([])
    w.unmount()
  })
})
