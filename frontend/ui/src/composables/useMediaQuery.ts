import { onBeforeUnmount, ref, type Ref } from 'vue'

/** Whether a media query matches, followed live while the component is mounted. */
export function useMediaQuery(query: string): Ref<boolean> {
  const list = typeof window !== 'undefined' && window.matchMedia ? window.matchMedia(query) : null
  const matches = ref(list?.matches ?? false)
  const onChange = (e: MediaQueryListEvent) => (matches.value = e.matches)
  list?.addEventListener?.('change', onChange)
  onBeforeUnmount(() => list?.removeEventListener?.('change', onChange))
  return matches
}
