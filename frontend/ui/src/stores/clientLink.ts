import { defineStore, storeToRefs } from 'pinia'
import { ref, type Ref } from 'vue'
import { api } from '../api'
import { platform } from '../platform'

export type LinkState = 'connected' | 'reconnecting'

/** The hub this desktop is a client of, and whether the link to it is up (client mode only). */
export const useClientLinkStore = defineStore('clientLink', () => {
  const hubUrl = ref<string | null>(null)
  const linkState = ref<LinkState>('reconnecting')
  let started = false

  async function follow() {
    try {
      await platform.subscribe<{ state?: string }>('client_link_state', ({ payload }) => {
        linkState.value = payload?.state === 'connected' ? 'connected' : 'reconnecting'
      })
      const info = await api.call('client_info')
      hubUrl.value = info?.hub_url ?? null
      if (info?.link_state === 'connected') linkState.value = 'connected'
    } catch {
      // the indicator stays on "reconnecting"
    }
  }

  function start() {
    if (!started && platform.kind === 'desktop' && platform.remote) {
      started = true
      void follow()
    }
  }

  function resetForTest() {
    started = false
    hubUrl.value = null
    linkState.value = 'reconnecting'
  }

  return { hubUrl, linkState, start, resetForTest }
})

export function useClientLink(): { hubUrl: Ref<string | null>; linkState: Ref<LinkState> } {
  const store = useClientLinkStore()
  store.start()
  const { hubUrl, linkState } = storeToRefs(store)
  return { hubUrl, linkState }
}

/** Test hook: forgets the followed link. */
export function resetClientLinkForTest(): void {
  useClientLinkStore().resetForTest()
}
