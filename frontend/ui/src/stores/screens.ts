import { ref } from 'vue'
import { platform } from '../platform'
import type { ScreenForm, ScreenListItem } from '../views/screens/screenConfig'

type ScreenInput = Omit<ScreenForm, 'id' | 'access_code'>

// One list for the whole page life: coming back to the list shows the last answer at once.
const list = ref<ScreenListItem[]>([])
const loading = ref(false)

async function refresh(): Promise<void> {
  loading.value = true
  try {
    list.value = await platform.call<ScreenListItem[]>('list_screens')
  } finally {
    loading.value = false
  }
}

/** Runs a change and refreshes the list only once it succeeded. */
async function changed<T>(run: Promise<T>): Promise<T> {
  const answer = await run
  await refresh()
  return answer
}

/** The display screens and the commands that change them. */
export function useScreens() {
  return {
    list,
    loading,
    refresh,
    get: (id: number) => platform.call<ScreenForm>('get_screen', { id }),
    create: (input: ScreenInput) => changed(platform.call<ScreenForm>('create_screen', { input })),
    update: (id: number, input: ScreenInput) => changed(platform.call<ScreenForm>('update_screen', { id, input })),
    remove: (id: number) => changed(platform.call<void>('delete_screen', { id })),
    regenerateCode: (id: number) => changed(platform.call<ScreenForm>('regenerate_access_code', { id })),
  }
}
