import { storeToRefs } from 'pinia'
import { useUpdaterStore } from '../stores/updater'

/** What views read and do about a program update. */
export function useUpdater() {
  const store = useUpdaterStore()
  const { phase, lastCheckedAt, modalOpen, showPill, pillLabel, isMandatory } = storeToRefs(store)
  return {
    phase,
    lastCheckedAt,
    modalOpen,
    showPill,
    pillLabel,
    isMandatory,
    checkNow: store.checkNow,
    downloadAndInstall: store.downloadAndInstall,
    restartNow: store.restartNow,
    openModal: store.openModal,
    closeModal: store.closeModal,
  }
}
