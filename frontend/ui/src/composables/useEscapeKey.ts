import { onBeforeUnmount, onMounted } from 'vue'

/** Escape closes the dialog that calls this, while it is mounted. */
export function useEscapeKey(handler: () => void) {
  const onKey = (e: KeyboardEvent) => {
    if (e.key === 'Escape') handler()
  }
  onMounted(() => window.addEventListener('keydown', onKey))
  onBeforeUnmount(() => window.removeEventListener('keydown', onKey))
}
