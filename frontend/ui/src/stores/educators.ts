import { defineStore } from 'pinia'
import { ref } from 'vue'
import type { EducatorListItem } from '../api/records'

/** The educators of the screen editor's picker, and whether the list is the program's current one. */
export const useEducatorsStore = defineStore('educators', () => {
  const educators = ref<EducatorListItem[]>([])
  const cached = ref(false)
  // Whether the page follows the people syncs already (it does so once).
  let subscribed = false
  function claimSubscription(): boolean {
    if (subscribed) return false
    subscribed = true
    return true
  }
  return { educators, cached, claimSubscription }
})
