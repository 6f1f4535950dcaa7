// The planning frame the plan side pages read from the settings: working hours, weekdays and the
// grid step (breaks stay at the standard 10 minutes).
import { api } from '../api'
import { DEFAULT_PLANNING, type Planning } from './planGrid'

export async function readPlanningFrame(current: Planning = DEFAULT_PLANNING): Promise<Planning> {
  try {
    const c = await api.call('get_tenant_config')
    if (!c) return current
    return {
      working_hours_start: c.working_hours_start ?? current.working_hours_start,
      working_hours_end: c.working_hours_end ?? current.working_hours_end,
      working_weekdays: c.working_weekdays ?? current.working_weekdays,
      grid_minutes: c.grid_minutes ?? current.grid_minutes,
    }
  } catch (e) {
    console.error('get_tenant_config failed:', e)
    return current
  }
}
