import { onBeforeUnmount, onMounted } from 'vue'
import { api } from '../api'
import { platform, type Unsubscribe } from '../platform'
import { useBkdsCompareStore } from '../stores/bkds'
import { errorText } from '../stores/auth'
import { useConfirm } from '../stores/confirm'
import { usePeopleCache } from '../stores/peopleCache'
import { useToasts } from '../stores/toasts'
import { texts } from '../texts'

/**
 * The BKDS comparison view's wiring: the page's store, the progress and session events while the
 * view is shown, closing the stored session and the export.
 */
export function useBkdsCompare() {
  const store = useBkdsCompareStore()
  const cache = usePeopleCache()
  const toasts = useToasts()
  const { confirm } = useConfirm()
  let stops: Unsubscribe[] = []
  let subscribing: Promise<void> | null = null
  let gone = false

  function subscribe(): Promise<void> {
    if (stops.length > 0) return Promise.resolve()
    subscribing ??= follow().finally(() => (subscribing = null))
    return subscribing
  }

  async function follow() {
    const made = await Promise.all([
      platform.subscribe('bkds_compare_progress', (m) => store.onProgress(m.payload)),
      platform.subscribe<{ system?: string }>('external_session_changed', (m) => {
        if (m.payload?.system === 'bkds') void store.readSession()
      }),
    ]).catch((e) => {
      console.error('bkds events not followed:', e)
      return [] as Unsubscribe[]
    })
    if (gone) made.forEach((s) => s())
    else stops = made
  }

  onMounted(() => {
    void subscribe()
    void store.readSession()
    cache.ensureLoaded().catch(() => {})
  })
  onBeforeUnmount(() => {
    gone = true
    stops.forEach((s) => s())
    stops = []
  })

  async function run() {
    await subscribe()
    await store.run()
  }

  async function closeSession() {
    const yes = await confirm({
      title: texts.bkdsCompare.closeTitle,
      message: texts.bkdsCompare.closeMessage,
      confirmLabel: texts.bkdsCompare.closeConfirm,
      cancelLabel: texts.bkdsCompare.closeCancel,
      variant: 'danger',
    })
    if (!yes) return
    try {
      await api.call('bkds_clear_session')
    } catch (e) {
      toasts.failure(errorText(e), texts.failure.bkdsSession)
      return
    }
    await store.readSession()
    toasts.success(texts.bkdsCompare.sessionClosed)
  }

  async function exportReport() {
    if (!store.report || store.report.rows.length === 0) return
    try {
      // A cancelled save dialog wrote nothing: no success to report.
      if (await platform.exportBkdsReportXlsx(JSON.parse(JSON.stringify(store.report)))) toasts.success(texts.bkdsCompare.exported)
    } catch (e) {
      toasts.error(typeof e === 'string' && e !== '' ? e : texts.bkdsCompare.exportFailed)
    }
  }

  return { store, cache, run, closeSession, exportReport }
}
