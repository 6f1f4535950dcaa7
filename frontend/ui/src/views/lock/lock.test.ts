import { createPinia, setActivePinia } from 'pinia'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { createMemoryHistory, createRouter, type Router } from 'vue-router'
import PasswordField from '../../components/PasswordField.vue'
import { sessionPrefToFlags } from '../../components/sessionPref'
import { platform } from '../../platform'
import { flushPromises, mount } from '../../testing/mount'
import LockView from '../LockView.vue'
import RecoveryView from '../RecoveryView.vue'
import { lockErrorMessage, resetErrorMessage, verifyErrorMessage } from './lockErrors'

let router: Router
beforeEach(async () => {
  setActivePinia(createPinia())
  document.body.innerHTML = ''
  router = createRouter({
    history: createMemoryHistory(),
    routes: [
      { path: '/', name: 'live', component: { render: () => null } },
      { path: '/lock', name: 'lock', component: LockView },
      { path: '/lock/recover', name: 'recover', component: RecoveryView },
    ],
  })
})
afterEach(() => {
  vi.restoreAllMocks()
  vi.useRealTimers()
})

const type = (el: Element, value: string) => {
  ;(el as HTMLInputElement).value = value
  el.dispatchEvent(new Event('input'))
}
const submitButton = () => document.querySelector('button[type=submit]') as HTMLButtonElement
const alertText = () => document.querySelector('[role=alert]')?.textContent ?? null

describe('the sign-in texts', () => {
  it.each([
    ['unknown_user', 'Kullanıcı bulunamadı.'],
    [new Error('INVALID_CREDENTIALS'), 'Şifre hatalı.'],
    ['rate_limited', 'Çok fazla deneme yapıldı. Lütfen 15 dakika sonra tekrar deneyin.'],
    ['hub: network_error', 'Ana bilgisayara ulaşılamıyor. Bağlantıyı kontrol edin.'],
    ['pool_unavailable', 'Beklenmeyen hata.'],
    [null, 'Beklenmeyen hata.'],
  ])('lock %j → %s', (e, text) => expect(lockErrorMessage(e)).toBe(text))

  it.each([
    [verifyErrorMessage, 'rate_limited', 'Çok fazla hatalı deneme. Lütfen biraz bekleyin.'],
    [verifyErrorMessage, { message: 'Rate_Limited' }, 'Çok fazla hatalı deneme. Lütfen biraz bekleyin.'],
    [verifyErrorMessage, 'invalid_code', 'Kod hatalı veya süresi geçmiş.'],
    [resetErrorMessage, 'expired_grant', 'Doğrulama süresi doldu, baştan deneyin.'],
    [resetErrorMessage, 'invalid_grant', 'Şifre sıfırlanamadı.'],
    [resetErrorMessage, 'empty_password', 'Şifre sıfırlanamadı.'],
  ])('%o %j → %s', (map, e, text) => expect(map(e)).toBe(text))

  it.each([
    ['none', { remember: false, autoLogin: false }],
    ['username', { remember: true, autoLogin: false }],
    ['auto', { remember: true, autoLogin: true }],
  ] as const)('the preference %s gives %j', (pref, flags) => expect(sessionPrefToFlags(pref)).toEqual(flags))
})

describe('the password field', () => {
  it('flips between hidden and shown and passes each keystroke on', async () => {
    const w = mount(PasswordField, { props: { modelValue: '', legend: 'Şifre' }, events: ['update:modelValue'] })
    const input = document.querySelector('input')!
    const button = document.querySelector('button')!
    expect([input.type, button.getAttribute('aria-label')]).toEqual(['password', 'Şifreyi göster'])
    button.click()
    await flushPromises()
    expect([input.type, button.getAttribute('aria-label')]).toEqual(['text', 'Şifreyi gizle'])
    type(input, 'a')
    type(input, 'ab')
    expect(w.emitted('update:modelValue')).toEqual([['a'], ['ab']])
    expect(document.querySelector('label')!.getAttribute('for')).toBe(input.id)
    w.unmount()
  })
})

describe('the lock screen', () => {
  async function open(session: Record<string, unknown>, onLogin: (args: unknown) => unknown = () => ({ id: 1, username: 'mudur', remembered_username: null })) {
    const calls: [string, unknown][] = []
    vi.spyOn(platform, 'call').mockImplementation(async (c: string, a?: unknown) => {
      calls.push([c, a])
      if (c === 'local_user_session') return session as never
      if (c === 'local_user_login') return onLogin(a) as never
      throw new Error(`unexpected ${c}`)
    })
    await router.push('/lock')
    const w = mount({ template: '<RouterView />' }, { plugins: [router] })
    await flushPromises()
    return { w, calls }
  }

  it('a remembered name is filled in, preselects remembering it and focuses the password', async () => {
    const { w } = await open({ id: null, username: null, remembered_username: 'mudur' })
    const [name, password] = [...document.querySelectorAll('input')]
    expect(name.value).toBe('mudur')
    expect(document.querySelector('select')!.value).toBe('username')
    expect(document.activeElement).toBe(password)
    w.unmount()
  })

  it('without a remembered name: "Hatırlama", the name focused, and blanks keep the button off', async () => {
    const { w, calls } = await open({ id: null, username: null, remembered_username: null })
    const [name, password] = [...document.querySelectorAll('input')]
    expect(document.querySelector('select')!.value).toBe('none')
    expect(document.activeElement).toBe(name)
    type(name, '   ')
    type(password, 'x')
    await flushPromises()
    expect(submitButton().disabled).toBe(true)
    type(name, ' mudur ')
    await flushPromises()
    expect(submitButton().disabled).toBe(false)
    document.querySelector('form')!.dispatchEvent(new Event('submit'))
    await flushPromises()
    expect(calls.at(-1)).toEqual(['local_user_login', { username: ' mudur ', password: 'x', remember: false, autoLogin: false }])
    expect(router.currentRoute.value.path).toBe('/')
    w.unmount()
  })

  it('a refused sign-in shows its text and keeps the values; auto sends both flags', async () => {
    const { w, calls } = await open({ id: null, username: null, remembered_username: null }, () => {
      throw new Error('invalid_credentials')
    })
    const [name, password] = [...document.querySelectorAll('input')]
    type(name, 'mudur')
    type(password, 'yanlis')
    const select = document.querySelector('select')!
    select.value = 'auto'
    select.dispatchEvent(new Event('change'))
    await flushPromises()
    document.querySelector('form')!.dispatchEvent(new Event('submit'))
    await flushPromises()
    expect(calls.at(-1)).toEqual(['local_user_login', { username: 'mudur', password: 'yanlis', remember: true, autoLogin: true }])
    expect(alertText()).toBe('Şifre hatalı.')
    expect([name.value, password.value]).toEqual(['mudur', 'yanlis'])
    expect(router.currentRoute.value.path).toBe('/lock')
    expect(document.body.textContent).toContain('Şifremi hatırlamıyorum')
    w.unmount()
  })
})

describe('password recovery', () => {
  async function open(handlers: Record<string, (a: unknown) => unknown>) {
    const calls: [string, unknown][] = []
    vi.spyOn(platform, 'call').mockImplementation(async (c: string, a?: unknown) => {
      calls.push([c, a])
      const h = handlers[c]
      if (!h) throw new Error(`unexpected ${c}`)
      return h(a) as never
    })
    await router.push('/lock/recover')
    const w = mount({ template: '<RouterView />' }, { plugins: [router] })
    await flushPromises()
    return { w, calls }
  }
  const verifyAnswer = { grant: 'g-1', users: [{ id: 3, username: 'ayse', display_name: 'Ayşe' }, { id: 5, username: 'ali', display_name: 'Ali' }] }

  it('an unreadable install code shows a dash and the code can still be verified, trimmed', async () => {
    const { w, calls } = await open({
      recovery_install_code: () => {
        throw new Error('pool_unavailable')
      },
      recovery_verify_code: () => verifyAnswer,
    })
    expect(document.querySelector('[data-testid=install-code]')!.textContent!.trim()).toBe('—')
    const code = document.querySelector('#recovery-code') as HTMLInputElement
    expect(code.maxLength).toBe(8)
    expect(document.activeElement).toBe(code)
    type(code, '  ')
    await flushPromises()
    expect(submitButton().disabled).toBe(true)
    type(code, ' 12345678 ')
    await flushPromises()
    document.querySelector('form')!.dispatchEvent(new Event('submit'))
    await flushPromises()
    expect(calls.at(-1)).toEqual(['recovery_verify_code', { code: '12345678' }])
    const options = [...document.querySelectorAll('option')].map((o) => o.textContent)
    expect(options).toEqual(['Ayşe (ayse)', 'Ali (ali)'])
    expect(document.querySelector('select')!.value).toBe('3')
    w.unmount()
  })

  it('step two: an empty or differing password never reaches the program; success goes back to the lock later', async () => {
    const { w, calls } = await open({
      recovery_install_code: () => 'ABCD-EFGH',
      recovery_verify_code: () => verifyAnswer,
      recovery_reset_password: () => null,
    })
    expect(document.querySelector('[data-testid=install-code]')!.textContent!.trim()).toBe('ABCD-EFGH')
    type(document.querySelector('#recovery-code')!, '12345678')
    await flushPromises()
    document.querySelector('form')!.dispatchEvent(new Event('submit'))
    await flushPromises()
    const submit = () => document.querySelector('form')!.dispatchEvent(new Event('submit'))
    submit()
    await flushPromises()
    expect(alertText()).toBe('Şifreler eşleşmiyor.')
    const [p1, p2] = [...document.querySelectorAll('input')]
    type(p1, 'yeni-1')
    type(p2, 'yeni-2')
    submit()
    await flushPromises()
    expect(alertText()).toBe('Şifreler eşleşmiyor.')
    expect(calls.map(([c]) => c)).not.toContain('recovery_reset_password')

    const select = document.querySelector('select')!
    select.value = '5'
    select.dispatchEvent(new Event('change'))
    type(p2, 'yeni-1')
    vi.useFakeTimers()
    submit()
    await vi.advanceTimersByTimeAsync(0)
    expect(calls.at(-1)).toEqual(['recovery_reset_password', { grant: 'g-1', userId: 5, newPassword: 'yeni-1' }])
    expect(document.querySelector('[role=status]')!.textContent).toBe('Şifre güncellendi. Yeni şifrenizle giriş yapabilirsiniz.')
    await vi.advanceTimersByTimeAsync(2499)
    expect(router.currentRoute.value.path).toBe('/lock/recover')
    await vi.advanceTimersByTimeAsync(1)
    vi.useRealTimers()
    await flushPromises()
    expect(router.currentRoute.value.path).toBe('/lock')
    w.unmount()
  })

  it('an aged grant asks to start again; a rate-limited code shows the waiting text', async () => {
    let verifyFails = true
    const { w } = await open({
      recovery_install_code: () => 'X',
      recovery_verify_code: () => {
        if (verifyFails) throw new Error('rate_limited')
        return verifyAnswer
      },
      recovery_reset_password: () => {
        throw new Error('expired_grant')
      },
    })
    type(document.querySelector('#recovery-code')!, '12345678')
    await flushPromises()
    document.querySelector('form')!.dispatchEvent(new Event('submit'))
    await flushPromises()
    expect(alertText()).toBe('Çok fazla hatalı deneme. Lütfen biraz bekleyin.')
    verifyFails = false
    document.querySelector('form')!.dispatchEvent(new Event('submit'))
    await flushPromises()
    const [p1, p2] = [...document.querySelectorAll('input')]
    type(p1, 'a')
    type(p2, 'a')
    document.querySelector('form')!.dispatchEvent(new Event('submit'))
    await flushPromises()
    expect(alertText()).toBe('Doğrulama süresi doldu, baştan deneyin.')
    w.unmount()
  })
})
