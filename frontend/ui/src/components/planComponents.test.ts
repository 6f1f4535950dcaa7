import { createPinia, setActivePinia } from 'pinia'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { nextTick } from 'vue'
import type { PlanComparison } from '../plan/planGrid'
import { platform } from '../platform'
import { flushPromises, mount } from '../testing/mount'
import { todayYmd } from '../utils/day'
import MultiSelectPicker from './MultiSelectPicker.vue'
import PlanGrid from './PlanGrid.vue'
import PlanHero from './PlanHero.vue'
import PlanSummaryStrip from './PlanSummaryStrip.vue'

beforeEach(() => {
  setActivePinia(createPinia())
  document.body.innerHTML = ''
  vi.spyOn(platform, 'subscribe').mockResolvedValue(() => {})
})
afterEach(() => vi.restoreAllMocks())

const OPTIONS = [
  { value: 'a', label: 'Ayşe' },
  { value: 'b', label: 'Burak' },
  { value: 'c', label: 'Cem' },
]

describe('multi-select picker', () => {
  it('shows the first label and how many more, keeps open while picking, and gives the focus back on Escape', async () => {
    const m = mount(MultiSelectPicker, { props: { modelValue: ['b', 'a', 'c'], options: OPTIONS }, events: ['update:modelValue'] })
    const button = m.el.querySelector('button') as HTMLButtonElement
    expect(button.textContent?.trim()).toBe('Burak +2')
    button.focus()
    button.click()
    await nextTick()
    expect(document.activeElement).toBe(document.querySelector('[role="listbox"] input[type="search"]'))
    const option = [...document.querySelectorAll('[role="option"]')].find((o) => o.textContent?.includes('Cem')) as HTMLButtonElement
    option.click()
    await nextTick()
    expect(m.emitted('update:modelValue')).toEqual([[['b', 'a']]])
    expect(document.querySelector('[role="listbox"]')).not.toBeNull()
    window.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape' }))
    await nextTick()
    expect(document.querySelector('[role="listbox"]')).toBeNull()
    expect(document.activeElement).toBe(button)
    m.unmount()
  })

  it('names an empty choice by its placeholder or "Tümü"', () => {
    const m = mount(MultiSelectPicker, { props: { options: OPTIONS, placeholder: '  ' } })
    expect(m.el.textContent?.trim()).toBe('Tümü')
    m.unmount()
  })
})

describe('day navigator', () => {
  it('steps calendar days and never disables the next day without a maximum', async () => {
    const today = todayYmd()
    const m = mount(PlanHero, { props: { date: today }, events: ['update:date'] })
    await flushPromises()
    const [prev, todayButton, next] = m.el.querySelectorAll('.join button') as NodeListOf<HTMLButtonElement>
    expect(todayButton.disabled).toBe(true)
    expect(next.disabled).toBe(false)
    prev.click()
    expect(m.emitted('update:date')[0][0]).not.toBe(today)
    m.unmount()
    const capped = mount(PlanHero, { props: { date: '2026-10-24', maxDate: '2026-10-24' }, events: ['update:date'] })
    const [p, , n] = capped.el.querySelectorAll('.join button') as NodeListOf<HTMLButtonElement>
    expect(n.disabled).toBe(true)
    p.click()
    expect(capped.emitted('update:date')).toEqual([['2026-10-23']])
    expect(capped.el.textContent).toContain('Cumartesi · 24 Ekim 2026')
    capped.unmount()
  })
})

const D = '2026-03-02'
function lesson(id: number, educator: string, start: string, patch: Partial<PlanComparison> = {}): PlanComparison {
  const end = `${String(Number(start.slice(0, 2)) + (Number(start.slice(3)) + 40 >= 60 ? 1 : 0)).padStart(2, '0')}:${String((Number(start.slice(3)) + 40) % 60).padStart(2, '0')}`
  return {
    plan_id: id,
    start_at: `${D}T${start}:00+03:00`,
    end_at: `${D}T${end}:00+03:00`,
    actual_start_at: null,
    actual_end_at: null,
    actual_computed_at: null,
    actual_source: null,
    effective_start_at: `${D}T${start}:00+03:00`,
    effective_end_at: `${D}T${end}:00+03:00`,
    cell_status: 'partial',
    educator: { zuv_uuid: educator, display_name: educator, status: 'on_time', first_entry_at: null, last_exit_at: null, service: null, service_note: null, return_service: null },
    students: [{ zuv_uuid: 's', display_name: 'Selin', status: 'late', first_entry_at: null, last_exit_at: null, service: null, service_note: null, return_service: null }],
    shift_reason: null,
    lesson_kind: { id: 1, name: 'BKDS', camera_check: true, flexible: false, color: null, color_on_time: null, color_incomplete: null, color_absent: null, active: true },
    ...patch,
  }
}
const PLANNING = { working_hours_start: '08:00', working_hours_end: '20:00', working_weekdays: 127, grid_minutes: 60 }

describe('plan grid', () => {
  it('shows the empty slot without educators', () => {
    const m = mount(PlanGrid, { props: { comparisons: [], educators: [], planning: PLANNING } })
    expect(m.el.textContent).toContain('Bugün plan yok')
    m.unmount()
  })

  it('lays overlapping lessons in lanes, widens the column and lists 08:00 to 19:00', () => {
    const lessons = [lesson(1, 'e', '10:00'), lesson(2, 'e', '10:20'), lesson(3, 'e', '11:00'), lesson(4, 'f', '19:30')]
    const m = mount(PlanGrid, {
      props: { comparisons: lessons, educators: [{ uuid: 'e', name: 'E' }, { uuid: 'f', name: 'F' }], planning: PLANNING, editable: true },
    })
    const style = (id: number) => (m.el.querySelector(`[data-plan-id="${id}"]`) as HTMLElement).style
    expect(style(1).width).toBe('calc(50% - 8px)')
    expect(style(2).left).toBe('calc(50% + 4px)')
    expect(style(3).width).toBe('calc(100% - 8px)')
    expect(parseFloat(style(4).top)).toBeCloseTo((690 / 720) * 100)
    const col = m.el.querySelector('[data-educator-col="e"]') as HTMLElement
    expect(col.style.minWidth).toBe('20rem')
    const times = [...m.el.querySelectorAll('[data-time]')].map((e) => (e as HTMLElement).dataset.time)
    expect(times[0]).toBe('08:00')
    expect(times.at(-1)).toBe('19:00')
    m.unmount()
  })

  it('emits clicks for free slots and cards, and nothing over a planned lesson', async () => {
    const m = mount(PlanGrid, {
      props: { comparisons: [lesson(1, 'e', '10:00')], educators: [{ uuid: 'e', name: 'E' }], planning: PLANNING, editable: true },
      events: ['emptyClick', 'cellClick', 'timeClick'],
    })
    const body = m.el.querySelector('[data-educator-body="e"]') as HTMLElement
    body.getBoundingClientRect = () => ({ top: 0, height: 720, left: 0, width: 100, bottom: 720, right: 100, x: 0, y: 0, toJSON: () => '' })
    const click = (y: number) => body.dispatchEvent(new MouseEvent('click', { clientY: y, bubbles: true }))
    click(130) // 10:10, inside the lesson
    click(30) // 08:30, snapped down to 08:00
    ;(m.el.querySelector('[data-plan-id="1"]') as HTMLElement).click()
    ;(m.el.querySelector('[data-time="19:00"]') as HTMLElement).click()
    await nextTick()
    expect(m.emitted('emptyClick')).toEqual([[{ uuid: 'e', name: 'E' }, 480]])
    expect(m.emitted('cellClick')?.[0][0]).toMatchObject({ plan_id: 1 })
    expect(m.emitted('timeClick')).toEqual([[1140]])
    m.unmount()
  })

  it('shows the computed and the planned start of a shifted lesson in status mode', () => {
    const shifted = lesson(1, 'e', '10:00', { effective_start_at: `${D}T10:15:00+03:00`, effective_end_at: `${D}T10:55:00+03:00` })
    const m = mount(PlanGrid, { props: { comparisons: [shifted], educators: [{ uuid: 'e', name: 'E' }], planning: PLANNING, showStatus: true } })
    const card = m.el.querySelector('[data-plan-id="1"]') as HTMLElement
    expect(card.textContent).toMatch(/10:15\s*\(10:00\)/)
    expect(card.dataset.status).toBe('late')
    m.unmount()
  })
})

describe('summary strip', () => {
  it('counts cell statuses, hides empty opportunity lists and lists a student without gaps last', async () => {
    const lessons = [lesson(1, 'e', '10:00', { cell_status: 'exempt' }), lesson(2, 'e', '11:00', { cell_status: 'exempt' })]
    const props = {
      comparisons: lessons,
      sessionOpportunities: { unplanned: [], available: [] },
      studentName: (u: string) => ({ x: 'Zeynep', y: 'Ali' })[u] ?? u,
    }
    const m = mount(PlanSummaryStrip, { props })
    const count = (s: string) => m.el.querySelector(`[data-cell="${s}"]`) as HTMLElement
    expect(count('exempt').textContent).toContain('2')
    expect(count('partial').className).toContain('opacity-40')
    expect(m.el.querySelectorAll('button').length).toBe(0)
    m.unmount()

    const withOpp = mount(PlanSummaryStrip, {
      props: {
        ...props,
        sessionOpportunities: {
          unplanned: [
            { uuid: 'y', gaps: [], openEnded: false },
            { uuid: 'x', gaps: [{ startMinutes: 540, endMinutes: 600 }], openEnded: false },
          ],
          available: [],
        },
      },
      events: ['detectStudent'],
    })
    ;(withOpp.el.querySelector('button') as HTMLButtonElement).click()
    await flushPromises()
    const rows = [...document.querySelectorAll('[data-student]')].map((r) => r.textContent?.replace(/\s+/g, ' ').trim())
    expect(rows[0]).toMatch(/^Zeynep\s*Boş saatler\s*09:00–10:00/)
    expect(rows[1]).toMatch(/^Ali\s*Uygun 40 dakikalık boşluk yok/)
    withOpp.unmount()
  })
})
