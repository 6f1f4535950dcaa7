import { ref, watch, type Ref } from 'vue'
import { texts } from '../../texts'

/**
 * What the user dialogs share: a new password typed twice, the error shown and the busy flag, all
 * cleared (with `extra` fields) each time the dialog opens. `submit` refuses two different
 * passwords before it runs the call, and shows the call's refusal through `message`.
 */
export function usePasswordForm(isOpen: () => boolean, extra: Ref<string>[] = []) {
  const next = ref('')
  const again = ref('')
  const error = ref<string | null>(null)
  const busy = ref(false)
  watch(
    isOpen,
    (open) => {
      if (!open) return
      for (const field of [next, again, ...extra]) field.value = ''
      error.value = null
      busy.value = false
    },
    { immediate: true },
  )
  async function submit(run: () => Promise<void>, message: (e: unknown) => string) {
    if (busy.value) return
    error.value = null
    if (next.value !== again.value) {
      error.value = texts.users.passwordsDiffer
      return
    }
    busy.value = true
    try {
      await run()
    } catch (e) {
      error.value = message(e)
    } finally {
      busy.value = false
    }
  }
  return { next, again, error, busy, submit }
}
