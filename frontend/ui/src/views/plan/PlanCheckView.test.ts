import { createPinia, setActivePinia } from 'pinia'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { createMemoryHistory, createRouter } from 'vue-router'
import { platform } from '../../platform'
import { resetPeopleCacheForTest } from '../../stores/peopleCache'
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
afterEach(() => vi.restoreAllMocks())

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
})
