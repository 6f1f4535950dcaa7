import { defineStore, storeToRefs } from 'pinia'
import { ref, shallowRef } from 'vue'

export interface ConfirmOptions {
  title: string
  message?: string
  confirmLabel?: string
  cancelLabel?: string
  variant?: 'danger'
}

/** The question the confirmation dialog asks, while it is open. */
export const useConfirmStore = defineStore('confirm', () => {
  const open = ref(false)
  const options = shallowRef<ConfirmOptions | null>(null)
  let resolver: ((answer: boolean) => void) | null = null

  function answer(value: boolean) {
    const r = resolver
    resolver = null
    options.value = null
    open.value = false
    r?.(value)
  }

  /** One question at a time; a new one answers the pending one with "no". */
  function confirm(o: ConfirmOptions): Promise<boolean> {
    if (resolver) answer(false)
    options.value = o
    open.value = true
    return new Promise<boolean>((resolve) => {
      resolver = resolve
    })
  }

  return { open, options, confirm, answer }
})

export function useConfirm() {
  const store = useConfirmStore()
  const { open, options } = storeToRefs(store)
  return { open, options, confirm: store.confirm, answer: store.answer }
}
