import { afterEach, describe, expect, it, vi } from 'vitest'
import { nextTick, ref } from 'vue'
import type { PlanComparison } from '../plan/planGrid'
import { platform, type EventHandler } from '../platform'
import { createPlanDay, mergeRows, PLAN_PREFETCH_FRESH_MS, prefetchPlanDay } from './usePlanDay'

const row = (id: number, start = '10:00') => ({ plan_id: id, start_at: `2026-03-02T${start}:00+03:00` }) as PlanComparison

function fakeProgram(answer: (command: string, args?: Record<string, unknown>) => unknown) {
  const handlers = new Map<string, EventHandler>()
  const calls: string[] = []
  vi.spyOn(platform, 'call').mockImplementation(async (command: string, args?: Record<string, unknown>) => {
    calls.push(`${command}:${(args?.date as string) ?? ''}`)
    return answer(command, args) as never
  })
  vi.spyOn(platform, 'subscribe').mockImplementation(async (event, handler) => {
    handlers.set(event, handler as EventHandler)
    return () => handlers.delete(event)
  })
  return { handlers, calls }
}
const flush = async () => {
  for (let i = 0; i < 10; i++) await Promise.resolve()
  await nextTick()
}

afterEach(() => {
  vi.restoreAllMocks()
  vi.useRealTimers()
})

describe('plan day loader', () => {
  it('keeps unchanged rows and the list itself when nothing changed', () => {
    const a = row(1)
    const b = row(2)
    const same = [a, b]
    expect(mergeRows(same, [row(1), row(2)])).toBe(same)
    const moved = mergeRows(same, [row(1), row(2, '11:00')])
    expect(moved).not.toBe(same)
    expect(moved[0]).toBe(a)
    expect(moved[1]).not.toBe(b)
    expect(mergeRows(same, [row(2), row(1)]).map((r) => r.plan_id)).toEqual([2, 1])
  })

  // A day without lessons is read again as often as one with lessons: the grid stays drawn.
  it.each([
    ['a day with lessons', [row(1)]],
    ['a day without lessons', []],
  ])('counts as loading from the start until the first lessons are read, then not on reloads: %s', async (_, rows) => {
    let answer: (rows: PlanComparison[]) => void = () => {}
    const { handlers, calls } = fakeProgram((c) =>
      c === 'compute_comparison_for_date' ? new Promise((r) => (answer = r)) : c === 'get_tenant_config' ? {} : [],
    )
    const date = ref('2026-03-02')
    const day = createPlanDay(date)
    expect(day.loading.value).toBe(true)
    const started = day.start()
    await flush()
    expect(day.loading.value).toBe(true)
    answer(rows)
    await started
    expect(day.loading.value).toBe(false)
    const reload = day.loadLessons()
    expect(day.loading.value).toBe(false)
    answer(rows)
    await reload
    // The program says plans changed: read again, without the skeleton.
    const asked = calls.length
    handlers.get('plans_updated')!({ payload: null })
    await flush()
    expect(calls.slice(asked)).toEqual(['compute_comparison_for_date:2026-03-02'])
    expect(day.loading.value).toBe(false)
    answer(rows)
    await flush()
    // Another day is a first read again.
    date.value = '2026-03-03'
    await flush()
    expect(day.loading.value).toBe(true)
    answer(rows)
    await flush()
    expect(day.loading.value).toBe(false)
    day.stop()
  })

  it('asks for the lessons without waiting for the settings, and shows them with the settings only', async () => {
    let settings: (c: object) => void = () => {}
    const { calls } = fakeProgram((c) =>
      c === 'get_tenant_config' ? new Promise((r) => (settings = r)) : c === 'compute_comparison_for_date' ? [row(1)] : [],
    )
    const day = createPlanDay(ref('2026-03-02'))
    const started = day.start()
    await flush()
    expect(calls).toContain('compute_comparison_for_date:2026-03-02')
    expect(day.loading.value).toBe(true)
    expect(day.comparisons.value).toEqual([])
    settings({ working_hours_start: '07:00' })
    await started
    expect(day.planning.value.working_hours_start).toBe('07:00')
    expect(day.comparisons.value.map((r) => r.plan_id)).toEqual([1])
    expect(day.loading.value).toBe(false)
    day.stop()
  })

  it('reloads once, 500 ms after a burst of readings of the shown day', async () => {
    vi.useFakeTimers()
    const { handlers, calls } = fakeProgram((c) => (c === 'compute_comparison_for_date' ? [row(1)] : []))
    const day = createPlanDay(ref('2026-03-02'))
    await day.start()
    await flush()
    calls.length = 0
    const fire = (time: string) => handlers.get('activity_new')?.({ payload: [{ activity_time: time }] })
    fire('2026-03-01T10:00:00+03:00') // another day: ignored
    for (let i = 0; i < 10; i++) {
      fire('2026-03-02T10:00:00+03:00')
      await vi.advanceTimersByTimeAsync(100)
    }
    expect(calls).toEqual([])
    await vi.advanceTimersByTimeAsync(399)
    expect(calls).toEqual([])
    await vi.advanceTimersByTimeAsync(1)
    await flush()
    expect(calls.sort()).toEqual(['compute_comparison_for_date:2026-03-02', 'get_day_individual_bounds:2026-03-02', 'get_presence_for_date:2026-03-02'])
    day.stop()
    expect(handlers.size).toBe(0)
  })

  it('drops an answer for a day no longer shown, and empties the list on failure', async () => {
    const release: Array<() => void> = []
    let fail = false
    fakeProgram((c, args) => {
      if (c !== 'compute_comparison_for_date') return []
      if (fail) throw new Error('boom')
      if (args?.date === '2026-03-02') return new Promise((r) => release.push(() => r([row(1)])))
      return [row(7)]
    })
    const date = ref('2026-03-02')
    const day = createPlanDay(date)
    void day.start()
    await flush()
    date.value = '2026-03-03'
    await flush()
    release.forEach((r) => r())
    await flush()
    expect(day.comparisons.value.map((r) => r.plan_id)).toEqual([7])
    expect(day.loading.value).toBe(false)
    fail = true
    await day.loadLessons()
    expect(day.comparisons.value).toEqual([])
    day.stop()
  })

  it.each([
    ['the same day, fresh', '2026-03-02', 0, false, 0],
    ['another day', '2026-03-03', 0, false, 1],
    ['the same day, too old', '2026-03-02', PLAN_PREFETCH_FRESH_MS, false, 1],
    ['the same day, failed at the start', '2026-03-02', 0, true, 1],
  ])('takes the answers asked at the start only once and only for its day: %s', async (_, asked, age, failed, again) => {
    vi.useFakeTimers({ toFake: ['Date'] })
    // The answer asked at the start is lesson 1 (or a failure), every later one lesson 2.
    let asks = 0
    const { calls } = fakeProgram((c) => {
      if (c !== 'compute_comparison_for_date') return {}
      if (++asks === 1 && failed) throw new Error('database not open yet')
      return [row(asks === 1 ? 1 : 2)]
    })
    prefetchPlanDay(asked)
    expect(calls).toEqual(['get_tenant_config:', `compute_comparison_for_date:${asked}`])
    vi.setSystemTime(Date.now() + age)
    calls.length = 0
    const day = createPlanDay(ref('2026-03-02'))
    await day.start()
    expect(calls.filter((c) => c.startsWith('compute_comparison_for_date')).length).toBe(again)
    expect(calls.filter((c) => c.startsWith('get_tenant_config')).length).toBe(failed ? 0 : again)
    expect(day.comparisons.value.map((r) => r.plan_id)).toEqual([again ? 2 : 1])
    day.stop()
    // A second opening asks the program again.
    calls.length = 0
    const next = createPlanDay(ref('2026-03-02'))
    await next.start()
    expect(calls).toContain('compute_comparison_for_date:2026-03-02')
    next.stop()
  })
})
