import { defineStore, storeToRefs } from 'pinia'
import { ref, shallowRef } from 'vue'
import { api } from '../api'
import { platform } from '../platform'
export type { MergeCandidate } from '../api/records'
import type { MergeCandidate, MergePeopleInput, MergeResult } from '../api/records'

/** The list of candidate pairs and its coalesced reloads, one for the page. */
export const useMergeCandidatesStore = defineStore('mergeCandidates', () => {
  const candidates = shallowRef<MergeCandidate[]>([])
  const loading = ref(false)
  const loaded = ref(false)
  const error = ref<unknown>(null)
  const pendingCount = ref(0)

  // Coalesced reloads: a request is served by the first load that begins after it was made, and
  // only one load runs at a time, so a burst of events costs one extra load, not one each.
  let requested = 0
  let completed = 0
  let running: Promise<void> | null = null
  let waiters: { upTo: number; resolve: () => void; reject: (e: unknown) => void }[] = []
  let subscribed = false

  async function loadOnce(): Promise<void> {
    loading.value = true
    error.value = null
    try {
      const list = await api.call('list_person_merge_candidates')
      candidates.value = list ?? []
      pendingCount.value = candidates.value.length
      loaded.value = true
    } catch (e) {
      error.value = e
      throw e
    } finally {
      loading.value = false
    }
  }

  function pump() {
    if (running || completed >= requested) return
    const covers = requested
    running = loadOnce()
      .then(
        () => settle(covers, null),
        // A failure answers every request made so far: waiting for another load would only repeat it.
        (e) => settle(requested, e ?? new Error('load failed')),
      )
      .finally(() => {
        running = null
        pump()
      })
  }

  function settle(covers: number, failure: unknown) {
    completed = covers
    const done = waiters.filter((w) => w.upTo <= covers)
    waiters = waiters.filter((w) => w.upTo > covers)
    for (const w of done) (failure === null ? w.resolve() : w.reject(failure))
  }

  function reload(): Promise<void> {
    const mine = ++requested
    return new Promise<void>((resolve, reject) => {
      waiters.push({ upTo: mine, resolve, reject })
      pump()
    })
  }

  function subscribeOnce() {
    if (subscribed) return
    subscribed = true
    for (const event of ['individuals_synced', 'person_merge_candidates_changed']) {
      platform.subscribe(event, () => reload().catch(() => {})).catch(() => {})
    }
  }

  function resetForTest() {
    candidates.value = []
    loading.value = loaded.value = false
    error.value = null
    pendingCount.value = 0
    requested = completed = 0
    running = null
    waiters = []
    subscribed = false
  }

  return { candidates, loading, loaded, error, pendingCount, reload, subscribeOnce, resetForTest }
})

/** The pairs of people the program thinks may be one person. */
export function usePersonMergeCandidates() {
  const store = useMergeCandidatesStore()
  store.subscribeOnce()
  const { candidates, loading, loaded, error, pendingCount } = storeToRefs(store)
  const reload = store.reload
  return {
    candidates,
    loading,
    loaded,
    error,
    pendingCount,
    reload,
    ensureLoaded: () => (loaded.value ? Promise.resolve() : reload()),
    takeUnsurfaced: () => api.call('take_unsurfaced_person_merge_candidates'),
    preview: (sourceUuid: string, targetUuid: string) => api.call('preview_person_merge', { sourceUuid, targetUuid }),
    async dismiss(c: MergeCandidate) {
      await api.call('dismiss_person_merge_candidate', {
        personAUuid: c.person_a.uuid,
        personBUuid: c.person_b.uuid,
        evidenceFingerprint: c.evidence_fingerprint,
      })
      await reload()
    },
    async merge(input: MergePeopleInput): Promise<MergeResult> {
      const answer = await api.call('merge_people', { input })
      await reload()
      return answer
    },
  }
}

/** Test hook: a fresh list. */
export function resetMergeCandidatesForTest(): void {
  useMergeCandidatesStore().resetForTest()
}
