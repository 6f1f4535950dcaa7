import { defineStore, storeToRefs } from 'pinia'
import { ref } from 'vue'
import { failureParts } from '../utils/failure'

export type ToastKind = 'success' | 'error' | 'info'

export interface ToastAction {
  label: string
  onClick: () => void
}

export interface Toast {
  id: number
  kind: ToastKind
  message: string
  /** A program text shown smaller after the message. */
  detail?: string
  action?: ToastAction
  timer: ReturnType<typeof setTimeout> | null
}

export interface ToastOptions {
  duration?: number
  action?: ToastAction
  detail?: string | null
}

/** The notices on show, newest last. */
export const useToastsStore = defineStore('toasts', () => {
  const toasts = ref<Toast[]>([])
  let nextId = 1

  function dismiss(id: number) {
    const i = toasts.value.findIndex((t) => t.id === id)
    if (i < 0) return
    const [t] = toasts.value.splice(i, 1)
    if (t.timer) clearTimeout(t.timer)
  }

  function add(kind: ToastKind, message: string, options: ToastOptions = {}): number {
    const id = nextId++
    const duration = options.duration ?? (options.action ? 6000 : 3000)
    const timer = setTimeout(() => dismiss(id), duration)
    toasts.value.push({ id, kind, message, detail: options.detail ?? undefined, action: options.action, timer })
    return id
  }

  return { toasts, add, dismiss }
})

/** Short notices at the top of the window; they go by themselves. */
export function useToasts() {
  const store = useToastsStore()
  const { toasts } = storeToRefs(store)
  const add = store.add
  return {
    toasts,
    success: (message: string, options?: ToastOptions) => add('success', message, options),
    error: (message: string, options?: ToastOptions) => add('error', message, options),
    info: (message: string, options?: ToastOptions) => add('info', message, options),
    /** A failed action: its text alone when Turkish, else `lead` (what failed, what to do) and the text smaller. */
    failure: (raw: string | null | undefined, lead: string, options: ToastOptions = {}) => {
      const p = failureParts(raw, lead)
      return add('error', p.lead, { duration: p.detail ? 6000 : undefined, ...options, detail: p.detail })
    },
    dismiss: store.dismiss,
  }
}
