import { defineStore } from 'pinia'
import { ref, shallowRef } from 'vue'
import type { Activity } from '../api/records'
import { platform, type Unsubscribe } from '../platform'

export const LIVE_BUFFER_SIZE = 500

/** A reading as the activity_new event carries it: the program's activity record. */
export type ActivityRow = Activity

/** The newest activities, as the program announces them. */
export const useActivitiesStore = defineStore('activities', () => {
  const liveBuffer = shallowRef<ActivityRow[]>([])
  const pendingNewCount = ref(0)
  /**
   * Counts the moments from which the buffer may lack readings the program has stored: the
   * subscription coming into place, and each time the events' connection opens (again). What the
   * program stored before such a moment reached no event here, so a list that shows the program's
   * readings reads them again.
   */
  const resumed = ref(0)
  // Those who need every row of each event, beyond the ones the buffer keeps.
  const arrivalListeners = new Set<(rows: readonly ActivityRow[]) => void>()
  let stopFn: Unsubscribe | null = null
  let stopLink: Unsubscribe | null = null
  let listening = false

  function take(rows: unknown) {
    if (!Array.isArray(rows) || rows.length === 0) return
    liveBuffer.value = [...(rows as ActivityRow[])].reverse().concat(liveBuffer.value).slice(0, LIVE_BUFFER_SIZE)
    pendingNewCount.value += rows.length
    for (const listener of [...arrivalListeners]) listener(rows as ActivityRow[])
  }

  /** Calls the listener with each event's rows, in the event's order, until unsubscribed. */
  function onArrival(listener: (rows: readonly ActivityRow[]) => void): Unsubscribe {
    arrivalListeners.add(listener)
    return () => void arrivalListeners.delete(listener)
  }

  async function startListening(): Promise<void> {
    if (listening) return
    listening = true
    stopLink = platform.watchEventLink((state) => {
      if (state === 'open') resumed.value++
    })
    try {
      const stop = await platform.subscribe('activity_new', ({ payload }) => take(payload))
      if (!listening) return stop()
      stopFn = stop
      resumed.value++
    } catch (e) {
      stop()
      throw e
    }
  }
  function consumePending(): number {
    const n = pendingNewCount.value
    pendingNewCount.value = 0
    return n
  }
  function stop() {
    listening = false
    stopFn?.()
    stopFn = null
    stopLink?.()
    stopLink = null
  }

  return { liveBuffer, pendingNewCount, resumed, take, onArrival, startListening, consumePending, stop }
})
