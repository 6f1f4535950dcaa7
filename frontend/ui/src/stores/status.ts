import { defineStore } from 'pinia'
import { computed, ref } from 'vue'
import { platform, type Unsubscribe } from '../platform'

export interface StatusTick {
  status?: string
  error?: string | null
  last_poll?: string | null
}

/** Ticks in a row with an error after which the Zuv access is taken as broken. */
export const ACCESS_FAILED_AFTER = 3

/** The program's poll of the Zuv server, from its status ticks. */
export const useStatusStore = defineStore('status', () => {
  const last = ref<StatusTick | null>(null)
  const consecutiveErrors = ref(0)
  const accessFailed = computed(() => consecutiveErrors.value >= ACCESS_FAILED_AFTER)
  let stopFn: Unsubscribe | null = null
  let listening = false

  function apply(tick: StatusTick) {
    last.value = tick
    consecutiveErrors.value = tick?.status === 'error' ? consecutiveErrors.value + 1 : 0
  }

  async function startListening(): Promise<void> {
    if (listening) return
    listening = true
    try {
      const stop = await platform.subscribe<StatusTick>('status_tick', ({ payload }) => apply(payload ?? {}))
      if (listening) stopFn = stop
      else stop()
    } catch (e) {
      listening = false
      throw e
    }
  }
  function stop() {
    listening = false
    stopFn?.()
    stopFn = null
  }

  return { last, consecutiveErrors, accessFailed, apply, startListening, stop }
})
