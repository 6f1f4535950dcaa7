import { ref } from 'vue'
import { api } from '../api'
import { toQueryFilter, type ActivityFilter } from '../views/live/feed'
export type { ActivityPage } from '../api/records'
import type { ActivityPage } from '../api/records'

/**
 * The activity query of the live and history views. Each call takes a number; the answer to an
 * older call that comes after a newer one is dropped (null), so a slow answer to an earlier
 * keystroke never replaces newer results.
 */
export function useActivityQuery() {
  const loading = ref(false)
  let latest = 0
  let running = 0

  async function query(filter: ActivityFilter, page: number, pageSize: number): Promise<ActivityPage | null> {
    const mine = ++latest
    running++
    loading.value = true
    try {
      const r = await api.call('query_activities', { filter: toQueryFilter(filter), page, pageSize })
      if (mine !== latest) return null
      return { items: Array.isArray(r?.items) ? r.items : [], total: Number(r?.total ?? 0) }
    } finally {
      running--
      loading.value = running > 0
    }
  }
  return { loading, query }
}
