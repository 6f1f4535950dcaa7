import { defineStore } from 'pinia'
import { computed, ref } from 'vue'
import { shellInvoke, shellListen, updateFeedOff } from '../platform/shell'
import { fill, texts } from '../texts'
import { errorText } from './auth'
export type { UpdateInfo } from '../api/records'
import type { UpdateInfo } from '../api/records'

export type UpdatePhase =
  | { kind: 'idle' }
  | { kind: 'checking' }
  | { kind: 'available'; info: UpdateInfo }
  | { kind: 'downloading'; info: UpdateInfo; downloadedBytes: number; totalBytes: number; progress: number }
  | { kind: 'ready'; info: UpdateInfo }
  // A failed check; or a failed installation of the offered update, which keeps it (`info`) so that
  // the update dialog can say why.
  | { kind: 'error'; message: string; info?: UpdateInfo }
  // This copy has no update feed: nothing is ever checked.
  | { kind: 'off' }

/** Whether a failed check says that no update feed is configured for this copy. */
export const feedMissing = (e: unknown) => /no update feed configured/i.test(errorText(e))

/** A program update: found, downloading, ready to restart. Desktop build only. */
export const useUpdaterStore = defineStore('updater', () => {
  // A shell that says there is no feed turns the checks off before any is asked.
  const phase = ref<UpdatePhase>(updateFeedOff() ? { kind: 'off' } : { kind: 'idle' })
  const lastCheckedAt = ref<number | null>(null)
  const modalOpen = ref(false)
  let attached = false

  const showPill = computed(() => ['available', 'downloading', 'ready'].includes(phase.value.kind))
  const pillLabel = computed(() => {
    const p = phase.value
    if (p.kind === 'downloading') return fill(texts.update.pillDownloading, { percent: p.progress })
    if (p.kind === 'ready') return texts.update.pillReady
    if (p.kind === 'available') return texts.update.pillAvailable
    return ''
  })
  const isMandatory = computed(() => phase.value.kind === 'available' && phase.value.info.mandatory === true)

  function offer(info: UpdateInfo) {
    phase.value = { kind: 'available', info }
    if (info.mandatory === true) modalOpen.value = true
  }

  async function attachListeners(): Promise<void> {
    if (attached) return
    attached = true
    await shellListen('update_available', (payload) => {
      lastCheckedAt.value = Date.now()
      if (phase.value.kind === 'downloading' || phase.value.kind === 'ready') return
      if (payload && typeof payload === 'object') offer(payload as UpdateInfo)
    })
    await shellListen('update_progress', (payload) => {
      const p = phase.value
      if (p.kind !== 'downloading') return
      const { chunk, total } = (payload ?? {}) as { chunk?: number; total?: number | null }
      const downloadedBytes = p.downloadedBytes + (Number(chunk) || 0)
      const totalBytes = typeof total === 'number' && total > 0 ? total : p.totalBytes
      const progress = totalBytes > 0 ? Math.min(100, Math.round((downloadedBytes / totalBytes) * 100)) : 0
      phase.value = { ...p, downloadedBytes, totalBytes, progress }
    })
    await shellListen('update_ready', () => {
      const p = phase.value
      if (p.kind === 'downloading') phase.value = { kind: 'ready', info: p.info }
    })
  }

  async function checkNow(): Promise<void> {
    if (updateFeedOff()) {
      phase.value = { kind: 'off' }
      return
    }
    phase.value = { kind: 'checking' }
    try {
      const info = await shellInvoke<UpdateInfo | null>('check_for_update')
      lastCheckedAt.value = Date.now()
      if (info) offer(info)
      else phase.value = { kind: 'idle' }
    } catch (e) {
      checkFailed(e)
    }
  }

  /** Takes a failed check, the boot check's too: a missing feed turns the checks off. */
  function checkFailed(e: unknown) {
    if (feedMissing(e)) {
      phase.value = { kind: 'off' }
      return
    }
    lastCheckedAt.value = Date.now()
    phase.value = { kind: 'error', message: errorText(e) }
  }

  async function downloadAndInstall(): Promise<void> {
    const p = phase.value
    if (p.kind !== 'available') return
    phase.value = { kind: 'downloading', info: p.info, downloadedBytes: 0, totalBytes: 0, progress: 0 }
    try {
      await shellInvoke('download_and_install_update')
    } catch (e) {
      phase.value = { kind: 'error', message: errorText(e), info: p.info }
    }
  }

  async function restartNow(): Promise<void> {
    try {
      await shellInvoke('restart_app')
    } catch (e) {
      phase.value = { kind: 'error', message: errorText(e) }
    }
  }

  const openModal = () => {
    modalOpen.value = true
  }
  const closeModal = () => {
    if (isMandatory.value) return
    modalOpen.value = false
  }
  const setInfo = (info: UpdateInfo) => {
    phase.value = { kind: 'available', info }
  }

  return {
    phase,
    lastCheckedAt,
    modalOpen,
    showPill,
    pillLabel,
    isMandatory,
    attachListeners,
    checkNow,
    checkFailed,
    downloadAndInstall,
    restartNow,
    openModal,
    closeModal,
    setInfo,
  }
})
