import { ref } from 'vue'
import { usePopover } from './usePopover'

/**
 * The pop-over of a searchable picker: opened under its button (or above it when room is short),
 * kept beside the button on resizes and scrolls, closed by Escape or a press outside, with the
 * search field focused on opening (its first control, where the dialogs' keys put the focus) and
 * cleared on closing. Bind `button` and `panel` as template refs of those names.
 */
export function usePickerPopover(onOpen?: () => void) {
  const search = ref('')
  const popover = usePopover({
    size: { width: 288, gap: 4, margin: 4, needBelow: 320 },
    beforeOpen: onOpen,
    afterClose: () => (search.value = ''),
  })
  return { ...popover, search }
}
