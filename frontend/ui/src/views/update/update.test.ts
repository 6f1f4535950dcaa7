import { createPinia, setActivePinia } from 'pinia'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import HelpVideoMenu from '../../components/HelpVideoMenu.vue'
import SettingsUpdaterCard from '../../components/SettingsUpdaterCard.vue'
import StatusBarUpdaterPill from '../../components/StatusBarUpdaterPill.vue'
import { ALL_VIDEOS, BKDS_VIDEOS, PLANNING_VIDEOS, helpVideoUrl } from '../../components/helpVideos'
import { platform } from '../../platform'
import { useUpdaterStore } from '../../stores/updater'
import { flushPromises, mount } from '../../testing/mount'
import { lastCheckedText, placeMenu } from './updateNotices'

beforeEach(() => {
  setActivePinia(createPinia())
  document.body.innerHTML = ''
})
afterEach(() => vi.restoreAllMocks())

describe('update notices', () => {
  const now = 1_700_000_000_000
  it.each([
    [null, 'Hiç'],
    [now - 59_000, '59 sn önce'],
    [now - 59_600, '1 dk önce'],
    [now - 90_000, '2 dk önce'],
    [now - 59 * 60_000, '59 dk önce'],
    [now - 59.5 * 60_000, '1 sa önce'],
    [now - 150 * 60_000, '3 sa önce'],
  ])('last checked %j reads %s', (at, text) => expect(lastCheckedText(at, now)).toBe(text))

  it('the pill follows the download and goes after a check that finds nothing', async () => {
    const store = useUpdaterStore()
    const w = mount(StatusBarUpdaterPill)
    await flushPromises()
    expect(document.querySelector('[data-testid=updater-pill]')).toBeNull()
    const info = { version: '1.6.0', current_version: '1.5.0', notes: '', pub_date: '', mandatory: false }
    store.phase = { kind: 'downloading', info, downloadedBytes: 45, totalBytes: 100, progress: 45 }
    await flushPromises()
    const pill = () => document.querySelector('[data-testid=updater-pill]')
    expect(pill()!.textContent!.trim()).toBe('İndiriliyor… 45%')
    expect(pill()!.getAttribute('title')).toBe('Yeni sürüm tespit edildi')
    store.phase = { kind: 'ready', info }
    await flushPromises()
    expect(pill()!.textContent!.trim()).toBe('Yüklemeye hazır')
    ;(pill() as HTMLButtonElement).click()
    expect(store.modalOpen).toBe(true)
    store.phase = { kind: 'idle' }
    await flushPromises()
    expect(pill()).toBeNull()
    w.unmount()
  })

  it.each([
    [{ kind: 'checking' }, '…', true],
    [{ kind: 'available', info: { version: '2' } }, 'Yeni sürüm var', false],
    [{ kind: 'error', message: 'x' }, 'Kontrol başarısız', false],
    [{ kind: 'idle' }, 'Güncel', false],
  ] as const)('the card shows %j as %s', async (phase, text, disabled) => {
    vi.spyOn(platform, 'appVersion').mockRejectedValue(new Error('no shell'))
    vi.spyOn(console, 'error').mockImplementation(() => {})
    useUpdaterStore().phase = phase as never
    const w = mount(SettingsUpdaterCard)
    await flushPromises()
    const card = document.querySelector('[data-testid=updater-card]')!
    expect(card.textContent).toContain(`Durum: ${text}`)
    expect(card.textContent).toContain('Şu anki sürüm: 1.5.0')
    expect(card.textContent).toContain('Son kontrol: Hiç')
    expect((card.querySelector('button') as HTMLButtonElement).disabled).toBe(disabled)
    w.unmount()
  })
})

describe('the help video menu', () => {
  it.each([
    [{ bottom: 40, right: 600 }, 1280, { top: 48, left: 344 }],
    [{ bottom: 40, right: 100 }, 1280, { top: 48, left: 8 }],
    [{ bottom: 40, right: 1275 }, 1280, { top: 48, left: 1016 }],
    [{ bottom: 40, right: 260 }, 200, { top: 48, left: 8 }],
  ])('a trigger at %j in a window %d wide opens the panel at %j', (rect, width, place) => {
    expect(placeMenu(rect, width)).toEqual(place)
  })

  it('offers the lists in their order, with links on the help page', () => {
    expect(PLANNING_VIDEOS.map((g) => g.title)).toEqual(['Planlama', 'Hızlı Planlama Araçları', 'Entegrasyon'])
    expect(ALL_VIDEOS.map((g) => g.title)).toEqual([
      'Planlama', 'Hızlı Planlama Araçları', 'Entegrasyon', 'BKDS Kıyas', 'Seans Raporu', 'Ekranlar',
    ])
    expect(ALL_VIDEOS.flatMap((g) => g.videos)).toHaveLength(15)
    expect(helpVideoUrl('bkds-kiyas')).toMatch(/^https?:\/\/[^/]+\/videolar\?v=bkds-kiyas$/)
  })

  it('toggles, hides the title of a single group, opens a video and closes on an outside click', async () => {
    const opened: string[] = []
    vi.spyOn(platform, 'openExternal').mockImplementation(async (url: string) => {
      opened.push(url)
      throw new Error('no browser')
    })
    const removed = vi.spyOn(document, 'removeEventListener')
    const w = mount(HelpVideoMenu, { props: { groups: BKDS_VIDEOS } })
    const trigger = document.querySelector('button[aria-haspopup]') as HTMLButtonElement
    expect(trigger.textContent!.trim()).toBe('Video Rehberi')
    trigger.click()
    await flushPromises()
    expect(trigger.getAttribute('aria-expanded')).toBe('true')
    const menu = document.querySelector('[role=menu]')!
    expect(menu.textContent!.trim()).toBe('BKDS Kıyas')
    expect(menu.querySelectorAll('[role=menuitem]')).toHaveLength(1)
    document.body.click()
    await flushPromises()
    expect(document.querySelector('[role=menu]')).toBeNull()

    trigger.click()
    await flushPromises()
    ;(document.querySelector('[role=menuitem]') as HTMLButtonElement).click()
    await flushPromises()
    expect(opened).toEqual([helpVideoUrl('bkds-kiyas')])
    expect(document.querySelector('[role=menu]')).toBeNull()
    w.unmount()
    expect(removed.mock.calls.some(([type]) => type === 'click')).toBe(true)
  })

  it('a list of several groups titles each', async () => {
    const w = mount(HelpVideoMenu, { props: { groups: PLANNING_VIDEOS, label: 'Yardım' } })
    ;(document.querySelector('button[aria-haspopup]') as HTMLButtonElement).click()
    await flushPromises()
    const text = document.querySelector('[role=menu]')!.textContent!
    expect(text).toContain('Hızlı Planlama Araçları')
    expect(document.querySelectorAll('[role=menuitem]')).toHaveLength(8)
    w.unmount()
  })
})
