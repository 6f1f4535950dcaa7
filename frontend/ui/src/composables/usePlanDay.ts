// One day of the plan view: its lessons, the presence of its people and their day bounds, and the
// planning settings. Answers that arrive after the day changed are dropped; a reload keeps the
// row objects that did not change, so the grid redraws only what moved.
import { onBeforeUnmount, ref, shallowRef, watch, type Ref } from 'vue'
import { dayBoundsFromRows, type DayBounds } from '../plan/availability'
import { DEFAULT_PLANNING, type PlanComparison, type Planning } from '../plan/planGrid'
import { api } from '../api'
import { platform, type Unsubscribe } from '../platform'
export type { PresenceWindow } from '../api/records'
import type { PresenceWindow } from '../api/records'

export const ACTIVITY_RELOAD_MS = 500

// The settings and the lessons of the day the window opens on, asked at the window's start beside
// its first questions, for the plan view that then mounts (see prefetchPlanDay).
let prefetched: { date: string; at: number; settings: Promise<Partial<Planning> | null>; lessons: Promise<PlanComparison[]> } | null =
  null
// How long answers asked at the start count as the first view's own.
export const PLAN_PREFETCH_FRESH_MS = 10000

/** Asks the plan day's first answers before its view has mounted; the view's start takes them. */
export function prefetchPlanDay(date: string): void {
  const settings = api.call('get_tenant_config')
  const lessons = api.call('compute_comparison_for_date', { date })
  settings.catch(() => {})
  lessons.catch(() => {})
  prefetched = { date, at: Date.now(), settings, lessons }
}

/** Forgets answers asked at the start (they went to this computer, and the window is a client). */
export function dropPlanDayPrefetch(): void {
  prefetched = null
}

/**
 * The answers asked at the start for `date`, once, while they are fresh; one that failed (the
 * program was still starting) is asked again.
 */
function takePrefetched(date: string) {
  const p = prefetched
  prefetched = null
  if (!p || p.date !== date || Date.now() - p.at >= PLAN_PREFETCH_FRESH_MS) return null
  return {
    settings: p.settings.catch(() => api.call('get_tenant_config')),
    lessons: p.lessons.catch(() => api.call('compute_comparison_for_date', { date })),
  }
}

/** The answered rows, keeping the current object of every row whose content is unchanged. */
export function mergeRows(current: PlanComparison[], answered: PlanComparison[]): PlanComparison[] {
  const byId = new Map<number, { row: PlanComparison; text: string }>()
  for (const r of current) byId.set(r.plan_id, { row: r, text: JSON.stringify(r) })
  let changed = current.length !== answered.length
  const next = answered.map((r, i) => {
    const old = byId.get(r.plan_id)
    const keep = old && old.text === JSON.stringify(r) ? old.row : r
    if (keep !== current[i]) changed = true
    return keep
  })
  return changed ? next : current
}

export function createPlanDay(date: Ref<string>) {
  const comparisons = shallowRef<PlanComparison[]>([])
  const presence = shallowRef(new Map<string, PresenceWindow>())
  const bounds = shallowRef(new Map<string, DayBounds>())
  // Nothing is read yet: the first load shows the skeleton, not an empty grid that the load then
  // replaces (with the toolbar's open pickers).
  const loading = ref(true)
  // The day whose lessons have been read once. Only a day's first read shows the skeleton: a day
  // without lessons that is read again (the program said plans changed, a reading came) keeps its
  // grid, its columns and whatever the user is pointing at in them.
  let readDay: string | null = null
  const planning = ref<Planning>({ ...DEFAULT_PLANNING })
  const subscriptions: Unsubscribe[] = []
  let stopped = false
  let activityTimer: ReturnType<typeof setTimeout> | null = null
  // The first settings read: lessons are shown with the day's hours, never first with the defaults.
  let settingsRead: Promise<void> = Promise.resolve()

  async function loadSettings(asked?: Promise<Partial<Planning> | null>): Promise<void> {
    try {
      const c = await (asked ?? api.call('get_tenant_config'))
      if (c) {
        planning.value = {
          working_hours_start: c.working_hours_start ?? planning.value.working_hours_start,
          working_hours_end: c.working_hours_end ?? planning.value.working_hours_end,
          working_weekdays: c.working_weekdays ?? planning.value.working_weekdays,
          grid_minutes: c.grid_minutes ?? planning.value.grid_minutes,
        }
      }
    } catch (e) {
      console.error('get_tenant_config failed:', e)
    }
  }

  async function loadLessons(asked?: Promise<PlanComparison[]>): Promise<void> {
    const d = date.value
    const raised = readDay !== d
    if (raised) loading.value = true
    try {
      const rows = await (asked ?? api.call('compute_comparison_for_date', { date: d }))
      await settingsRead
      if (d !== date.value) return
      comparisons.value = mergeRows(comparisons.value, Array.isArray(rows) ? rows : [])
    } catch (e) {
      console.error('compute_comparison_for_date failed:', e)
      if (d === date.value && comparisons.value.length) comparisons.value = []
    } finally {
      if (d === date.value) {
        readDay = d
        if (raised) loading.value = false
      }
    }
  }

  async function loadPresence(): Promise<void> {
    const d = date.value
    try {
      const rows = await api.call('get_presence_for_date', { date: d })
      if (d !== date.value) return
      presence.value = new Map((rows ?? []).map((r) => [r.uuid, r]))
    } catch (e) {
      console.error('get_presence_for_date failed:', e)
      if (d === date.value) presence.value = new Map()
    }
  }

  async function loadBounds(): Promise<void> {
    const d = date.value
    try {
      const rows = await api.call('get_day_individual_bounds', { date: d })
      if (d !== date.value) return
      bounds.value = dayBoundsFromRows(rows)
    } catch (e) {
      console.error('get_day_individual_bounds failed:', e)
      if (d === date.value) bounds.value = new Map()
    }
  }

  async function loadAll(asked?: Promise<PlanComparison[]>): Promise<void> {
    await loadLessons(asked)
    void loadPresence()
    void loadBounds()
  }

  function onActivities(payload: unknown) {
    const list = Array.isArray(payload) ? payload : []
    const d = date.value
    if (!list.some((a) => typeof a?.activity_time === 'string' && a.activity_time.startsWith(d))) return
    if (activityTimer) clearTimeout(activityTimer)
    activityTimer = setTimeout(() => {
      activityTimer = null
      void loadAll()
    }, ACTIVITY_RELOAD_MS)
  }

  function follow(event: string, handler: (payload: unknown) => void) {
    platform
      .subscribe(event, (m) => handler(m.payload))
      .then((stop) => (stopped ? stop() : subscriptions.push(stop)))
      .catch(() => {})
  }

  // The settings and the lessons are asked at once (or were asked at the window's start): a round
  // trip less before the grid is drawn.
  async function start(): Promise<void> {
    const early = takePrefetched(date.value)
    settingsRead = loadSettings(early?.settings)
    follow('plans_updated', () => void loadLessons())
    follow('tenant_config_updated', () => void loadSettings().then(() => loadLessons()))
    follow('activity_new', onActivities)
    await Promise.all([settingsRead, loadAll(early?.lessons)])
  }

  const stopWatch = watch(date, () => {
    readDay = null
    comparisons.value = []
    presence.value = new Map()
    bounds.value = new Map()
    void loadAll()
  })

  function stop() {
    stopped = true
    stopWatch()
    if (activityTimer) clearTimeout(activityTimer)
    for (const s of subscriptions.splice(0)) s()
  }

  return { comparisons, presence, bounds, loading, planning, start, stop, loadLessons, loadAll }
}

/** The day loader of the plan view, stopped with the component. */
export function usePlanDay(date: Ref<string>) {
  const day = createPlanDay(date)
  onBeforeUnmount(day.stop)
  return day
}
