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
/**
 * How long the events' connection may stay lost before the bar says the program does not answer:
 * long enough for the first reconnect (about a second) to mend a dropped socket unseen.
 */
export const PROGRAM_GONE_AFTER_MS = 3000

/** The program's poll of the Zuv server, from its status ticks. */
export const useStatusStore = defineStore('status', () => {
  const last = ref<StatusTick | null>(null)
  const consecutiveErrors = ref(0)
  const accessFailed = computed(() => consecutiveErrors.value >= ACCESS_FAILED_AFTER)
  // The page no longer reaches the program: its events' connection is lost and not back yet.
  const programGone = ref(false)
  let stopFn: Unsubscribe | null = null
  let stopLink: Unsubscribe | null = null
  let goneTimer: ReturnType<typeof setTimeout> | null = null
  let listening = false

  function clearGoneTimer() {
    if (goneTimer !== null) clearTimeout(goneTimer)
    goneTimer = null
  }
  function onLink(state: 'open' | 'lost') {
    if (state === 'open') {
      clearGoneTimer()
      programGone.value = false
    } else if (goneTimer === null && !programGone.value) {
      goneTimer = setTimeout(() => {
        goneTimer = null
        programGone.value = true
      }, PROGRAM_GONE_AFTER_MS)
    }
  }

  function apply(tick: StatusTick) {
    last.value = tick
    consecutiveErrors.value = tick?.status === 'error' ? consecutiveErrors.value + 1 : 0
  }

  async function startListening(): Promise<void> {
    if (listening) return
    listening = true
    stopLink = platform.watchEventLink(onLink)
    try {
      const unsubscribe = await platform.subscribe<StatusTick>('status_tick', ({ payload }) => apply(payload ?? {}))
      if (listening) stopFn = unsubscribe
      else unsubscribe()
    } catch (e) {
      stop()
      throw e
    }
  }
  function stop() {
    listening = false
    stopFn?.()
    stopFn = null
    stopLink?.()
    stopLink = null
    clearGoneTimer()
    programGone.value = false
  }

  return { last, consecutiveErrors, accessFailed, programGone, apply, startListening, stop }
})
