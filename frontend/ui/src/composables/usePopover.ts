import { onBeforeUnmount, ref } from 'vue'
import { placePopover } from '../components/popover'
import { useModal } from './useModal'

/**
 * A pop-over under its button: placed when it opens and kept beside the button on resizes and
 * scrolls, closed by a press outside both. The keys are every dialog's (`useModal`): the focus
 * moves in when it opens, Tab stays inside, Escape closes it and the focus goes back to the
 * button; open inside a dialog it lies on top of it, so Escape closes the pop-over alone. Bind
 * `button` and `panel` as template refs of those names.
 */
export function usePopover(o: {
  size: { width: number; gap: number; margin: number; needBelow: number }
  beforeOpen?: () => void
  afterClose?: () => void
}) {
  const open = ref(false)
  const button = ref<HTMLButtonElement | null>(null)
  const panel = ref<HTMLDivElement | null>(null)
  const box = ref({ left: 0, top: 0 })

  function place() {
    const b = button.value?.getBoundingClientRect()
    if (b) box.value = placePopover(b, { width: window.innerWidth, height: window.innerHeight }, o.size)
  }
  function onOutside(e: MouseEvent) {
    const t = e.target as Node
    if (panel.value?.contains(t) || button.value?.contains(t)) return
    close()
  }
  function listen(on: boolean) {
    const f = on ? window.addEventListener : window.removeEventListener
    f('resize', place)
    f('scroll', place, true)
    f('mousedown', onOutside, true)
  }
  /** Opens the pop-over, or closes it when open. */
  function toggle() {
    if (open.value) {
      close()
      return
    }
    o.beforeOpen?.()
    place()
    open.value = true
    listen(true)
  }
  function close() {
    if (!open.value) return
    open.value = false
    o.afterClose?.()
    listen(false)
  }
  useModal(panel, close, () => open.value)
  onBeforeUnmount(() => listen(false))
  return { open, button, panel, box, toggle, close }
}
