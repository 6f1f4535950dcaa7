import { storeToRefs } from 'pinia'
import { api } from '../api'
import { platform } from '../platform'
import { useEducatorsStore } from '../stores/educators'
export type { EducatorListItem } from '../api/records'

async function fetchList(): Promise<void> {
  const store = useEducatorsStore()
  const answer = await api.call('list_educators')
  store.educators = answer
  store.cached = true
}

async function invalidate(): Promise<void> {
  const store = useEducatorsStore()
  store.cached = false
  store.educators = []
  try {
    await fetchList()
  } catch (e) {
    console.error('list_educators refresh failed:', e)
  }
}

/** The educators for the screen editor's picker, cached until the people are synced again. */
export function useEducators() {
  const store = useEducatorsStore()
  if (store.claimSubscription()) {
    platform.subscribe('individuals_synced', () => void invalidate()).catch((e) => {
      console.error('individuals_synced subscription failed:', e)
    })
  }
  const { educators } = storeToRefs(store)
  return {
    educators,
    load: async () => {
      if (!store.cached) await fetchList()
    },
    invalidate,
  }
}
