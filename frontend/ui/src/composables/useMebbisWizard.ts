import { onBeforeUnmount, onMounted } from 'vue'
import { onBeforeRouteLeave, useRouter } from 'vue-router'
import { api } from '../api'
import { shellListen } from '../platform/shell'
import { useConfirm } from '../stores/confirm'
import { useMebbisWizardStore } from '../stores/mebbis'
import { useToasts } from '../stores/toasts'
import { fill, texts } from '../texts'
import { applyItems } from '../views/mebbis/mebbis'

/**
 * The MEBBİS wizard's wiring: the scrape's three events (the scrape runs on this computer, so they
 * come from the shell), saving a step's matches, and the rule that leaving cancels the scrape.
 */
export function useMebbisWizard() {
  const store = useMebbisWizardStore()
  const router = useRouter()
  const toasts = useToasts()
  const { confirm } = useConfirm()
  let stops: (() => void)[] = []
  let subscribing: Promise<void> | null = null
  let gone = false
  // Set once the user has answered for this leave, so the route guard does not ask again.
  let leaving = false

  function subscribe(): Promise<void> {
    if (stops.length > 0) return Promise.resolve()
    subscribing ??= Promise.all([
      shellListen('mebbis_scrape_progress', store.onProgress),
      shellListen('mebbis_scrape_done', store.onDone),
      shellListen('mebbis_scrape_error', store.onError),
    ])
      .then((made) => {
        if (gone) made.forEach((s) => s())
        else stops = made
      })
      .catch((e) => console.error('mebbis events not followed:', e))
      .finally(() => (subscribing = null))
    return subscribing
  }

  onMounted(() => void subscribe())
  onBeforeUnmount(() => {
    gone = true
    stops.forEach((s) => s())
    stops = []
    // An event that came between the cancel and the leave must not greet the next visit.
    store.reset()
  })

  async function start() {
    await subscribe()
    await store.start()
  }

  /** In the review steps unsaved matches would be lost: ask first. */
  async function mayLeave(): Promise<boolean> {
    if (store.step === 'scrape') return true
    return confirm({
      title: texts.mebbis.leaveTitle,
      confirmLabel: texts.mebbis.leaveConfirm,
      cancelLabel: texts.mebbis.leaveCancel,
      variant: 'danger',
    })
  }

  async function cancel() {
    if (!(await mayLeave())) return
    leaving = true
    await store.cancel()
    await router.push('/people')
  }

  onBeforeRouteLeave(async () => {
    if (leaving) return true
    if (!(await mayLeave())) return false
    leaving = true
    await store.cancel()
    return true
  })

  async function save(kind: 'educators' | 'students') {
    if (store.saving) return
    const rows = kind === 'educators' ? store.teachers : store.students
    store.saving = true
    let n: number
    try {
      n = Number(await api.call('mebbis_apply_matches', { matches: applyItems(rows) })) || 0
    } catch (e) {
      console.error('mebbis apply failed:', e)
      toasts.error(texts.mebbis.applyFailed)
      return
    } finally {
      store.saving = false
    }
    if (kind === 'educators') {
      toasts.success(fill(texts.mebbis.educatorsUpdated, { n }))
      store.step = 'students'
      return
    }
    toasts.success(fill(texts.mebbis.studentsUpdated, { n }))
    store.reset()
    leaving = true
    await router.push('/people')
  }

  return { store, start, cancel, save }
}
