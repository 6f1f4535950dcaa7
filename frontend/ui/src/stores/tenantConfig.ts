import { defineStore } from 'pinia'
import { ref } from 'vue'

/** The institution settings the people pages read, once per page. */
export const useTenantConfigStore = defineStore('tenantConfig', () => {
  const contactPhoneEnabled = ref(false)
  const loaded = ref(false)
  // The read under way, which a second use joins.
  let inFlight: Promise<void> | null = null
  const join = (start: () => Promise<void>): Promise<void> => {
    inFlight ??= start().finally(() => {
      inFlight = null
    })
    return inFlight
  }
  function reset() {
    contactPhoneEnabled.value = false
    loaded.value = false
    inFlight = null
  }
  return { contactPhoneEnabled, loaded, join, reset }
})
