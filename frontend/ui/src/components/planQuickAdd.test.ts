import { createPinia, setActivePinia } from 'pinia'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { nextTick } from 'vue'
import { resetLessonKindsForTest } from '../composables/useLessonKinds'
import type { PlanComparison } from '../plan/planGrid'
import { platform } from '../platform'
import { resetPeopleCacheForTest } from '../stores/peopleCache'
import { flushPromises, mount } from '../testing/mount'
import PlanLegend from './PlanLegend.vue'
import PlanQuickAddForm from './PlanQuickAddForm.vue'

const DAY = '2020-03-02' // a past day: presence is checked, exits count
const at = (hhmm: string) => `${DAY}T${hhmm}:00+03:00`
const KIND = { id: 1, name: 'BKDS', camera_check: true, flexible: false, color: null, color_on_time: null, color_incomplete: null, color_absent: null, active: true, break_minutes: 10 }
const person = (uuid: string, name: string, type: number, source = 'zuv') => ({
  uuid,
  full_name: name,
  individual_type: type,
  source,
  show_in_planning: true,
  deleted_at: null,
  merged_into_uuid: null,
})
const PEOPLE = [person('e', 'Eda Öğretmen', 2), person('s', 'Sena Öğrenci', 1), person('l', 'Lale Yerel', 1, 'local')]
// Eda is in 08:00-17:00 with a lesson at 10:00; Sena 09:00-12:00; Lale (local) has no readings.
const BOUNDS = [
  { uuid: 'e', first_seen: at('08:00'), last_seen: at('17:00'), last_exit_at: at('17:00') },
  { uuid: 's', first_seen: at('09:00'), last_seen: at('12:00'), last_exit_at: at('12:00') },
]
const LESSON = {
  plan_id: 9,
  start_at: at('10:00'),
  end_at: at('10:40'),
  actual_start_at: null,
  educator: { zuv_uuid: 'e', display_name: 'Eda' },
  students: [{ zuv_uuid: 'x', display_name: 'X' }],
  lesson_kind: KIND,
} as unknown as PlanComparison

let kinds: unknown[] = [KIND]
beforeEach(() => {
  setActivePinia(createPinia())
  document.body.innerHTML = ''
  resetPeopleCacheForTest()
  resetLessonKindsForTest()
  kinds = [KIND]
  vi.spyOn(platform, 'subscribe').mockResolvedValue(() => {})
  vi.spyOn(platform, 'call').mockImplementation(async (command: string) => {
    if (command === 'list_individuals') return PEOPLE as never
    if (command === 'list_lesson_kinds') return kinds as never
    if (command === 'get_day_individual_bounds') return BOUNDS as never
    return null as never
  })
})
afterEach(() => {
  vi.useRealTimers()
  vi.restoreAllMocks()
})

const pick = (el: HTMLElement, uuid: string, list: string) =>
  (el.querySelector(`[data-testid="${list}"] [data-person="${uuid}"]`) as HTMLButtonElement).click()
async function typeStart(el: HTMLElement, hhmm: string) {
  const input = el.querySelector('input[type="time"]') as HTMLInputElement
  input.value = hhmm
  input.dispatchEvent(new Event('change'))
  await nextTick()
}
const warnings = (el: HTMLElement) => [...el.querySelectorAll('[data-testid="quick-add-warnings"] li')].map((li) => li.textContent?.replace('⚠', '').trim())
const saveButton = (el: HTMLElement) => [...el.querySelectorAll('button')].find((b) => b.textContent?.includes('Seansı ekle')) as HTMLButtonElement

describe('quick-add form', () => {
  it('warns about entry, exit and lesson margins, but never about a local person’s presence', async () => {
    const m = mount(PlanQuickAddForm, {
      props: { date: DAY, startMinutes: 480, comparisons: [LESSON], planning: { working_hours_start: '08:00', working_hours_end: '20:00', working_weekdays: 127, grid_minutes: 60 } },
    })
    await flushPromises()
    pick(m.el, 'e', 'quick-add-educators')
    await nextTick()
    pick(m.el, 's', 'quick-add-students')
    await nextTick()
    pick(m.el, 'l', 'quick-add-students')
    await nextTick()
    // Lale is offered although she has no readings: local people are not held to presence.
    expect((m.el.querySelector('input[type="time"]') as HTMLInputElement).value).toBe('09:00')
    expect(saveButton(m.el).disabled).toBe(false)

    await typeStart(m.el, '08:30')
    expect(warnings(m.el)).toEqual(['Sena Öğrenci: girişinden önce (giriş 09:00).'])
    await typeStart(m.el, '11:40')
    expect(warnings(m.el)).toEqual(['Sena Öğrenci: çıkışından sonra (çıkış 12:00).'])
    await typeStart(m.el, '10:45')
    expect(warnings(m.el)).toEqual(['Eda Öğretmen: 10:00–10:40 dersiyle çakışıyor (10 dk ara dahil).'])
    expect(saveButton(m.el).disabled).toBe(true)
    await typeStart(m.el, '19:30')
    expect(warnings(m.el)[0]).toBe('Çalışma saatleri dışında (08:00–20:00).')
    m.unmount()
  })
})

describe('legend', () => {
  it('lists kinds with own colours only when a camera-checked kind has them', async () => {
    kinds = [KIND, { ...KIND, id: 2, name: 'Evde', camera_check: false, color_on_time: '#112233' }]
    const plain = mount(PlanLegend)
    await flushPromises()
    expect(plain.el.textContent).not.toContain('Kendi renkleri olan türler')
    plain.unmount()
    resetLessonKindsForTest()
    kinds = [KIND, { ...KIND, id: 3, name: 'Grup', color_absent: '#AA0000 ' }]
    const own = mount(PlanLegend)
    await flushPromises()
    expect(own.el.textContent).toContain('Kendi renkleri olan türler')
    expect(own.el.textContent).toContain('Grup')
    own.unmount()
  })

  it('open on today past midnight, takes its day for the day gone by', async () => {
    vi.useFakeTimers({ now: Date.parse('2026-12-31T23:59:00+03:00'), shouldAdvanceTime: true })
    const m = mount(PlanQuickAddForm, {
      props: { date: '2026-12-31', startMinutes: 600, comparisons: [], planning: { working_hours_start: '08:00', working_hours_end: '20:00', working_weekdays: 127, grid_minutes: 60 } },
    })
    await flushPromises()
    // Only today's form offers to count the time after an exit as free.
    const offered = () => m.el.textContent?.includes('Çıkış saatinden sonrasını da kullanılabilir say')
    expect(offered()).toBe(true)
    await vi.advanceTimersByTimeAsync(61_000)
    expect(offered()).toBe(false)
    m.unmount()
  })
})
