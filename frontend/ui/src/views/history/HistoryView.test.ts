import { createPinia, setActivePinia } from 'pinia'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { platform } from '../../platform'
import { resetPeopleCacheForTest } from '../../stores/peopleCache'
import { useToasts } from '../../stores/toasts'
import { flushPromises, mount } from '../../testing/mount'
import HistoryView from '../HistoryView.vue'

let queries: Record<string, unknown>[]

beforeEach(() => {
  setActivePinia(createPinia())
  document.body.innerHTML = ''
  localStorage.clear()
  resetPeopleCacheForTest()
  queries = []
  vi.spyOn(platform, 'subscribe').mockResolvedValue(() => {})
  vi.spyOn(platform, 'call').mockImplementation(async (command: string, args?: Record<string, unknown>) => {
    if (command === 'list_individuals') return [] as never
    if (command === 'query_activities') {
      queries.push(args ?? {})
      return { items: [{ uuid: 'a-1', individual_uuid: 'p', activity_type: 'entry', activity_time: '2026-03-10T09:00:00+03:00' }], total: 120 } as never
    }
    return undefined as never
  })
})
afterEach(() => vi.restoreAllMocks())

const button = (label: string) => [...document.querySelectorAll('button')].find((b) => b.textContent?.trim() === label) as HTMLButtonElement

describe('the history view', () => {
  it('loads on opening and on "Listele", not when a control changes', async () => {
    const m = mount(HistoryView)
    await flushPromises()
    expect(queries).toHaveLength(1)
    expect(queries[0]).toMatchObject({ page: 1, pageSize: 50 })
    const type = document.querySelector('select[aria-label="Tip"]') as HTMLSelectElement
    type.value = 'exit'
    type.dispatchEvent(new Event('change'))
    await flushPromises()
    expect(queries).toHaveLength(1)
    button('Listele').click()
    await flushPromises()
    expect(queries).toHaveLength(2)
    expect((queries[1].filter as Record<string, unknown>).activityType).toBe('exit')
    // A page change loads with the controls as they are now; the size is remembered.
    button('›').click()
    await flushPromises()
    expect(queries[2]).toMatchObject({ page: 2, pageSize: 50 })
    const size = document.querySelector('select[aria-label="Sayfa başına"]') as HTMLSelectElement
    size.value = '100'
    size.dispatchEvent(new Event('change'))
    await flushPromises()
    expect(queries[3]).toMatchObject({ page: 1, pageSize: 100 })
    expect(localStorage.getItem('zuv.history.pageSize')).toBe('100')
    m.unmount()
  })

  it('tells a failed export', async () => {
    vi.spyOn(platform, 'exportActivitiesXlsx').mockRejectedValue(new Error('export_failed_500'))
    vi.spyOn(console, 'error').mockImplementation(() => {})
    const m = mount(HistoryView)
    await flushPromises()
    button('Excel olarak kaydet').click()
    await flushPromises()
    expect(useToasts().toasts.value.map((t) => [t.kind, t.message])).toContainEqual(['error', 'Dışa aktarım başarısız'])
    m.unmount()
  })
})
