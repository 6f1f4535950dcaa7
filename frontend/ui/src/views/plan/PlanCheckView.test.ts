import { createPinia, setActivePinia } from 'pinia'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { createMemoryHistory, createRouter } from 'vue-router'
import { platform } from '../../platform'
import { resetPeopleCacheForTest } from '../../stores/peopleCache'
import { shortDate } from '../../components/calendar'
import { flushPromises, mount } from '../../testing/mount'
import PlanCheckView from '../PlanCheckView.vue'

// The loads of the page's opening, held until the test lets them answer.
let release: () => void

beforeEach(() => {
  setActivePinia(createPinia())
  document.body.innerHTML = ''
  localStorage.clear()
  resetPeopleCacheForTest()
  const held = new Promise<void>((r) => (release = r))
  vi.spyOn(platform, 'subscribe').mockResolvedValue(() => {})
  vi.spyOn(platform, 'call').mockImplementation(async (command: string) => {
    await held
    if (command === 'list_individuals') return [] as never
    if (command === 'get_external_provider') return '' as never
    return undefined as never
  })
})
afterEach(() => {
  vi.useRealTimers()
  vi.restoreAllMocks()
})

describe('the plan check view', () => {
  it('opens on the day it was asked for before its loads answer, and keeps it after', async () => {
    const router = createRouter({
      history: createMemoryHistory(),
      routes: [
        { path: '/plan', name: 'plan', component: { template: '<p/>' } },
        { path: '/plan/kontrol', name: 'plan-check', component: PlanCheckView },
      ],
    })
    await router.push('/plan/kontrol?day=2025-01-29')
    const m = mount(PlanCheckView, { plugins: [router] })
    await flushPromises()
    const badge = () => [...document.querySelectorAll('span')].map((b) => b.textContent?.trim())
    // Still loading: a range picked now must not be replaced when the loads end.
    expect(badge()).toContain('1 gün')
    release()
    await flushPromises()
    expect(badge()).toContain('1 gün')
    m.unmount()
  })

  it('left open past midnight, takes its quick picks from the new day and lights none over the old range', async () => {
    // 31 December 2026, 23:59 at the institution; the page's clock runs on from there.
    vi.useFakeTimers({ now: Date.parse('2026-12-31T23:59:00+03:00'), shouldAdvanceTime: true })
    const router = createRouter({ history: createMemoryHistory(), routes: [{ path: '/plan/kontrol', name: 'plan-check', component: PlanCheckView }] })
    await router.push('/plan/kontrol')
    const m = mount(PlanCheckView, { plugins: [router] })
    release()
    await flushPromises()
    const button = (name: string) => m.buttons().find((b) => b.getAttribute('aria-label') === name || b.textContent?.trim() === name)!
    const range = () => [button('Başlangıç').textContent?.trim(), button('Bitiş').textContent?.trim()]
    const lit = () => m.buttons().filter((b) => b.getAttribute('aria-pressed') === 'true').map((b) => b.textContent?.trim())
    expect(range()).toEqual([shortDate('2026-12-01'), shortDate('2026-12-31')])
    expect(lit()).toEqual(['Bu ay'])

    await vi.advanceTimersByTimeAsync(61_000)
    // The range stays December's, and "Bu ay" no longer names it.
    expect(range()).toEqual([shortDate('2026-12-01'), shortDate('2026-12-31')])
    expect(lit()).toEqual([])
    for (const [pick, start, end] of [
      ['Bugün', '2027-01-01', '2027-01-01'],
      ['Dün', '2026-12-31', '2026-12-31'],
      ['Bu hafta', '2026-12-28', '2027-01-01'],
      ['Bu ay', '2027-01-01', '2027-01-01'],
      ['Geçen ay', '2026-12-01', '2026-12-31'],
    ]) {
      button(pick).click()
      await flushPromises()
      expect([pick, ...range()]).toEqual([pick, shortDate(start), shortDate(end)])
      expect(lit()).toEqual([pick])
    }
    m.unmount()
  })
})
