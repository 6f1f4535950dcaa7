import { createPinia, setActivePinia } from 'pinia'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { resetLessonKindsForTest, useLessonKinds } from './useLessonKinds'
import { resetServicesForTest, useServices } from './useServices'
import { answerCalls, type Answer, type Call } from '../testing/platformCalls'

let answers: Record<string, Answer>
let calls: Call[]

beforeEach(() => {
  setActivePinia(createPinia())
  resetLessonKindsForTest()
  resetServicesForTest()
  answers = {}
  calls = []
  answerCalls(calls, () => answers)
  vi.spyOn(console, 'error').mockImplementation(() => {})
})
afterEach(() => vi.restoreAllMocks())

const svc = (id: number, active = true) => ({ id, name: `S${id}`, color: null, note: null, active })
const kind = (id: number, active = true) => ({
  id,
  name: `K${id}`,
  camera_check: false,
  flexible: false,
  color: null,
  color_on_time: null,
  color_incomplete: null,
  color_absent: null,
  active,
  break_minutes: null,
})

describe('shared services list', () => {
  it('concurrent first uses share one load; a failed load is retried and keeps the list', async () => {
    let release!: (v: unknown) => void
    answers.list_services = () => new Promise((r) => (release = r))
    const a = useServices()
    const b = useServices()
    const both = Promise.all([a.ensureLoaded(), b.ensureLoaded()])
    release([svc(1), svc(2, false)])
    await both
    expect(calls.filter((c) => c.command === 'list_services')).toHaveLength(1)
    expect(b.services.value.map((s) => s.id)).toEqual([1, 2])
    expect(a.activeServices.value.map((s) => s.id)).toEqual([1])

    answers.list_services = () => Promise.reject('pool_unavailable')
    await a.refresh()
    expect(a.services.value.map((s) => s.id)).toEqual([1, 2])
    expect(console.error).toHaveBeenCalledWith('list_services failed:', 'pool_unavailable')
  })

  it('retries after a first load failed', async () => {
    const s = useServices()
    answers.list_services = () => Promise.reject('x')
    await s.ensureLoaded()
    expect(s.loaded.value).toBe(false)
    answers.list_services = () => [svc(4)]
    await s.ensureLoaded()
    expect(s.loaded.value).toBe(true)
    expect(s.services.value).toHaveLength(1)
  })

  it('create answers the id in either answer shape and reloads; a failed change still reloads and rejects', async () => {
    const s = useServices()
    let listed = 0
    answers.list_services = () => (++listed, [svc(1)])
    answers.create_service = () => 7
    expect(await s.create({ name: 'A', color: null, note: null })).toBe(7)
    answers.create_service = () => ({ id: 8 })
    expect(await s.create({ name: 'B', color: '#fff', note: 'n' })).toBe(8)
    expect(calls.find((c) => c.command === 'create_service')?.args).toEqual({ name: 'A', color: null, note: null })
    answers.delete_service = () => Promise.reject('service_in_use')
    await expect(s.remove(1)).rejects.toBe('service_in_use')
    expect(listed).toBe(3)
  })

  it('an older load answering last does not overwrite a newer one', async () => {
    const s = useServices()
    const pending: ((v: unknown) => void)[] = []
    answers.list_services = () => new Promise((r) => pending.push(r))
    const first = s.refresh()
    const second = s.refresh()
    pending[1]!([svc(2)])
    await second
    pending[0]!([svc(1)])
    await first
    expect(s.services.value.map((x) => x.id)).toEqual([2])
  })

  it('selectable adds the current id even when inactive, once', async () => {
    const s = useServices()
    answers.list_services = () => [svc(1), svc(2, false), svc(3, false)]
    await s.ensureLoaded()
    expect(s.selectableServices(2).map((x) => x.id)).toEqual([1, 2])
    expect(s.selectableServices(1).map((x) => x.id)).toEqual([1])
    expect(s.selectableServices(null).map((x) => x.id)).toEqual([1])
  })
})

describe('shared lesson kinds list', () => {
  it('update sends the camel-case fields and reloads', async () => {
    const k = useLessonKinds()
    answers.list_lesson_kinds = () => [kind(1), kind(2, false)]
    answers.update_lesson_kind = () => null
    await k.update({ ...kind(2, false), name: 'Yeni', break_minutes: 5 })
    expect(calls.find((c) => c.command === 'update_lesson_kind')?.args).toEqual({
      id: 2,
      name: 'Yeni',
      cameraCheck: false,
      flexible: false,
      color: null,
      colorOnTime: null,
      colorIncomplete: null,
      colorAbsent: null,
      active: false,
      breakMinutes: 5,
    })
    expect(k.loaded.value).toBe(true)
    expect(k.selectableKinds(2).map((x) => x.id)).toEqual([1, 2])
    expect(k.byId.value.get(2)?.name).toBe('K2')
  })
})
