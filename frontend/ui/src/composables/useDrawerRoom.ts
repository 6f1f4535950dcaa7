import { computed, shallowRef } from 'vue'

// The side drawers open now (the last opened last), each with its width: the notices stand beside
// them, over the dimmed page, not over a drawer's title or buttons.
const open = shallowRef<{ key: symbol; width: string }[]>([])

/** Marks a drawer of `width` (a CSS length) open; the answer marks it closed again. */
export function holdDrawerRoom(width: string): () => void {
  const key = Symbol('drawer')
  open.value = [...open.value, { key, width }]
  return () => {
    open.value = open.value.filter((d) => d.key !== key)
  }
}

/** The width of the drawer in front, or null while none is open. */
export const drawerRoom = computed(() => open.value.at(-1)?.width ?? null)
