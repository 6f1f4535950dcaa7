import { getActivePinia, storeToRefs } from 'pinia'
import { api } from '../api'
import { useTenantConfigStore } from '../stores/tenantConfig'

function load(): Promise<void> {
  const store = useTenantConfigStore()
  if (store.loaded) return Promise.resolve()
  return store.join(() =>
    api
      .call('get_tenant_config')
      .then((c) => {
        store.contactPhoneEnabled = c?.contact_phone_enabled === true
        store.loaded = true
      })
      .catch((e) => {
        // Tried again at the next use.
        console.error('useTenantConfig: get_tenant_config failed', e)
      }),
  )
}

/** The institution settings the people pages read, once per page. */
export function useTenantConfig() {
  void load()
  const { contactPhoneEnabled } = storeToRefs(useTenantConfigStore())
  return { contactPhoneEnabled, ensureLoaded: load }
}

export function resetTenantConfigForTest(): void {
  if (getActivePinia()) useTenantConfigStore().reset()
}
