import { ref } from 'vue'
import { useToasts } from '../stores/toasts'

/**
 * A switch whose change is sent at once: it shows the new state while `send` runs and is busy
 * meanwhile; a refused change puts the switch back and shows `failed`. `what` names it in the log.
 */
export function useSentSwitch(initial: boolean, send: (on: boolean) => Promise<unknown>, failed: string, what: string) {
  const on = ref(initial)
  const busy = ref(false)
  const toasts = useToasts()
  async function change(event: Event) {
    const input = event.target as HTMLInputElement
    const previous = on.value
    on.value = input.checked
    busy.value = true
    try {
      await send(input.checked)
    } catch (e) {
      console.error(`${what} change failed:`, e)
      on.value = previous
      input.checked = previous
      toasts.error(failed)
    } finally {
      busy.value = false
    }
  }
  return { on, busy, change }
}
