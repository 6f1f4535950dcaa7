import { defineStore } from 'pinia'
import { ref, shallowRef } from 'vue'
import { api } from '../api'
import { errorText } from './auth'
import type { MebbisMatch, MebbisRow, MebbisScrapeResult } from '../api/records'

export type MebbisStep = 'scrape' | 'educators' | 'students' | 'done'

const filled = (v: string | null | undefined) => typeof v === 'string' && v.trim() !== ''

export const hasExistingName = (r: MebbisMatch) => filled(r.zuv_existing_plain_name)
export const hasSuggestion = (r: MebbisMatch) => filled(r.suggested_name)

/** A proposal is taken as it comes only when it is confident, clean and fills an empty name. */
export function startsSelected(r: MebbisMatch): boolean {
  return hasSuggestion(r) && !hasExistingName(r) && (r.confidence === 'high' || r.confidence === 'medium') && !r.has_conflict
}

/** The scrape's proposal as the wizard holds it: with the operator's working fields. */
export function workingRow(r: MebbisMatch): MebbisRow {
  return { ...r, selected: startsSelected(r), editable_name: r.suggested_name ?? '', editable_tc: r.suggested_tc ?? '' }
}

/** The MEBBİS wizard of this page; leaving the view always resets it, so each visit starts over. */
export const useMebbisWizardStore = defineStore('mebbisWizard', () => {
  const step = ref<MebbisStep>('scrape')
  const progress = shallowRef<{ phase?: string; message?: string } | null>(null)
  const scrapedAt = ref<string | null>(null)
  const teachers = ref<MebbisRow[]>([])
  const students = ref<MebbisRow[]>([])
  const error = ref<string | null>(null)
  const busy = ref(false)
  const saving = ref(false)

  function reset() {
    step.value = 'scrape'
    progress.value = null
    scrapedAt.value = null
    teachers.value = []
    students.value = []
    error.value = null
    busy.value = false
    saving.value = false
  }

  // Scrape events count only while this page waits for its scrape: a cancelled scrape still ends
  // with an error (and may report a phase) after the cancel, which must not greet the next visit.
  function onProgress(payload: unknown) {
    if (!busy.value) return
    progress.value = payload && typeof payload === 'object' ? (payload as { phase?: string; message?: string }) : null
  }

  function onDone(payload: unknown) {
    if (!busy.value) return
    const r = (payload && typeof payload === 'object' ? payload : {}) as Partial<MebbisScrapeResult>
    teachers.value = (Array.isArray(r.teachers) ? r.teachers : []).map(workingRow)
    students.value = (Array.isArray(r.students) ? r.students : []).map(workingRow)
    scrapedAt.value = typeof r.scraped_at === 'string' ? r.scraped_at : null
    progress.value = null
    busy.value = false
    step.value = 'educators'
  }

  function onError(payload: unknown) {
    if (!busy.value) return
    const m = payload && typeof payload === 'object' ? (payload as { message?: unknown }).message : payload
    error.value = typeof m === 'string' && m !== '' ? m : errorText(m)
    progress.value = null
    busy.value = false
  }

  async function start() {
    if (busy.value) return
    error.value = null
    busy.value = true
    try {
      await api.call('mebbis_start_scrape')
    } catch (e) {
      busy.value = false
      error.value = errorText(e)
    }
  }

  /** Stops the scrape and its browser; the wizard starts over even when the program refuses. */
  async function cancel() {
    try {
      await api.call('mebbis_cancel_scrape')
    } catch (e) {
      console.error('mebbis cancel failed:', e)
    }
    reset()
  }

  return { step, progress, scrapedAt, teachers, students, error, busy, saving, reset, onProgress, onDone, onError, start, cancel }
})
