import { defineStore } from 'pinia'
import { ref } from 'vue'
import { api } from '../api'
import { keptUnlessEdited } from '../utils/loaded'

/** The modes the settings offer. The program answers the stored text, which is one of them. */
export type NotificationMode = 'always' | 'when_closed' | 'off'
/** The preferences as the UI holds them: a text the UI does not know reads as the default. */
export interface NotificationPrefs {
  mode: NotificationMode
}

const MODES: readonly string[] = ['always', 'when_closed', 'off'] satisfies NotificationMode[]
const DEFAULT_PREFS: NotificationPrefs = { mode: 'when_closed' }

function readPrefs(raw: unknown, fallback: NotificationPrefs): NotificationPrefs {
  const mode = raw && typeof raw === 'object' ? (raw as Record<string, unknown>).mode : undefined
  return typeof mode === 'string' && MODES.includes(mode) ? { mode: mode as NotificationMode } : fallback
}

/** When the program's readings raise system notifications; shared by the live view and settings. */
export const useNotificationPrefsStore = defineStore('notificationPrefs', () => {
  const prefs = ref<NotificationPrefs>({ ...DEFAULT_PREFS })
  const loaded = ref(false)
  const saving = ref(false)

  let loading: Promise<void> | null = null
  /** Reads the saved preferences once at a time; callers that must decide by them await it. */
  function load(): Promise<void> {
    loading ??= (async () => {
      // A choice made while the read runs is the user's: the answer does not undo it.
      const asked = prefs.value
      try {
        const stored = readPrefs(await api.call('get_notification_prefs'), prefs.value)
        prefs.value = keptUnlessEdited(prefs.value, asked, stored)
      } catch {
        // the failure is reported by the command bridge; the default stays
      } finally {
        loaded.value = true
        loading = null
      }
    })()
    return loading
  }

  /** Shows the merged preferences at once; a refused save puts the previous ones back and throws. */
  async function save(patch: Partial<NotificationPrefs>): Promise<void> {
    const previous = prefs.value
    const merged = { ...previous, ...patch }
    prefs.value = merged
    saving.value = true
    try {
      prefs.value = readPrefs(await api.call('set_notification_prefs', { prefs: merged }), merged)
    } catch (e) {
      prefs.value = previous
      throw e
    } finally {
      saving.value = false
    }
  }

  return { prefs, loaded, saving, load, save }
})
