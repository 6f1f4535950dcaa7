import { onBeforeUnmount, onMounted, ref, type Ref } from 'vue'
import { platform } from '../platform'
import { msUntilNextDay, todayYmd } from '../utils/day'

export const ROLLOVER_POLL_MS = 30000

/**
 * Calls back once when the UTC+3 day changes while the calling component is mounted. A timer
 * aimed just past midnight does the work; a 30 s check, page visibility and window focus catch a
 * machine that slept through it.
 */
export function useDayRollover(callback: (today: string) => void): { check: () => void } {
  let day = todayYmd()
  let midnight: ReturnType<typeof setTimeout> | null = null
  let poll: ReturnType<typeof setInterval> | null = null
  let stopFocus: (() => void) | null = null

  const check = () => {
    const now = todayYmd()
    if (now === day) return
    day = now
    callback(now)
  }
  const arm = () => {
    midnight = setTimeout(() => {
      check()
      arm()
    }, Math.max(msUntilNextDay() + 100, 1000))
  }
  const onVisible = () => {
    if (document.visibilityState === 'visible') check()
  }

  onMounted(() => {
    day = todayYmd()
    arm()
    poll = setInterval(check, ROLLOVER_POLL_MS)
    document.addEventListener('visibilitychange', onVisible)
    stopFocus = platform.onAppFocus(check)
  })
  onBeforeUnmount(() => {
    if (midnight) clearTimeout(midnight)
    if (poll) clearInterval(poll)
    document.removeEventListener('visibilitychange', onVisible)
    stopFocus?.()
  })
  return { check }
}

/**
 * Today's UTC+3 date, following the turn of the day while the calling component is mounted: for
 * what a page decides by today (its quick picks, whether a day is today), where a date taken once
 * at its opening would stay on the day before past midnight.
 */
export function useToday(): Ref<string> {
  const today = ref(todayYmd())
  useDayRollover((t) => (today.value = t))
  return today
}
