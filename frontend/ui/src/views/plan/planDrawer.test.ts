import { createPinia, setActivePinia } from 'pinia'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { nextTick } from 'vue'
import { resetLessonKindsForTest } from '../../composables/useLessonKinds'
import { resetServicesForTest } from '../../composables/useServices'
import { platform } from '../../platform'
import { resetPeopleCacheForTest } from '../../stores/peopleCache'
import { flushPromises, mount } from '../../testing/mount'
import PlanCellDrawer from './PlanCellDrawer.vue'

const DAY = '2099-03-02' // a day to come: no bounds, no preview
const kind = (id: number, active = true) => ({ id, name: `Tür ${id}`, camera_check: true, flexible: false, color: null, color_on_time: null, color_incomplete: null, color_absent: null, active, break_minutes: 10 })
const person = (uuid: string, type: number, defaultKind: number | null = null, serviceId: number | null = null) => ({
  uuid,
  full_name: uuid.toUpperCase(),
  individual_type: type,
  source: 'zuv',
  show_in_planning: true,
  default_lesson_kind_id: defaultKind,
  service_id: serviceId,
})
const PEOPLE = [person('e', 2), person('s1', 1, 3), person('s2', 1, 3, 5), person('s3', 1, 4)]

let calls: [string, Record<string, unknown> | undefined][] = []
beforeEach(() => {
  setActivePinia(createPinia())
  document.body.innerHTML = ''
  resetPeopleCacheForTest()
  resetLessonKindsForTest()
  resetServicesForTest()
  calls = []
  vi.spyOn(platform, 'subscribe').mockResolvedValue(() => {})
  vi.spyOn(platform, 'call').mockImplementation(async (command: string, args?: Record<string, unknown>) => {
    calls.push([command, args])
    if (command === 'list_individuals') return PEOPLE as never
    if (command === 'list_lesson_kinds') return [kind(1), kind(3), kind(4)] as never
    if (command === 'list_services') return [{ id: 5, name: 'Mavi', color: 'sky', note: null, active: true }, { id: 6, name: 'Sarı', color: null, note: null, active: true }] as never
    return null as never
  })
})
afterEach(() => vi.restoreAllMocks())

const candidate = (name: string) =>
  [...document.querySelectorAll('[data-testid="plan-drawer-candidates"] button')].find((b) => b.textContent?.includes(name)) as HTMLButtonElement
const kindValue = () => (document.querySelector('select') as HTMLSelectElement).value
const button = (text: string) => [...document.querySelectorAll('button')].find((b) => b.textContent?.trim() === text) as HTMLButtonElement

describe('lesson drawer', () => {
  it('follows the students’ common kind until a kind is chosen by hand', async () => {
    const m = mount(PlanCellDrawer, {
      props: { state: { mode: 'create', date: DAY, startMinutes: 540, educatorUuid: 'e', studentUuids: [] } },
    })
    await flushPromises()
    expect(kindValue()).toBe('1')
    candidate('S1').click()
    await flushPromises()
    candidate('S2').click()
    await flushPromises()
    expect(kindValue()).toBe('3')
    candidate('S3').click()
    await flushPromises()
    expect(kindValue()).toBe('1')

    const select = document.querySelector('select') as HTMLSelectElement
    select.value = '4'
    select.dispatchEvent(new Event('change'))
    await nextTick()
    ;(document.querySelector('[data-student-row="s3"] button[title="Kaldır"]') as HTMLButtonElement).click()
    await flushPromises()
    expect(kindValue()).toBe('4')
    m.unmount()
  })

  it('keeps a new student’s service with the lesson’s save, in the students’ order', async () => {
    const state = {
      mode: 'edit' as const,
      date: DAY,
      startMinutes: 540,
      educatorUuid: 'e',
      studentUuids: ['s1'],
      planId: 12,
      actualShifted: false,
      comparison: { plan_id: 12, start_at: `${DAY}T09:00:00+03:00`, lesson_kind: kind(1), students: [{ zuv_uuid: 's1', display_name: 'S1', service: null }] },
    }
    const m = mount(PlanCellDrawer, { props: { state }, events: ['saved', 'close'] })
    await flushPromises()
    candidate('S2').click()
    await flushPromises()
    const s2 = document.querySelector('[data-student-row="s2"] select') as HTMLSelectElement
    // S2 came with its stored default; another service for it waits for the lesson's save.
    expect(s2.value).toBe('5')
    s2.value = '6'
    s2.dispatchEvent(new Event('change'))
    await flushPromises()
    expect(calls.some(([c]) => c === 'set_plan_student_service')).toBe(false)

    button('Kaydet').click()
    await flushPromises()
    const update = calls.find(([c]) => c === 'update_manual_plan')?.[1]
    expect(update?.studentZuvUuids).toEqual(['s1', 's2'])
    expect((update?.studentServices as { service_id: number | null }[]).map((p) => p.service_id)).toEqual([null, 6])
    expect(update?.startAt).toBe(`${DAY}T09:00:00+03:00`)
    expect(m.emitted('saved')).toHaveLength(1)
    m.unmount()
  })
})
