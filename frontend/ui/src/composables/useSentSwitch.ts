import { ref } from 'vue'
import { useToasts } from '../stores/toasts'
import { keptUnlessEdited } from '../utils/loaded'

/**
 * A switch whose change is sent at once: it shows the new state while `send` runs and is busy
 * meanwhile; a refused change puts the switch back and shows `failed`. `what` names it in the log.
 * `load` reads the stored state: until it has answered (or failed) `loaded` is false, and an
 * answer that comes after the user flipped the switch does not undo the flip.
 */
export function useSentSwitch(initial: boolean, send: (on: boolean) => Promise<unknown>, failed: string, what: string) {
  const on = ref(initial)
  const busy = ref(false)
  const loaded = ref(false)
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
  async function load(read: () => Promise<unknown>): Promise<void> {
    const asked = on.value
    try {
      const stored = (await read()) === true
      on.value = keptUnlessEdited(on.value, asked, stored)
    } catch (e) {
      console.error(`${what} state read failed:`, e)
    } finally {
      loaded.value = true
    }
  }
  return { on, busy, loaded, change, load }
}
