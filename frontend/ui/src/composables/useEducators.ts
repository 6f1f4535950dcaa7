import { ref } from 'vue'
import { api } from '../api'
import { platform } from '../platform'
export type { Educator } from '../api/records'
import type { Educator } from '../api/records'

const educators = ref<Educator[]>([])
let cached = false
let subscribed = false

async function fetchList(): Promise<void> {
  const answer = await api.call('list_educators')
  educators.value = Array.isArray(answer) ? answer : (answer?.educators ?? [])
  cached = true
}

async function invalidate(): Promise<void> {
  cached = false
  educators.value = []
  try {
    await fetchList()
  } catch (e) {
    console.error('list_educators refresh failed:', e)
  }
}

/** The educators for the screen editor's picker, cached until the people are synced again. */
export function useEducators() {
  if (!subscribed) {
    subscribed = true
    platform.subscribe('individuals_synced', () => void invalidate()).catch((e) => {
      console.error('individuals_synced subscription failed:', e)
    })
  }
  return {
    educators,
    load: async () => {
      if (!cached) await fetchList()
    },
    invalidate,
  }
}
