import { createPinia, setActivePinia } from 'pinia'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { platform } from '../platform'
import { resetPeopleCacheForTest, usePeopleCache } from '../stores/peopleCache'
import { flushPromises, mount } from '../testing/mount'
import ActivityRow from './ActivityRow.vue'
import PersonPicker from './PersonPicker.vue'
import TimeSelect from './TimeSelect.vue'
import ZuvVerifyModal from './ZuvVerifyModal.vue'

const PEOPLE = [
  { uuid: 'p-ali', full_name: 'A*** K***', full_name_plain: 'Ali Kaya', individual_type: 1 },
  { uuid: 'p-cem', full_name: 'Cem Er', individual_type: 2 },
  { uuid: 'p-old', full_name: 'Eski Kişi', individual_type: 1, merged_into_uuid: 'p-cem' },
  { uuid: 'p-gone', full_name: 'Giden Kişi', individual_type: 1, deleted_at: '2026-01-01T00:00:00Z' },
]

beforeEach(async () => {
  setActivePinia(createPinia())
  document.body.innerHTML = ''
  resetPeopleCacheForTest()
  vi.spyOn(platform, 'subscribe').mockResolvedValue(() => {})
  vi.spyOn(platform, 'call').mockImplementation(async (command: string) => (command === 'list_individuals' ? PEOPLE : undefined) as never)
  await usePeopleCache().reload()
})
afterEach(() => vi.restoreAllMocks())

describe('the person picker', () => {
  it.each([
    ['p-old', 'Cem Er (Birleştirildi)'],
    ['p-gone', 'Giden Kişi (Silindi)'],
    ['p-ali', 'Ali Kaya'],
    ['', 'Tümü'],
  ])('shows %j as %j', async (value, label) => {
    const m = mount(PersonPicker, { props: { modelValue: value } })
    await flushPromises()
    expect(m.el.querySelector('[data-testid="person-picker"]')?.textContent?.trim()).toBe(label)
    m.unmount()
  })

  it('lists the active people by name, finds by folded text and sends the choice', async () => {
    const m = mount(PersonPicker, { props: { modelValue: '' }, events: ['update:modelValue'] })
    ;(m.el.querySelector('[data-testid="person-picker"]') as HTMLButtonElement).click()
    await flushPromises()
    const options = () => [...document.querySelectorAll('[role="option"]')].map((o) => o.textContent?.trim())
    expect(options()).toEqual(['Tümü', 'Ali Kaya', 'Cem Er'])
    const search = document.querySelector('input[type="search"]') as HTMLInputElement
    search.value = 'KAY'
    search.dispatchEvent(new Event('input'))
    await flushPromises()
    expect(options()).toEqual(['Tümü', 'Ali Kaya'])
    ;(document.querySelectorAll('[role="option"]')[1] as HTMLButtonElement).click()
    await flushPromises()
    expect(m.emitted('update:modelValue')).toEqual([['p-ali']])
    expect(document.querySelector('[role="listbox"]')).toBeNull()
    m.unmount()
  })
})

describe('an activity row', () => {
  it('writes name, role, match and the detection delay of a reading', async () => {
    const m = mount(ActivityRow, {
      props: {
        activity: { uuid: 'a', individual_uuid: 'p-gone', activity_type: 'exit', activity_time: '2026-03-10T09:00:00+03:00', local_inserted_at: '2026-03-10T09:00:07+03:00', is_matched_manually: true },
        showDate: false,
      },
    })
    await flushPromises()
    const cells = [...m.el.querySelectorAll('td')].map((td) => td.textContent?.replace(/\s+/g, ' ').trim())
    expect(cells.slice(1)).toEqual(['Çıkış', 'Giden KişiSilindi', 'Öğrenci', 'Manuel', '+7s'])
    m.unmount()
  })
})

describe('the time select', () => {
  it('shows missing parts as 00 and sends HH:MM when a part changes', async () => {
    const m = mount(TimeSelect, { props: { modelValue: '7' }, events: ['update:modelValue'] })
    const [h, min] = [...m.el.querySelectorAll('select')] as HTMLSelectElement[]
    expect([h.value, min.value]).toEqual(['00', '00'])
    min.value = '45'
    min.dispatchEvent(new Event('change'))
    expect(m.emitted('update:modelValue')).toEqual([['00:45']])
    m.unmount()
  })
})

describe('the Zuv check dialog', () => {
  it('calls nothing for a day count outside 1 to 366 and reports a failure', async () => {
    const call = vi.spyOn(platform, 'call').mockRejectedValue('client_unavailable')
    call.mockClear()
    vi.spyOn(console, 'error').mockImplementation(() => {})
    const m = mount(ZuvVerifyModal)
    const input = document.querySelector('input[type="number"]') as HTMLInputElement
    input.value = '367'
    input.dispatchEvent(new Event('input'))
    await flushPromises()
    input.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter' }))
    await flushPromises()
    expect(document.body.textContent).toContain('Gün sayısı 1 ile 366 arasında bir tam sayı olmalı.')
    expect(call).not.toHaveBeenCalled()
    input.value = '30'
    input.dispatchEvent(new Event('input'))
    await flushPromises()
    const run = [...document.querySelectorAll('button')].find((b) => b.textContent?.trim() === 'Kontrol et') as HTMLButtonElement
    run.click()
    await flushPromises()
    expect(call).toHaveBeenCalledWith('verify_zuv_data', { days: 30 })
    expect(document.body.textContent).toContain('Kontrol tamamlanamadı. Zuv bağlantısını kontrol edip yeniden deneyin.')
    m.unmount()
  })
})
