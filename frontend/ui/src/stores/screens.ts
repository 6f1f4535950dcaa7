import { defineStore, storeToRefs } from 'pinia'
import { ref } from 'vue'
import { api } from '../api'
import type { ScreenRow, ScreenListItem } from '../api/records'

type ScreenInput = Omit<ScreenRow, 'id' | 'access_code'>

// One list for the whole page life: coming back to the list shows the last answer at once.
export const useScreensStore = defineStore('screens', () => {
  const list = ref<ScreenListItem[]>([])
  const loading = ref(false)

  async function refresh(): Promise<void> {
    loading.value = true
    try {
      list.value = await api.call('list_screens')
    } finally {
      loading.value = false
    }
  }

  return { list, loading, refresh }
})

/** The display screens and the commands that change them. */
export function useScreens() {
  const store = useScreensStore()
  const { list, loading } = storeToRefs(store)
  const refresh = store.refresh
  /** Runs a change and refreshes the list only once it succeeded. */
  async function changed<T>(run: Promise<T>): Promise<T> {
    const answer = await run
    await refresh()
    return answer
  }
  return {
    list,
    loading,
    refresh,
    get: (id: number) => api.call('get_screen', { id }),
    create: (input: ScreenInput) => changed(api.call('create_screen', { input })),
    update: (id: number, input: ScreenInput) => changed(api.call('update_screen', { id, input })),
    remove: (id: number) => changed(api.call('delete_screen', { id })),
    regenerateCode: (id: number) => changed(api.call('regenerate_access_code', { id })),
  }
}
