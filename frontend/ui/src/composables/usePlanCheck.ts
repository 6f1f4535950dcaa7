// One visit of the plan check page: the range and checks, the run with its progress, the report,
// and the two corrections for the range or one day, each followed by a fresh check.
import { computed, reactive, ref, shallowRef, watch } from 'vue'
import {
  acceptsProgress,
  activePreset,
  classifyError,
  confirmedRows,
  dayCount,
  dayOffers,
  hasFindings,
  newRunId,
  orphanPlanIds,
  presetRange,
  rangeFlags,
  rangeValid,
  readSelection,
  replaceDay,
  writeSelection,
  type CheckSelection,
  type KeyStore,
  type PlanCheckReport,
  type Preset,
  type Progress,
} from '../plan/planCheck'
import { api } from '../api'
import { platform, type Unsubscribe } from '../platform'
import { todayYmd } from '../utils/day'
import { useDayRollover } from './useDayRollover'
export type { PlanCheckRemoveResult, SaatApplySummary } from '../api/records'
import type { PlanCheckRemoveResult, SaatApplySummary } from '../api/records'

export const browserStore: KeyStore = {
  get: (k) => localStorage.getItem(k),
  set: (k, v) => localStorage.setItem(k, v),
}

const makeRunId = () =>
  newRunId(typeof crypto !== 'undefined' && typeof crypto.randomUUID === 'function' ? () => crypto.randomUUID() : undefined, Date.now(), Math.random)

export function usePlanCheck(store: KeyStore = browserStore) {
  const today = todayYmd()
  const initial = presetRange('this_month', today)
  const state = reactive({
    today,
    step: 'setup' as 'setup' | 'running' | 'done',
    preset: 'this_month' as Preset | 'custom',
    start: initial.start,
    end: initial.end,
    checks: readSelection(store) as CheckSelection,
    progress: null as Progress | null,
    error: null as string | null,
    errorDetail: null as string | null,
    applying: null as 'plans' | 'saat' | null,
    applyingDay: null as string | null,
    refreshingDay: null as string | null,
    createLocalUnmatched: false,
    updateOnTimeChange: true,
    removeOrphans: true,
  })
  const report = shallowRef<PlanCheckReport | null>(null)
  const runId = ref<string | null>(null)
  // The quick picks are taken from the day the page is on, which turns at midnight under an open
  // page; the range chosen before stays as it is, lit only while it is still its pick's range.
  useDayRollover((t) => (state.today = t))
  const shownPreset = computed(() => activePreset(state.preset, state.start, state.end, state.today))

  const count = computed(() => dayCount(state.start, state.end))
  const valid = computed(() => rangeValid(count.value))
  const anyCheck = computed(() => Object.values(state.checks).some(Boolean))
  const daysWithDiff = computed(() => report.value?.days.filter(hasFindings) ?? [])
  const offers = computed(() => dayOffers(report.value, state))
  const flags = computed(() => rangeFlags(report.value, state))
  const running = computed(() => state.step === 'running' || (state.applying !== null && state.applyingDay === null))
  const busy = computed(() => state.step === 'running' || state.applying !== null || state.refreshingDay !== null)

  function reset() {
    state.step = 'setup'
    report.value = null
    state.progress = null
    runId.value = null
    state.error = null
    state.errorDetail = null
  }
  watch(
    () => [state.start, state.end, JSON.stringify(state.checks)],
    () => {
      if (state.step === 'done') reset()
    },
  )
  watch(
    () => ({ ...state.checks }),
    (c) => writeSelection(store, c),
  )

  function choosePreset(p: Preset) {
    const r = presetRange(p, state.today)
    state.preset = p
    state.start = r.start
    state.end = r.end
  }
  function applyDayQuery(day: unknown) {
    if (typeof day === 'string' && /^\d{4}-\d{2}-\d{2}$/.test(day)) {
      state.start = day
      state.end = day
      state.preset = 'custom'
    }
  }

  function fail(e: unknown) {
    const c = classifyError(e)
    state.error = c.code
    state.errorDetail = c.detail
  }

  let stopProgress: Unsubscribe | null = null
  let subscribing = false
  let left = false
  function subscribe() {
    if (stopProgress || subscribing) return
    subscribing = true
    platform
      .subscribe<Progress>('plan_check_progress', (m) => {
        if (acceptsProgress(runId.value, m.payload)) state.progress = m.payload
      })
      .then((stop) => (left ? stop() : (stopProgress = stop)))
      .catch((e) => console.error('plan_check_progress subscribe failed:', e))
      .finally(() => (subscribing = false))
  }
  function dispose() {
    left = true
    stopProgress?.()
    stopProgress = null
  }

  async function run(): Promise<void> {
    if (!valid.value) {
      state.error = count.value === 0 ? 'range_invalid' : 'range_too_long'
      return
    }
    if (!anyCheck.value) {
      state.error = 'no_checks'
      return
    }
    subscribe()
    state.step = 'running'
    state.error = null
    state.errorDetail = null
    runId.value = makeRunId()
    state.progress = null
    try {
      report.value = await api.call('plan_check_run', { start: state.start, end: state.end, checks: { ...state.checks }, runId: runId.value })
      state.step = 'done'
    } catch (e) {
      console.error('plan_check_run failed:', e)
      fail(e)
      state.step = 'setup'
    } finally {
      runId.value = null
      state.progress = null
    }
  }

  async function refreshDay(date: string): Promise<void> {
    const r = report.value
    if (!r) return
    state.refreshingDay = date
    runId.value = makeRunId()
    try {
      const fresh = await api.call('plan_check_run', { start: date, end: date, checks: { ...r.checks }, runId: runId.value })
      if (report.value) report.value = replaceDay(report.value, fresh, date)
    } catch (e) {
      console.error('plan_check_run (gün tazeleme) failed:', e)
      fail(e)
    } finally {
      state.refreshingDay = null
      runId.value = null
      state.progress = null
    }
  }

  /** Updates the plans after the provider; answers the result, or null when nothing ran or it failed. */
  async function applyPlans(day: string | null): Promise<PlanCheckRemoveResult | null> {
    const r = report.value
    if (!r || state.applying) return null
    if (day !== null && !(offers.value.get(day)?.planApplicable ?? 0)) return null
    if (day === null && !flags.value.canFixPlans) return null
    state.applying = 'plans'
    state.applyingDay = day
    state.error = null
    state.errorDetail = null
    runId.value = null
    state.progress = null
    try {
      return await api.call('plan_check_apply_plans', {
        start: day ?? r.start,
        end: day ?? r.end,
        expectedProvider: r.provider,
        createLocalUnmatched: state.createLocalUnmatched,
        updateOnTimeChange: state.updateOnTimeChange,
        orphanPlanIds: orphanPlanIds(r, state.removeOrphans, day ?? undefined),
      })
    } catch (e) {
      console.error('plan_check_apply_plans failed:', e)
      fail(e)
      return null
    } finally {
      state.applying = null
      state.applyingDay = null
    }
  }

  async function applySaat(day: string | null): Promise<SaatApplySummary | null> {
    const r = report.value
    if (!r || state.applying) return null
    if (day !== null && !(r.days.find((d) => d.date === day)?.saat?.update ?? 0)) return null
    if (day === null && !flags.value.canFixSaat) return null
    state.applying = 'saat'
    state.applyingDay = day
    state.error = null
    state.errorDetail = null
    subscribe()
    runId.value = makeRunId()
    state.progress = null
    try {
      return await api.call('plan_check_apply_saat', {
        start: day ?? r.start,
        end: day ?? r.end,
        expectedProvider: r.provider,
        runId: runId.value,
        confirmed: confirmedRows(r, day ?? undefined),
      })
    } catch (e) {
      console.error('plan_check_apply_saat failed:', e)
      fail(e)
      return null
    } finally {
      state.applying = null
      state.applyingDay = null
      runId.value = null
      state.progress = null
    }
  }

  return {
    state,
    report,
    runId,
    count,
    valid,
    anyCheck,
    shownPreset,
    daysWithDiff,
    offers,
    flags,
    running,
    busy,
    reset,
    choosePreset,
    applyDayQuery,
    run,
    refreshDay,
    applyPlans,
    applySaat,
    dispose,
  }
}

export type PlanCheck = ReturnType<typeof usePlanCheck>
