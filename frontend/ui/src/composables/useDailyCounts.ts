import { ref, watch } from 'vue'
import { api } from '../api'
import { useActivitiesStore } from '../stores/activities'
import { startOfTodayText } from '../utils/day'
import { useDayRollover } from './useDayRollover'

/** Today's entry and exit counts; follows new activities and the change of day. */
export function useDailyCounts() {
  const entries = ref(0)
  const exits = ref(0)
  const educatorsEntered = ref(0)
  const studentsEntered = ref(0)
  const activities = useActivitiesStore()

  async function refresh() {
    const c = await api.call('get_daily_counts', { startOfDay: startOfTodayText() })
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
