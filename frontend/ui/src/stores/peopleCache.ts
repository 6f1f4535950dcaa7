import { defineStore, storeToRefs } from 'pinia'
import { computed, markRaw, ref, shallowRef } from 'vue'
import { api } from '../api'
import { platform } from '../platform'
export type { IndividualRow } from '../api/records'
import type { IndividualRow } from '../api/records'

export const isActivePerson = (r: IndividualRow) => r.deleted_at == null && r.merged_into_uuid == null

// How long a load begun at the start counts as the first view's own.
export const PREFETCH_FRESH_MS = 10000

// One cache per page (one store); see usePeopleCache.
export const usePeopleCacheStore = defineStore('peopleCache', () => {
  // The map is replaced whole on each load (never edited in place), so a
  // shallow reference is enough for the views to follow it and 10,000 rows cost no proxies.
  const map = shallowRef<Map<string, IndividualRow>>(new Map())
  const loaded = ref(false)
  let generation = 0
  let subscribed = false
  // The newest load while it runs.
  let inflight: Promise<void> | null = null
  // A load begun while the window starts, for the first view that opens (see reloadOnOpen).
  let prefetched: { promise: Promise<void>; at: number } | null = null

  const activeCache = computed(() => {
    const out = new Map<string, IndividualRow>()
    for (const [k, r] of map.value) if (isActivePerson(r)) out.set(k, r)
    return out
  })
  const selectableForPlanning = computed(() => [...activeCache.value.values()].filter((r) => r.show_in_planning === true))

  async function load(): Promise<void> {
    const mine = ++generation
    const rows = await api.call('list_individuals')
    if (mine !== generation) return
    const next = new Map<string, IndividualRow>()
    for (const r of rows ?? []) next.set(r.uuid, r)
    map.value = next
    loaded.value = true
  }

  function startLoad(): Promise<void> {
    const p: Promise<void> = load().finally(() => {
      if (inflight === p) inflight = null
    })
    inflight = p
    return p
  }

  /**
   * Starts loading while the window starts (once a user is known to be signed in), so that the
   * first view does not ask only once it has mounted; nothing when a load ran or runs already.
   */
  function prefetch(): void {
    if (loaded.value || inflight) return
    const promise = startLoad()
    promise.catch(() => {})
    prefetched = { promise, at: Date.now() }
  }

  /** The load of a view that opens: a load begun at the start moments ago is as fresh, else a reload. */
  function reloadOnOpen(): Promise<void> {
    const p = prefetched
    prefetched = null
    return p && Date.now() - p.at < PREFETCH_FRESH_MS ? p.promise : startLoad()
  }

  function subscribeOnce() {
    if (subscribed) return
    subscribed = true
    platform
      .subscribe('individuals_synced', () => {
        load().catch(() => {})
      })
      .catch(() => {
        subscribed = false
      })
  }

  function get(uuid: string): IndividualRow | undefined {
    return map.value.get(uuid)
  }

  /** The person a uuid ends at after its merges; nothing for a missing row or a merge cycle. */
  function resolveCanonical(uuid: string): IndividualRow | undefined {
    const m = map.value
    let row = m.get(uuid)
    if (!row) return undefined
    if (row.merged_into_uuid == null) return row
    const seen = new Set<string>([uuid])
    while (row.merged_into_uuid != null) {
      const next: string = row.merged_into_uuid
      if (seen.has(next)) return undefined
      seen.add(next)
      row = m.get(next)
      if (!row) return undefined
    }
    return row
  }

  const firstFilled = (...values: (string | null | undefined)[]) => {
    for (const v of values) {
      const t = typeof v === 'string' ? v.trim() : ''
      if (t) return t
    }
    return null
  }

  function displayName(uuid: string): string {
    const r = map.value.get(uuid)
    return (r && firstFilled(r.full_name_plain, r.full_name_masked_override, r.full_name)) || uuid.slice(0, 8)
  }

  function displayTc(uuid: string): string | null {
    const r = map.value.get(uuid)
    return r ? firstFilled(r.identity_number_plain, r.identity_number_masked_override, r.identity_number) : null
  }

  function resetForTest() {
    map.value = new Map()
    loaded.value = false
    generation = 0
    subscribed = false
    inflight = null
    prefetched = null
  }

  return {
    map,
    activeCache,
    selectableForPlanning,
    loaded,
    // Plain functions, not actions: a store's actions are wrapped for its listeners, which cost
    // the people view more than the names themselves when it names 10,000 rows in one go.
    lookups: markRaw({ get, resolveCanonical, displayName, displayTc }),
    startLoad,
    reloadOnOpen,
    prefetch,
    subscribeOnce,
    // A first load already running is joined rather than asked again.
    ensureLoaded: () => (loaded.value ? Promise.resolve() : (inflight ?? startLoad())),
    resetForTest,
  }
})

/** The people of the program by uuid, loaded once and reloaded when the program syncs people. */
export function usePeopleCache() {
  const store = usePeopleCacheStore()
  store.subscribeOnce()
  const { map, activeCache, selectableForPlanning, loaded } = storeToRefs(store)
  return {
    allCache: map,
    cache: map,
    activeCache,
    selectableForPlanning,
    loaded,
    get: store.lookups.get,
    resolveCanonical: store.lookups.resolveCanonical,
    displayName: store.lookups.displayName,
    displayTc: store.lookups.displayTc,
    reload: store.startLoad,
    reloadOnOpen: store.reloadOnOpen,
    prefetch: store.prefetch,
    ensureLoaded: store.ensureLoaded,
  }
}

/** Test hook: an empty, unsubscribed cache. */
export function resetPeopleCacheForTest(): void {
  usePeopleCacheStore().resetForTest()
}
