import { createPinia, setActivePinia } from 'pinia'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { createMemoryHistory, createRouter, type Router } from 'vue-router'
import { platform } from '../../platform'
import { flushPromises, mount } from '../../testing/mount'
import SetupWizardView from '../SetupWizardView.vue'
import { resumeStep } from './resume'
import { classifySetupError, clientErrorText, loadingErrorText } from './setupErrors'

let router: Router
beforeEach(async () => {
  setActivePinia(createPinia())
  sessionStorage.clear()
  document.body.innerHTML = ''
  router = createRouter({
    history: createMemoryHistory(),
    routes: [
      { path: '/', name: 'live', component: { render: () => null } },
      { path: '/setup', name: 'setup', component: SetupWizardView },
      { path: '/mebbis-match', name: 'mebbis-match', component: { render: () => null } },
    ],
  })
  await router.push('/setup')
})
afterEach(() => vi.restoreAllMocks())

const type = (el: Element | null, value: string) => {
  ;(el as HTMLInputElement).value = value
  el!.dispatchEvent(new Event('input'))
}
const clickText = async (text: string) => {
  const b = [...document.querySelectorAll('button')].find((x) => x.textContent!.trim() === text)
  if (!b) throw new Error(`no button ${text}: ${document.body.textContent}`)
  b.click()
  await flushPromises()
}
const submit = async () => {
  document.querySelector('form')!.dispatchEvent(new Event('submit'))
  await flushPromises()
}

describe('the setup errors', () => {
  const two = [
    { kurum_adi: 'A', mernis_kodu: '1', adres: 'Merkez' },
    { kurum_adi: 'A', mernis_kodu: '2', adres: 'Şube' },
  ]
  it.each([
    [`tenant_picker_required:${JSON.stringify(two)}`, { kind: 'picker', candidates: two }],
    ['tenant_picker_required:{broken', { kind: 'creds', error: 'unexpected' }],
    ['ZUV_REM_NAME_MISSING', { kind: 'loading', code: 'zuv_rem_name_missing' }],
    ['tenant_check_unreachable: timeout', { kind: 'loading', code: 'tenant_check_unreachable' }],
    ['invalid_credentials', { kind: 'creds', error: 'invalid_credentials' }],
    ['error sending request for url', { kind: 'creds', error: 'server_unreachable' }],
    ['HTTP 502', { kind: 'creds', error: 'server_unreachable' }],
    ['tenant_mismatch:{}', { kind: 'creds', error: 'unexpected' }],
  ])('%s → %j', (text, failure) => expect(classifySetupError(text)).toEqual(failure))

  it.each([
    ['invalid_url', 'Adres geçersiz. Örnek: 192.168.1.20 veya 192.168.1.20:8080'],
    ['empty_url', 'Adres geçersiz. Örnek: 192.168.1.20 veya 192.168.1.20:8080'],
    ['network_error: refused', 'Ana bilgisayara ulaşılamadı. Adresi ve ağı kontrol edin.'],
    ['invalid_credentials', 'Kullanıcı adı veya şifre hatalı. Ana bilgisayarda kurulumun tamamlandığından emin olun.'],
    ['rate_limited', 'Çok fazla deneme yapıldı. 15 dakika sonra tekrar deneyin.'],
    ['invalid_response', 'Beklenmeyen bir hata oluştu.'],
  ])('client %s → %s', (text, shown) => expect(clientErrorText(text)).toBe(shown))

  it('loading codes have their texts; anything else shows as it came', () => {
    expect(loadingErrorText('zuv_rem_name_missing')).toBe('Zuv hesabınızda kurum bilgisi eksik. Yöneticinizle iletişime geçin.')
    expect(loadingErrorText('pool_unavailable')).toBe('pool_unavailable')
  })
})

describe('the step a reload comes back to', () => {
  const none = { access: false, tenant: '' }
  it.each([
    ['a fresh folder', 'needs_setup', null, none, 'welcome'],
    ['the welcome step', 'needs_setup', 'welcome', none, 'welcome'],
    ['the credentials step', 'needs_setup', 'credentials', none, 'credentials'],
    ['a download that did not get to store the access', 'needs_setup', 'loading', none, 'credentials'],
    ['the client step', 'needs_setup', 'client', none, 'client'],
    ['a stored access without an institution', 'needs_setup', 'credentials', { access: true, tenant: ' ' }, 'reread'],
    ['a signed-out copy that lost its institution', 'locked', null, { access: true, tenant: '' }, 'reread'],
    ['the access stored, in a new window', 'needs_local_user', null, none, 'loading'],
    ['the access stored, on the download', 'needs_local_user', 'loading', none, 'loading'],
    ['the user step', 'needs_local_user', 'local_user', none, 'local_user'],
    ['the user made and signed in', 'ready', 'local_user', none, 'mebbis'],
    ['the MEBBİS step', 'ready', 'mebbis', none, 'mebbis'],
    ['a finished setup', 'ready', null, none, null],
  ] as const)('%s (%s, on %s) resumes at %s', (_name, status, remembered, stored, step) => {
    expect(resumeStep(status, remembered, stored)).toBe(step)
  })
})

describe('the setup wizard', () => {
  function program(handlers: Record<string, (a: any) => unknown>) {
    const calls: [string, any][] = []
    vi.spyOn(platform, 'call').mockImplementation(async (c: string, a?: unknown) => {
      calls.push([c, a])
      const h = handlers[c]
      if (!h) throw new Error(`unexpected ${c}`)
      return h(a) as never
    })
    return calls
  }
  const fresh = { get_stored_credentials_meta: () => null, get_tenant_config: () => ({ tenant: '' }) }
  // The program's start-up state: a fresh folder until an access was sent.
  const stateAfter = (calls: () => [string, any][]) => () => ({
    status: calls().some(([c]) => c === 'setup_credentials') ? 'needs_local_user' : 'needs_setup',
  })

  // A fresh folder up to its first user, whose first sign-in fails on the pool and the next opens `session`.
  function firstSignInFails(session: { id: number; username: string; remembered_username: string | null }) {
    let logins = 0
    const calls = program({
      ...fresh,
      setup_credentials: () => null,
      get_startup_state: stateAfter(() => calls),
      sync_all_individuals: () => ({ count: 0 }),
      local_user_create: () => null,
      local_user_login: () => {
        if (++logins === 1) throw new Error('pool_unavailable')
        return session
      },
      local_user_session: () => session,
    })
    return calls
  }

  async function toCredentials(url: string) {
    await clickText('Kuruluma Başla')
    type(document.querySelector('#setup-server-url'), url)
    type(document.querySelector('#setup-username'), ' kurum ')
    type(document.querySelector('input[type=password]'), 'gizli')
  }

  it('stored credentials with an empty institution re-read it and leave for "/" when that completes setup', async () => {
    let status = 'needs_setup'
    const calls = program({
      get_stored_credentials_meta: () => ({ username: 'kurum', server_url: 'http://z' }),
      get_tenant_config: () => ({ tenant: '  ' }),
      sync_tenant_from_api: () => {
        status = 'needs_local_user'
      },
      get_startup_state: () => ({ status }),
    })
    const w = mount({ template: '<RouterView />' }, { plugins: [router] })
    await flushPromises()
    expect(calls.map(([c]) => c)).toContain('sync_tenant_from_api')
    expect(router.currentRoute.value.path).toBe('/')
    w.unmount()
  })

  it('the picker resends the very credentials with the choice; the address is sent as its origin', async () => {
    const candidates = [
      { kurum_adi: 'Kurum', mernis_kodu: '111', adres: 'Merkez Mah.' },
      { kurum_adi: 'Kurum', mernis_kodu: '222', adres: 'Şube Mah.' },
    ]
    const calls = program({
      ...fresh,
      setup_credentials: (a) => {
        if (!a.args.tenant_picker_choice) throw `tenant_picker_required:${JSON.stringify(candidates)}`
      },
      get_startup_state: stateAfter(() => calls),
      sync_all_individuals: () => ({ count: 3 }),
    })
    const w = mount({ template: '<RouterView />' }, { plugins: [router] })
    await flushPromises()
    await toCredentials(' http://10.0.0.5:3000/giris ')
    await submit()
    expect((document.querySelector('#setup-server-url') as HTMLInputElement).value).toBe('http://10.0.0.5:3000')
    const dialog = document.querySelector('[role=dialog][aria-label="Kurumunuzu Seçin"]')!
    expect(dialog.textContent).toContain('Şube Mah.')
    const confirm = [...dialog.querySelectorAll('button')].find((b) => b.textContent!.trim() === 'Onayla')!
    expect(confirm.disabled).toBe(true)
    ;(dialog.querySelectorAll('input[type=radio]')[1] as HTMLInputElement).click()
    await flushPromises()
    confirm.click()
    await flushPromises()
    const setups = calls.filter(([c]) => c === 'setup_credentials').map(([, a]) => a.args)
    expect(setups).toEqual([
      { server_url: 'http://10.0.0.5:3000', username: 'kurum', password: 'gizli' },
      { server_url: 'http://10.0.0.5:3000', username: 'kurum', password: 'gizli', tenant_picker_choice: { kurum_adi: 'Kurum', mernis_kodu: '222' } },
    ])
    expect(document.body.textContent).toContain('Quorel için Kullanıcı Hesabı Oluşturun')
    w.unmount()
  })

  it('"Tekrar Dene" after a failed download repeats the whole submit', async () => {
    let downloads = 0
    const calls = program({
      ...fresh,
      setup_credentials: () => null,
      get_startup_state: stateAfter(() => calls),
      sync_all_individuals: () => {
        if (++downloads === 1) throw new Error('zuv: HTTP 500')
        return { count: 1 }
      },
    })
    const w = mount({ template: '<RouterView />' }, { plugins: [router] })
    await flushPromises()
    await toCredentials('http://10.0.0.5:3000')
    await submit()
    // A program text comes after the sentence that says what failed and what to do.
    const alert = document.querySelector('[role=alert]')!
    expect(alert.textContent).toContain('Kişi listesi Zuv sunucusundan indirilemedi.')
    expect(alert.querySelector('[data-testid=failure-detail]')!.textContent).toBe('zuv: HTTP 500')
    await clickText('Tekrar Dene')
    expect(calls.filter(([c]) => c === 'setup_credentials')).toHaveLength(2)
    expect(downloads).toBe(2)
    expect(document.body.textContent).toContain('Quorel için Kullanıcı Hesabı Oluşturun')
    w.unmount()
  })

  it('wrong credentials stay on the form with their text', async () => {
    program({ ...fresh, setup_credentials: () => Promise.reject('invalid_credentials') })
    const w = mount({ template: '<RouterView />' }, { plugins: [router] })
    await flushPromises()
    await toCredentials('http://10.0.0.5:3000')
    await submit()
    expect(document.querySelector('[role=alert]')!.textContent).toBe('Kullanıcı adı veya şifre hatalı')
    expect((document.querySelector('#setup-username') as HTMLInputElement).value).toBe('kurum')
    w.unmount()
  })

  it('the first user: differing passwords call nothing; a failed sign-in after creating retries only the sign-in', async () => {
    const calls = firstSignInFails({ id: 1, username: 'mudur', remembered_username: 'mudur' })
    const w = mount({ template: '<RouterView />' }, { plugins: [router] })
    await flushPromises()
    await toCredentials('http://10.0.0.5:3000')
    await submit()
    expect(document.querySelector('select')!.value).toBe('username')
    const [p1, p2] = [...document.querySelectorAll('input[type=password]')]
    type(document.querySelector('#setup-local-user'), 'mudur')
    type(p1, 'a')
    type(p2, 'b')
    await submit()
    expect(document.querySelector('[role=alert]')!.textContent).toBe('Şifreler eşleşmiyor.')
    expect(calls.map(([c]) => c)).not.toContain('local_user_create')
    type(p2, 'a')
    await submit()
    expect(document.querySelector('[role=alert] [data-testid=failure-detail]')!.textContent).toBe('pool_unavailable')
    await submit()
    expect(calls.filter(([c]) => c === 'local_user_create')).toHaveLength(1)
    expect(calls.filter(([c]) => c === 'local_user_login').map(([, a]) => a)).toEqual([
      { username: 'mudur', password: 'a', remember: true, autoLogin: false },
      { username: 'mudur', password: 'a', remember: true, autoLogin: false },
    ])
    expect(document.body.textContent).toContain("MEBBİS'ten Kişi Listelerini Çek (İsteğe Bağlı)")
    await clickText('Şimdilik Atla')
    expect(router.currentRoute.value.path).toBe('/')
    w.unmount()
  })

  it('a new name after a creation creates again', async () => {
    const calls = firstSignInFails({ id: 2, username: 'mudur2', remembered_username: null })
    const w = mount({ template: '<RouterView />' }, { plugins: [router] })
    await flushPromises()
    await toCredentials('http://10.0.0.5:3000')
    await submit()
    const [p1, p2] = [...document.querySelectorAll('input[type=password]')]
    type(document.querySelector('#setup-local-user'), 'mudur')
    type(p1, 'a')
    type(p2, 'a')
    await submit()
    type(document.querySelector('#setup-local-user'), 'mudur2')
    await flushPromises()
    await submit()
    expect(calls.filter(([c]) => c === 'local_user_create').map(([, a]) => a.displayName)).toEqual(['mudur', 'mudur2'])
    w.unmount()
  })

  it.each([
    ['the program restarts 800 ms later', false],
    ['leaving the wizard first cancels the restart', true],
  ])('client set-up: no test needed; a different hub version warns; %s', async (_, leaves) => {
    vi.spyOn(platform, 'appVersion').mockResolvedValue('1.5.0')
    const calls = program({
      ...fresh,
      client_probe_hub: () => ({ status: 'ok', url: 'http://10.0.0.9:8080', version: '1.4.2' }),
      client_setup: () => null,
      restart_app: () => null,
    })
    const w = mount({ template: '<RouterView />' }, { plugins: [router] })
    await flushPromises()
    await clickText('İstemci kurulumu: bu bilgisayarı kurulu bir ana bilgisayara bağla')
    type(document.querySelector('#setup-hub-url'), '10.0.0.9')
    await flushPromises()
    await clickText('Bağlantıyı Sına')
    expect(document.querySelector('[data-testid=probe-ok]')!.textContent).toBe('Bağlantı başarılı — Quorel 1.4.2')
    expect(document.querySelector('[data-testid=probe-version]')!.textContent).toContain('bu bilgisayar 1.5.0, ana bilgisayar 1.4.2')
    expect((document.querySelector('#setup-hub-url') as HTMLInputElement).value).toBe('http://10.0.0.9:8080')
    type(document.querySelector('#setup-client-user'), 'mudur')
    type(document.querySelector('input[type=password]'), 'p')
    vi.useFakeTimers()
    try {
      document.querySelector('form')!.dispatchEvent(new Event('submit'))
      await vi.advanceTimersByTimeAsync(0)
      expect(calls.at(-1)).toEqual(['client_setup', { hubUrl: 'http://10.0.0.9:8080', username: 'mudur', password: 'p', remember: true }])
      expect(document.body.textContent).toContain('Kurulum tamamlandı')
      await vi.advanceTimersByTimeAsync(799)
      expect(calls.map(([c]) => c)).not.toContain('restart_app')
      if (leaves) {
        w.unmount()
        await vi.advanceTimersByTimeAsync(10_000)
        expect(calls.map(([c]) => c)).not.toContain('restart_app')
        return
      }
      await vi.advanceTimersByTimeAsync(1)
      expect(calls.at(-1)).toEqual(['restart_app', undefined])
    } finally {
      vi.useRealTimers()
    }
    w.unmount()
  })

  it('the welcome choices wait for the program to say how far its set-up went, so that its answer cannot undo one', async () => {
    let answer: (v: unknown) => void = () => {}
    program({ ...fresh, get_startup_state: () => new Promise((r) => (answer = r)) })
    const w = mount({ template: '<RouterView />' }, { plugins: [router] })
    await flushPromises()
    const choice = (text: string) => [...document.querySelectorAll('button')].find((x) => x.textContent!.trim() === text)!
    const client = 'İstemci kurulumu: bu bilgisayarı kurulu bir ana bilgisayara bağla'
    expect([choice('Kuruluma Başla').disabled, choice(client).disabled]).toEqual([true, true])
    answer({ status: 'needs_setup' })
    await flushPromises()
    expect([choice('Kuruluma Başla').disabled, choice(client).disabled]).toEqual([false, false])
    await clickText(client)
    expect(document.querySelector('#setup-hub-url')).not.toBeNull()
    w.unmount()
  })

  it('a reload comes back to the step it left and to nothing else of the page before', async () => {
    program({ ...fresh, setup_credentials: () => Promise.reject('invalid_credentials'), get_startup_state: () => ({ status: 'needs_setup' }) })
    const before = mount({ template: '<RouterView />' }, { plugins: [router] })
    await flushPromises()
    await toCredentials('http://10.0.0.5:3000')
    await submit()
    expect(document.querySelector('[role=alert]')!.textContent).toBe('Kullanıcı adı veya şifre hatalı')
    // The reload: a new page with its own stores; only the window's session storage survives.
    before.el.remove()
    setActivePinia(createPinia())
    const after = mount({ template: '<RouterView />' }, { plugins: [router] })
    await flushPromises()
    expect(document.querySelector('#setup-server-url')).not.toBeNull()
    expect(document.querySelector('[role=alert]')).toBeNull()
    expect((document.querySelector('#setup-username') as HTMLInputElement).value).toBe('')
    after.unmount()
    before.unmount()
  })
})
