import { defineStore, getActivePinia, storeToRefs } from 'pinia'
import { computed, ref, shallowRef, type ComputedRef, type Ref } from 'vue'
import { api, type AnswerOf, type CommandName } from '../api'
import type { LessonKind, Service } from '../api/records'

export interface ListItem {
  id: number
  active: boolean
}

export interface SharedList<T extends ListItem> {
  items: Ref<T[]>
  active: ComputedRef<T[]>
  byId: ComputedRef<Map<number, T>>
  loaded: Ref<boolean>
  ensureLoaded(): Promise<void>
  refresh(): Promise<void>
  selectable(currentId: number | null | undefined): T[]
  reset(): void
}

/** The commands without arguments that answer a list of `T`. */
export type ListCommand<T> = {
  [K in CommandName]: AnswerOf<K> extends T[] ? (K extends `list_${string}` ? K : never) : never
}[CommandName]

/**
 * One list for the whole page (a store of its own), created on first use. A load failure is logged
 * and keeps the list already shown, so a passing hiccup does not empty every picker at once.
 */
export function defineSharedList<T extends ListItem>(id: string, command: ListCommand<T>): () => SharedList<T> {
  const useStore = defineStore(id, () => {
    const items = shallowRef<T[]>([]) as Ref<T[]>
    const loaded = ref(false)
    let inFlight: Promise<void> | null = null

    const active = computed(() => items.value.filter((i) => i.active))
    const byId = computed(() => new Map(items.value.map((i) => [i.id, i])))

    // Every refresh asks again (a change just made must show); only the newest answer is kept.
    let generation = 0
    function refresh(): Promise<void> {
      const mine = ++generation
      // The contract maps each such name to a `T[]` answer; the generic name hides it from the checker.
      const ask = api.call as (name: ListCommand<T>) => Promise<T[]>
      const load: Promise<void> = ask(command)
        .then((rows) => {
          if (mine !== generation) return
          items.value = Array.isArray(rows) ? rows : []
          loaded.value = true
        })
        .catch((e) => {
          console.error(`${command} failed:`, e)
        })
        .finally(() => {
          if (inFlight === load) inFlight = null
        })
      inFlight = load
      return load
    }

    return {
      items,
      active,
      byId,
      loaded,
      // Not loaded yet (or the last try failed): load, sharing a load already under way.
      ensureLoaded: () => (loaded.value ? Promise.resolve() : (inFlight ?? refresh())),
      refresh,
      selectable(currentId: number | null | undefined): T[] {
        const out = active.value.slice()
        if (currentId != null && !out.some((i) => i.id === currentId)) {
          const cur = byId.value.get(currentId)
          if (cur) out.push(cur)
        }
        return out
      },
      reset() {
        items.value = []
        loaded.value = false
        inFlight = null
        generation++
      },
    }
  })
  return () => {
    const store = useStore()
    const { items, active, byId, loaded } = storeToRefs(store)
    return {
      items: items as Ref<T[]>,
      active: active as ComputedRef<T[]>,
      byId: byId as ComputedRef<Map<number, T>>,
      loaded,
      ensureLoaded: store.ensureLoaded,
      refresh: store.refresh,
      selectable: store.selectable as (currentId: number | null | undefined) => T[],
      reset: store.reset,
    }
  }
}

/** Runs `reset` on a list when a page (a Pinia) is active; test hooks call it before any exists. */
export function resetSharedList<T extends ListItem>(use: () => SharedList<T>): void {
  if (getActivePinia()) use().reset()
}

export const useServicesList = defineSharedList<Service>('services', 'list_services')
export const useLessonKindsList = defineSharedList<LessonKind>('lessonKinds', 'list_lesson_kinds')
