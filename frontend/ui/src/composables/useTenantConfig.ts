import { ref } from 'vue'
import { api } from '../api'

const contactPhoneEnabled = ref(false)
let loaded = false
let inFlight: Promise<void> | null = null

function load(): Promise<void> {
  if (loaded) return Promise.resolve()
  inFlight ??= api
    .call('get_tenant_config')
    .then((c) => {
      contactPhoneEnabled.value = c?.contact_phone_enabled === true || c?.contact_phone_enabled === 1
      loaded = true
    })
    .catch((e) => {
      // Tried again at the next use.
      console.error('useTenantConfig: get_tenant_config failed', e)
    })
    .finally(() => {
      inFlight = null
    })
  return inFlight
}

/** The institution settings the people pages read, once per page. */
export function useTenantConfig() {
  void load()
  return { contactPhoneEnabled, ensureLoaded: load }
}

export function resetTenantConfigForTest(): void {
  contactPhoneEnabled.value = false
  loaded = false
  inFlight = null
}
