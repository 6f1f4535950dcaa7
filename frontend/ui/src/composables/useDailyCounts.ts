import { ref, watch } from 'vue'
import { platform } from '../platform'
import { useActivitiesStore } from '../stores/activities'
import { startOfTodayText } from '../utils/day'
import { useDayRollover } from './useDayRollover'

interface DailyCounts {
  entries: number
  exits: number
  educators_entered: number
  students_entered: number
}

/** Today's entry and exit counts; follows new activities and the change of day. */
export function useDailyCounts() {
  const entries = ref(0)
  const exits = ref(0)
  const educatorsEntered = ref(0)
  const studentsEntered = ref(0)
  const activities = useActivitiesStore()

  async function refresh() {
    const c = await platform.call<DailyCounts>('get_daily_counts', { startOfDay: startOfTodayText() })
    entries.value = c?.entries ?? 0
    exits.value = c?.exits ?? 0
    educatorsEntered.value = c?.educators_entered ?? 0
    studentsEntered.value = c?.students_entered ?? 0
  }
  // Failures are reported by the command bridge; the counts keep their last values.
  const quietRefresh = () => void refresh().catch(() => {})
  watch(() => activities.pendingNewCount, quietRefresh)
  useDayRollover(quietRefresh)

  return { entries, exits, educatorsEntered, studentsEntered, refresh, quietRefresh }
}
