import { defineStore } from 'pinia'
import { ref, shallowRef } from 'vue'
import { api } from '../api'
import { platform } from '../platform'
import { texts } from '../texts'
import { errorText } from './auth'
import type { BkdsCompareReport, BkdsProgress, BkdsSessionStatus } from '../api/records'
import { todayYmd } from '../utils/day'
import { bkdsLoginText } from '../utils/failure'

export type BkdsStep = 'setup' | 'running' | 'done' | 'error' | 'needs_desktop'

const DAY_MS = 24 * 60 * 60 * 1000

/**
 * The first range: the week up to today on the program's UTC+03:00 calendar, so a run between
 * 00:00 and 03:00 Turkish time still includes today.
 */
export function defaultRange(now: number = Date.now()): { start: string; end: string } {
  return { start: todayYmd(now - 7 * DAY_MS), end: todayYmd(now) }
}

const NO_SESSION: BkdsSessionStatus = { has_token: false, obtained_at: null }

/**
 * The BKDS comparison of this page: it outlives the view, so a long run's result is still there
 * when the user comes back.
 */
export const useBkdsCompareStore = defineStore('bkdsCompare', () => {
  const range = defaultRange()
  const step = ref<BkdsStep>('setup')
  const startDate = ref(range.start)
  const endDate = ref(range.end)
  const session = ref<BkdsSessionStatus>({ ...NO_SESSION })
  const progress = shallowRef<BkdsProgress | null>(null)
  const report = shallowRef<BkdsCompareReport | null>(null)
  const error = ref<string | null>(null)
  // A run whose number is no longer current was abandoned ("Geri" during the sign-in): its late
  // answer must not move the page away from where the user went.
  let runNo = 0
  // Whether the current run has shown its sign-in window (its "login" phase).
  let signInShown = false

  async function readSession(): Promise<void> {
    try {
      const s = await api.call('bkds_session_status')
      session.value = { has_token: s?.has_token === true, obtained_at: typeof s?.obtained_at === 'string' ? s.obtained_at : null }
    } catch {
      session.value = { ...NO_SESSION }
    }
  }

  function fail(mine: number, text: string) {
    if (mine !== runNo) return
    error.value = text
    step.value = 'error'
  }

  async function run(): Promise<void> {
    if (step.value === 'running') return
    const mine = ++runNo
    signInShown = false
    // A client copy signs in on this computer once per run; a hub that still wants a sign-in
    // afterwards ends the run rather than opening sign-in windows in a loop.
    let signedInHere = false
    for (;;) {
      step.value = 'running'
      error.value = null
      progress.value = null
      try {
        const r = await api.call('bkds_run_comparison', { startDate: startDate.value, endDate: endDate.value })
        if (mine !== runNo) return
        report.value = r
        step.value = 'done'
        return
      } catch (e) {
        if (mine !== runNo) return
        const text = errorText(e)
        if (text !== 'needs_login') return fail(mine, text)
        if (platform.kind === 'web') {
          step.value = 'needs_desktop'
          return
        }
        if (!platform.remote) {
          const shown = signInShown
          await readSession()
          return fail(mine, bkdsLoginText(shown, session.value.has_token, texts.bkdsCompare.loginFailed))
        }
        if (signedInHere) return fail(mine, texts.bkdsCompare.loginFailed)
        try {
          await api.call('bkds_client_login')
        } catch (le) {
          const lt = errorText(le)
          return fail(mine, lt === 'login_cancelled' ? texts.bkdsCompare.loginFailed : lt)
        }
        if (mine !== runNo) return
        signedInHere = true
        await readSession()
      }
    }
  }

  /** "Geri" while the sign-in waits: stop it and go back to the form, whatever the cancel answers. */
  async function cancelLogin(): Promise<void> {
    runNo++
    try {
      await api.call('bkds_cancel_login')
    } catch (e) {
      console.error('bkds sign-in cancel failed:', e)
    }
    step.value = 'setup'
    progress.value = null
  }

  function backToSetup() {
    step.value = 'setup'
  }

  function newRun() {
    report.value = null
    progress.value = null
    error.value = null
    step.value = 'setup'
  }

  function onProgress(payload: unknown) {
    progress.value = payload && typeof payload === 'object' ? (payload as BkdsProgress) : null
    if (progress.value?.phase === 'login') signInShown = true
  }

  return { step, startDate, endDate, session, progress, report, error, readSession, run, cancelLogin, backToSetup, newRun, onProgress }
})
