import { nextTick, onBeforeUnmount, ref } from 'vue'
import { placePopover } from '../components/popover'

/**
 * The pop-over of a searchable picker: opened under its button (or above it when room is short),
 * kept beside the button on resizes and scrolls, closed by Escape or a press outside, with the
 * search field focused on opening and cleared on closing. Bind `button`, `panel` and
 * `searchField` as template refs of those names.
 */
export function usePickerPopover(onOpen?: () => void) {
  const open = ref(false)
  const search = ref('')
  const button = ref<HTMLButtonElement | null>(null)
  const panel = ref<HTMLDivElement | null>(null)
  const searchField = ref<HTMLInputElement | null>(null)
  const box = ref({ left: 0, top: 0 })

  function place() {
    const b = button.value?.getBoundingClientRect()
    if (b) box.value = placePopover(b, { width: window.innerWidth, height: window.innerHeight }, { width: 288, gap: 4, margin: 4, needBelow: 320 })
  }
  function onOutside(e: MouseEvent) {
    const t = e.target as Node
    if (panel.value?.contains(t) || button.value?.contains(t)) return
    close()
  }
  function onKey(e: KeyboardEvent) {
    if (e.key === 'Escape') close()
  }
  function listen(on: boolean) {
    const f = on ? window.addEventListener : window.removeEventListener
    f('resize', place)
    f('scroll', place, true)
    f('mousedown', onOutside, true)
    f('keydown', onKey)
  }
  async function toggle() {
    if (open.value) return close()
    onOpen?.()
    place()
    open.value = true
    listen(true)
    await nextTick()
    searchField.value?.focus()
  }
  function close() {
    open.value = false
    search.value = ''
    listen(false)
  }
  onBeforeUnmount(() => listen(false))
  return { open, search, button, panel, searchField, box, toggle, close }
}
