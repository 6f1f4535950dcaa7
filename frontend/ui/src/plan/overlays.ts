// The dialogs the plan view opens but does not draw itself: the lesson drawer and the recompute,
// lesson-hour, auto-run and integration dialogs register here. Until one is registered, the view
// keeps the control that would open it hidden.
import { shallowReactive, type Component } from 'vue'

export interface PlanOverlays {
  /** Props: state (the drawer state), date, planning, showStatus; emits close, saved. */
  drawer?: Component
  /** Props: date; emits close. */
  recompute?: Component
  /** Props: provider, date; emits close. */
  lessonHours?: Component
  /** Props: provider, tab ("import" | "saat"); emits close, changed. */
  autoRun?: Component
  /** Props: provider; emits close, changed, remove. */
  integration?: Component
}

export const planOverlays = shallowReactive<PlanOverlays>({})

export function registerPlanOverlay<K extends keyof PlanOverlays>(name: K, component: PlanOverlays[K]): void {
  planOverlays[name] = component
}

/** What the lesson drawer is opened with. */
export interface DrawerState {
  mode: 'edit' | 'create'
  date: string
  startMinutes: number
  educatorUuid: string
  studentUuids: string[]
  planId?: number
  actualShifted?: boolean
  comparison?: unknown
}
