import { createPinia, setActivePinia } from 'pinia'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { nextTick } from 'vue'
import { createMemoryHistory, createRouter } from 'vue-router'
import { accessErrorMessage } from '../composables/accessErrors'
import { connectionIndicator, formatStatusTime, hubLabel } from '../composables/statusBar'
import { platform } from '../platform'
import { useConfirm } from '../stores/confirm'
import { flushPromises, mount } from '../testing/mount'
import { texts } from '../texts'
import { isValidIpv4 } from '../utils/text'
import AppSidebar from './AppSidebar.vue'
import BrowserFailureText from './BrowserFailureText.vue'
import ChoiceButtons from './ChoiceButtons.vue'
import ConfirmHost from './ConfirmHost.vue'
import NetworkScanModal from './NetworkScanModal.vue'
import ZuvAccessUpdateDialog from './ZuvAccessUpdateDialog.vue'

beforeEach(() => {
  setActivePinia(createPinia())
  document.body.innerHTML = ''
})
afterEach(() => vi.restoreAllMocks())

describe('the status bar indicator', () => {
  it.each([
    ['no tick yet', null, false, 'warning', 'Bağlanılıyor...', null],
    ['an ok tick', { status: 'ok' }, false, 'success', 'Bağlı', null],
    ['an error tick', { status: 'error', error: 'timeout' }, false, 'error', 'Veri çekilemedi, tekrar deneniyor...', 'Hata nedeni: timeout'],
    ['an error tick without text', { status: 'error' }, false, 'error', 'Veri çekilemedi, tekrar deneniyor...', null],
    ['a broken access', { status: 'error', error: 'x' }, true, 'error', 'Zuv bağlantısı sağlanamıyor', 'Hata nedeni: x'],
  ])('%s', (_, last, failed, tone, label, tooltip) => {
    expect(connectionIndicator(last, failed)).toEqual({ tone, label, tooltip })
  })

  it.each([
    ['after an ok tick', { status: 'ok' }, false],
    ['before any tick', null, false],
    ['over a broken access', { status: 'error', error: 'x' }, true],
  ])('a program the page no longer reaches comes first, %s', (_, last, failed) => {
    expect(connectionIndicator(last, failed, true)).toEqual({ tone: 'error', label: 'Quorel yanıt vermiyor, tekrar deneniyor...', tooltip: null })
  })

  it.each([
    [null, 'henüz değil'],
    ['2025-03-09T21:30:00Z', '10.03.2025 00:30:00'],
    ['2025-03-10T08:05:09.123Z', '10.03.2025 11:05:09'],
  ])('shows the poll time %s as %s', (input, output) => {
    expect(formatStatusTime(input)).toBe(output)
  })

  it.each([
    ['https://10.0.0.2:8080', '10.0.0.2:8080'],
    ['http://hub.local:8080', 'hub.local:8080'],
    ['hub.local:8080', 'hub.local:8080'],
  ])('shows the hub %s as %s', (url, shown) => expect(hubLabel(url)).toBe(shown))
})

describe('the Zuv access dialog', () => {
  it.each([
    ['tenant_mismatch:{"existing":"A Kurumu","new":"B Kurumu"}', 'Bu adres farklı bir kuruma ait. Kayıt yapılmadı.\nMevcut: A Kurumu\nGirdiğiniz adres: B Kurumu'],
    ['tenant_mismatch:{"existing":"A"}', 'Bu adres farklı bir kuruma ait. Kayıt yapılmadı.\nMevcut: A\nGirdiğiniz adres: '],
    ['tenant_mismatch:{broken', 'Beklenmeyen hata'],
    ['INVALID_CREDENTIALS', 'Kullanıcı adı veya şifre hatalı'],
    ['error sending request', 'Sunucuya ulaşılamıyor — adresi kontrol edin'],
    ['HTTP 502', 'Sunucuya ulaşılamıyor — adresi kontrol edin'],
    ['pool_unavailable', 'Beklenmeyen hata'],
  ])('maps %j', (text, message) => expect(accessErrorMessage(text)).toBe(message))

  it('starts with an empty password, never reads the stored one, and keeps it by sending none', async () => {
    const calls: [string, unknown][] = []
    vi.spyOn(platform, 'call').mockImplementation(async (c: string, a?: unknown) => {
      calls.push([c, a])
      return null as never
    })
    const w = mount(ZuvAccessUpdateDialog, {
      props: { open: true, initialUrl: 'http://10.0.0.9:3000', initialUsername: 'kurum' },
      events: ['close', 'updated'],
    })
    await flushPromises()
    const inputs = [...document.querySelectorAll('input')] as HTMLInputElement[]
    expect(inputs.map((i) => i.value)).toEqual(['http://10.0.0.9:3000', 'kurum', ''])
    expect(inputs[2].required).toBe(false)
    expect(inputs[2].placeholder).toBe('Boş bırakırsan kayıtlı şifre kullanılır')
    inputs[0].value = '  http://10.0.0.9:3000/login '
    inputs[0].dispatchEvent(new Event('input'))
    inputs[1].value = ' kurum '
    inputs[1].dispatchEvent(new Event('input'))
    document.querySelector('form')!.dispatchEvent(new Event('submit'))
    await flushPromises()
    expect(calls).toEqual([['setup_credentials', { args: { server_url: 'http://10.0.0.9:3000', username: 'kurum', password: '' } }]])
    expect(w.emitted('updated')).toHaveLength(1)
    expect(w.emitted('close')).toHaveLength(1)
    w.unmount()
  })
})

describe('the scan dialog', () => {
  it.each([
    ['192.168.1.1', true],
    ['10.0.01.255', true],
    ['10.0.0.001', false],
    ['10.0.0.256', false],
    ['10.0.0.300', false],
    ['10.0.0', false],
    ['10.0.0. 1', false],
  ])('%s is a valid address: %s', (ip, ok) => expect(isValidIpv4(ip)).toBe(ok))

  it('fills the suggested range and keeps Tara disabled for an end of 300', async () => {
    vi.spyOn(platform, 'call').mockImplementation(async (c: string) => (c === 'suggest_ip_range' ? { start: '10.0.0.1', end: '10.0.0.300' } : null) as never)
    const w = mount(NetworkScanModal, { props: { open: true } })
    await flushPromises()
    const tara = [...document.querySelectorAll('button')].find((b) => b.textContent?.includes('Tara'))!
    expect((document.querySelectorAll('input')[1] as HTMLInputElement).value).toBe('10.0.0.300')
    expect(tara.disabled).toBe(true)
    w.unmount()
  })
})

describe('the confirm host', () => {
  it('answers Enter with yes and Escape with no, only while open', async () => {
    const w = mount(ConfirmHost)
    const { confirm } = useConfirm()
    const press = (key: string) => window.dispatchEvent(new KeyboardEvent('keydown', { key, cancelable: true }))
    press('Enter')
    const yes = confirm({ title: 'Sil?' })
    await nextTick()
    expect(document.body.textContent).toContain('Sil?')
    press('Enter')
    expect(await yes).toBe(true)
    const no = confirm({ title: 'Sil?' })
    press('Escape')
    expect(await no).toBe(false)
    w.unmount()
  })
})

describe('the sidebar', () => {
  async function sidebar(props: Record<string, unknown>, wide: boolean) {
    vi.spyOn(window, 'matchMedia').mockImplementation(
      (q: string) => ({ matches: wide, media: q, addEventListener() {}, removeEventListener() {} }) as unknown as MediaQueryList,
    )
    const router = createRouter({ history: createMemoryHistory(), routes: [{ path: '/', name: 'live', component: { template: '<p/>' } }] })
    await router.push('/')
    return mount(AppSidebar, { props: { shell: 'desktop', ...props }, plugins: [router], events: ['toggle', 'navigate'] })
  }

  it('collapsed in fixed mode shows icon buttons labelled by their entry', async () => {
    const w = await sidebar({ collapsed: true }, false)
    const labels = w.buttons().map((b) => b.getAttribute('aria-label'))
    expect(labels).toEqual([
      'Canlı Akış', 'Planlama', 'Geçmiş', 'BKDS Kıyas', 'Seans Raporu', 'Kişiler', 'Servisler', 'Ekranlar', 'Kullanıcılar', 'Ayarlar', 'Menüyü genişlet',
    ])
    expect(w.el.querySelector('[aria-current="page"]')?.getAttribute('aria-label')).toBe('Canlı Akış')
    w.buttons().at(-1)!.click()
    expect(w.emitted('toggle')).toHaveLength(1)
  })

  it('responsive on a narrow window: drawn expanded and without a collapse button', async () => {
    const w = await sidebar({ collapsed: true, mode: 'responsive' }, false)
    expect(w.el.textContent).toContain('Canlı Akış')
    expect(w.buttons().some((b) => b.getAttribute('aria-label')?.startsWith('Menüyü'))).toBe(false)
  })
})

describe('the rows of choices', () => {
  const choices = [
    ['a', 'Bir'],
    ['b', 'İki'],
    ['c', 'Üç'],
  ] as const
  const drawn = (w: ReturnType<typeof mount>) => w.buttons().map((b) => [b.textContent?.trim(), b.getAttribute('aria-pressed'), b.className])

  it.each([
    ['the chosen one', { modelValue: 'b' }, ['false', 'true', 'false']],
    ['a value that is none of them', { modelValue: 'custom' }, ['false', 'false', 'false']],
    ['each one a test answers for', { pressed: (v: string) => v !== 'b' }, ['true', 'false', 'true']],
  ])('press %s and answer the pressed value', (_, props, pressed) => {
    const w = mount(ChoiceButtons, { props: { choices, buttonClass: 'btn-xs', offClass: 'btn-ghost', ...props }, events: ['update:modelValue'] })
    expect(drawn(w)).toEqual(choices.map(([, label], i) => [label, pressed[i], pressed[i] === 'true' ? 'btn btn-xs btn-primary' : 'btn btn-xs btn-ghost']))
    w.buttons()[2].click()
    expect(w.emitted('update:modelValue')).toEqual([['c']])
    w.unmount()
  })

  it('answers nothing while disabled', () => {
    const w = mount(ChoiceButtons, { props: { choices, modelValue: 'a', disabled: true }, events: ['update:modelValue'] })
    w.buttons()[1].click()
    expect(w.emitted('update:modelValue')).toBeUndefined()
    expect(w.buttons().every((b) => b.disabled)).toBe(true)
    w.unmount()
  })
})

describe('the failure of a sign-in in the program\'s own browser window', () => {
  // What the program answers where it has no display, as each sign-in hands it on.
  const reason = 'masaustu_oturumu_gerekli: neither DISPLAY nor WAYLAND_DISPLAY is set, no browser window can be shown'
  const other = 'Başka bir adım olmadı.'
  const detail = () => document.querySelector('[data-testid=failure-detail]')?.textContent ?? null
  const toggle = () => [...document.querySelectorAll('button')].find((b) => b.textContent!.includes('Teknik ayrıntı'))

  it.each([
    ['the MEBBİS scrape', `browser: ${reason}`],
    ['the BKDS comparison, its people list and a client copy\'s BKDS sign-in', `browser: ${reason}`],
    ['the WEÇOS sign-in', reason],
  ])('%s without a display: the desktop sentence, the program text behind a toggle', async (_, raw) => {
    mount(BrowserFailureText, { props: { text: raw, other } })
    expect(document.body.textContent).toContain(texts.failure.browserDesktop)
    expect(detail()).toBeNull()
    expect(toggle()!.textContent!.trim()).toBe(texts.failureDetail.show)
    expect(toggle()!.getAttribute('aria-expanded')).toBe('false')
    toggle()!.click()
    await nextTick()
    expect(detail()).toBe(raw)
    expect(toggle()!.textContent!.trim()).toBe(texts.failureDetail.hide)
    expect(toggle()!.getAttribute('aria-expanded')).toBe('true')
    toggle()!.click()
    await nextTick()
    expect(detail()).toBeNull()
  })

  it.each([
    ['a browser that did start and ended', 'browser: browser launch: the browser exited with status 1; its last lines: Missing X server', texts.failure.browserStart],
    ['a code that only holds the word', 'browser: xmasaustu_oturumu_gerekli', texts.failure.browserStart],
    ['a failure of another step', 'giris_timeout', other],
  ])('%s: its lead, the program text shown at once', (_, raw, lead) => {
    mount(BrowserFailureText, { props: { text: raw, other } })
    expect(document.body.textContent).toContain(lead)
    expect(document.body.textContent).not.toContain(texts.failure.browserDesktop)
    expect(detail()).toBe(raw)
    expect(toggle()).toBeUndefined()
  })
})
