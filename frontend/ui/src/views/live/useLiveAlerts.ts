// The live view's alert system: new readings flash, sound and notify, each once.
import { onBeforeUnmount, shallowRef } from 'vue'
import { playTone, speak, warmUpAudio, type TonePattern } from '../../composables/alertAudio'
import { platform, type Unsubscribe } from '../../platform'
import { useActivitiesStore } from '../../stores/activities'
import { useLivePrefsStore } from '../../stores/livePrefs'
import { useNotificationPrefsStore } from '../../stores/notificationPrefs'
import { usePeopleCache } from '../../stores/peopleCache'
import { alertSentence, exitLines, flashName, flashStillDue, FreshReadings, notificationOf, type FlashEvent } from './alerts'
import { effectiveDirection, type Activity, type PlannedTimes } from './feed'

const MAX_SOUNDS = 3

export interface ActiveFlash {
  events: FlashEvent[]
  startedAt: number
}

export interface AlertInputs {
  /** The first reading time of each person today (the view's tracker). */
  firsts: () => Map<string, string>
  planned: () => Map<string, PlannedTimes>
}

export function useLiveAlerts(inputs: AlertInputs) {
  const activities = useActivitiesStore()
  const livePrefs = useLivePrefsStore()
  const notificationPrefs = useNotificationPrefsStore()
  const people = usePeopleCache()
  const flash = shallowRef<ActiveFlash | null>(null)
  let fresh: FreshReadings | null = null
  // Readings that arrive before the saved notification mode is read wait for it, so an early
  // burst is not judged by the default mode.
  let prefsReady: Promise<void> = Promise.resolve()
  let timer: ReturnType<typeof setTimeout> | null = null
  let stopFocus: Unsubscribe | null = null

  const direction = (a: Activity) =>
    effectiveDirection(a, livePrefs.prefs.direction_source === 'first_entry' ? inputs.firsts() : null)

  function stopTimer() {
    if (timer) clearTimeout(timer)
    timer = null
  }
  function startTimer() {
    stopTimer()
    const seconds = Math.min(30, Math.max(1, livePrefs.prefs.flash_duration_s))
    timer = setTimeout(() => {
      timer = null
      flash.value = null
    }, seconds * 1000)
  }

  function eventOf(a: Activity): FlashEvent {
    const uuid = a.individual_uuid ?? ''
    const person = people.get(uuid)
    const dir = direction(a)
    const t = person?.individual_type
    const e: FlashEvent = {
      uuid: a.uuid,
      direction: dir,
      display_name: flashName(person, uuid),
      role: t === 1 || t === 2 ? t : null,
      time: a.activity_time ?? '',
    }
    if (dir === 'exit') e.lines = exitLines(inputs.firsts().get(uuid), a.activity_time, inputs.planned().get(uuid)?.effectiveLastExit)
    return e
  }

  function sound(list: Activity[]) {
    const p = livePrefs.prefs
    const volume = p.sound_volume / 100
    for (const a of list.slice(0, MAX_SOUNDS)) {
      const dir = direction(a)
      const choice = dir === 'entry' ? p.sound_entry : p.sound_exit
      if (choice === 'off') continue
      if (choice === 'tts') {
        const style = dir === 'entry' ? p.tts_name_style_entry : p.tts_name_style_exit
        speak(alertSentence(a, people.get(a.individual_uuid ?? ''), { style, direction: dir }), volume)
      } else {
        void playTone(dir, choice as TonePattern, volume)
      }
    }
  }

  /** Called by the view with each new buffer, after its tracker has taken the readings. */
  function onBuffer(buffer: readonly Activity[]) {
    if (!fresh) return
    const { fresh: list } = fresh.take(buffer as Activity[])
    if (!list.length) return
    const events = list.map(eventOf)
    if (livePrefs.prefs.flash_enabled) {
      // Readings that come while a flash is up join it on top: each keeps its band until the
      // whole flash has run its time from the newest one.
      const shown = flash.value?.events.filter((e) => !events.some((n) => n.uuid === e.uuid)) ?? []
      flash.value = { events: [...events, ...shown], startedAt: Date.now() }
      if (document.visibilityState === 'visible') startTimer()
      else stopTimer()
    }
    sound(list)
    const note = notificationOf(events)
    if (!note) return
    void prefsReady
      .then(() => {
        const mode = notificationPrefs.prefs.mode
        if (mode !== 'off') return platform.notify({ ...note, onlyWhenHidden: mode === 'when_closed' })
      })
      .catch(() => {})
  }

  function onVisibility() {
    if (document.visibilityState !== 'visible') {
      stopTimer()
      return
    }
    warmUpAudio()
    const f = flash.value
    if (f && !timer) {
      if (flashStillDue(f.startedAt, Date.now())) startTimer()
      else flash.value = null
    }
  }

  /** Starts watching; the readings already in the buffer raise nothing. */
  function start() {
    if (fresh) return
    fresh = new FreshReadings(activities.liveBuffer as Activity[])
    prefsReady = notificationPrefs.loaded ? Promise.resolve() : notificationPrefs.load()
    document.addEventListener('visibilitychange', onVisibility)
    window.addEventListener('focus', warmUpAudio)
    stopFocus = platform.onAppFocus(warmUpAudio)
    warmUpAudio()
  }
  function stop() {
    stopTimer()
    flash.value = null
    fresh = null
    document.removeEventListener('visibilitychange', onVisibility)
    window.removeEventListener('focus', warmUpAudio)
    stopFocus?.()
    stopFocus = null
  }
  onBeforeUnmount(stop)

  return { flash, start, stop, onBuffer }
}
