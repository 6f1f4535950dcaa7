import { createPinia, setActivePinia } from 'pinia'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { createMemoryHistory, createRouter, type Router } from 'vue-router'
import { createWebGuard } from '../../guard'
import { platform } from '../../platform'
import { createAppRouter } from '../../router'
import { CommandFailure } from '../../platform/web'
import { flushPromises, mount } from '../../testing/mount'
import WebLoginView from '../WebLoginView.vue'
import { webLoginErrorMessage } from './webLogin'

beforeEach(() => {
  setActivePinia(createPinia())
  document.body.innerHTML = ''
})
afterEach(() => vi.restoreAllMocks())

describe('the LAN sign-in', () => {
  it.each([
    [new CommandFailure('rate_limited'), 'Çok fazla başarısız deneme. Lütfen 15 dakika sonra tekrar deneyin.'],
    [new CommandFailure('invalid_credentials'), 'Kullanıcı adı veya şifre hatalı.'],
    [new CommandFailure('db_error'), 'Beklenmeyen bir hata oluştu.'],
    [new CommandFailure('network_error'), 'Beklenmeyen bir hata oluştu.'],
  ])('%o shows %s', (e, text) => expect(webLoginErrorMessage(e)).toBe(text))

  async function open(login: (a: unknown) => unknown) {
    const calls: [string, unknown][] = []
    vi.spyOn(platform, 'call').mockImplementation(async (c: string, a?: unknown) => {
      calls.push([c, a])
      if (c === 'login') return login(a) as never
      throw new Error(`unexpected ${c}`)
    })
    const router: Router = createRouter({
      history: createMemoryHistory(),
      routes: [
        { path: '/', name: 'live', component: { render: () => null } },
        { path: '/login', name: 'login', component: WebLoginView },
      ],
    })
    await router.push('/login')
    const w = mount({ template: '<RouterView />' }, { plugins: [router] })
    await flushPromises()
    return { w, calls, router }
  }
  const type = (el: Element, value: string) => {
    ;(el as HTMLInputElement).value = value
    el.dispatchEvent(new Event('input'))
  }

  it('blanks keep the button off; the name goes as typed with "remember", then to the live view', async () => {
    const { w, calls, router } = await open(() => ({ user_id: 4, username: 'mudur' }))
    const [name, password, remember] = [...document.querySelectorAll('input')]
    expect(document.activeElement).toBe(name)
    const button = document.querySelector('button[type=submit]') as HTMLButtonElement
    expect(button.disabled).toBe(true)
    type(name, '  ')
    type(password, 'p')
    await flushPromises()
    expect(button.disabled).toBe(true)
    type(name, ' mudur ')
    type(password, '')
    await flushPromises()
    expect(button.disabled).toBe(true)
    type(password, 'p')
    remember.click()
    await flushPromises()
    expect(button.disabled).toBe(false)
    document.querySelector('form')!.dispatchEvent(new Event('submit'))
    await flushPromises()
    expect(calls).toEqual([['login', { username: ' mudur ', password: 'p', remember: true }]])
    expect(router.currentRoute.value.path).toBe('/')
    w.unmount()
  })

  it('a refused sign-in shows its text, keeps the form and stays', async () => {
    const { w, router } = await open(() => {
      throw new CommandFailure('rate_limited')
    })
    const [name, password] = [...document.querySelectorAll('input')]
    type(name, 'mudur')
    type(password, 'p')
    await flushPromises()
    document.querySelector('form')!.dispatchEvent(new Event('submit'))
    await flushPromises()
    expect(document.querySelector('[role=alert]')!.textContent).toBe(
      'Çok fazla başarısız deneme. Lütfen 15 dakika sonra tekrar deneyin.',
    )
    expect([name.value, password.value]).toEqual(['mudur', 'p'])
    expect((document.querySelector('button[type=submit]') as HTMLButtonElement).textContent!.trim()).toBe('Giriş Yap')
    expect(router.currentRoute.value.path).toBe('/login')
    w.unmount()
  })
})

describe('the LAN guard and routes', () => {
  function world(signedIn: boolean | Error) {
    const state = { checked: false, signedIn: false, asked: 0 }
    const guard = createWebGuard({
      checked: () => state.checked,
      checkSession: async () => {
        state.asked++
        state.checked = true
        if (signedIn instanceof Error) throw signedIn
        state.signedIn = signedIn
      },
      isSignedIn: () => state.signedIn,
    })
    return { state, guard }
  }
  const nav = (name: string | undefined) => ({ name }) as never

  it.each([
    [false, 'login', true],
    [false, 'plan', { path: '/login' }],
    [false, 'unknown', { path: '/login' }],
    [new Error('offline'), 'plan', { path: '/login' }],
    [true, 'login', { path: '/' }],
    [true, 'plan', true],
    [true, 'unknown', true],
  ])('signed in %o, going to %s: %j', async (signedIn, to, answer) => {
    const { guard } = world(signedIn)
    expect(await guard.call(undefined, nav(to), nav(undefined), () => {})).toEqual(answer)
  })

  it('asks the server once per page', async () => {
    const { state, guard } = world(true)
    await guard.call(undefined, nav('plan'), nav(undefined), () => {})
    await guard.call(undefined, nav('users'), nav('plan'), () => {})
    expect(state.asked).toBe(1)
  })

  it('the LAN table has the sign-in and none of the desktop-only pages', () => {
    const web = createAppRouter('web')
    expect(web.resolve('/login').name).toBe('login')
    for (const path of ['/outdated', '/setup', '/mebbis-match', '/lock', '/lock/recover', '/mobile', '/nowhere']) {
      expect(web.resolve(path).name, path).toBe('unknown')
    }
    const named = web.getRoutes().filter((r) => !r.aliasOf && r.name !== 'unknown')
    expect(named).toHaveLength(19)
  })
})
