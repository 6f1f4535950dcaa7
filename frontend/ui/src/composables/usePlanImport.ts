// The plan import's flow: which provider and whether its sign-in is stored, the day or range
// fetch, storing the matching decisions, and applying a range lesson by lesson with questions on
// changed times and conflicts. One flow per page visit.
import { reactive, shallowRef } from 'vue'
import type { ProviderKey } from '../plan/integration'
import { issueText, type PlanIssue } from '../plan/planConflicts'
import {
  applyOutcome,
  classifyDuplicate,
  errorKindOf,
  errorMessageOf,
  keyOf,
  lessonPeople,
  peopleByKey,
  planTime,
  resolvedUuid,
  type ApplyOutcome,
  type ImportDayResult,
  type ImportFetchResult,
  type ImportLesson,
  type PersonLinkDecision,
  type ResolveRow,
} from '../plan/planImport'
import { api } from '../api'
import { fill, texts } from '../texts'

export type ImportStep = 'credentials' | 'scope' | 'loading' | 'resolve' | 'select' | 'applying' | 'summary'
export type PromptChoice = 'update' | 'skip' | 'stop'

export interface RangeSummary {
  applied: number
  updated: number
  skippedUnchanged: number
  skippedUnmatched: number
  conflictSkipped: number
  failed: number
}

export interface PendingPrompt {
  kind: 'time_changed' | 'conflict'
  lessonLabel: string
  message: string
}

export interface ImportState {
  step: ImportStep
  mode: 'single' | 'range'
  provider: ProviderKey
  date: string
  rangeStart: string
  rangeEnd: string
  credsError: string | null
  loadingError: string | null
  progress: { current: number; total: number; day: string } | null
  summary: RangeSummary | null
  pendingPrompt: PendingPrompt | null
}

export interface PlanImportDeps {
  /** Loads what the steps need (people cache, lesson kinds); failures are the caller's to swallow. */
  prepare?: () => Promise<unknown>
  nameOf?: (uuid: string) => string
}

const TIME_CHANGED: Record<ProviderKey, string> = {
  lila: texts.plan.import.timeChangedLila,
  ecop: texts.plan.import.timeChangedEcop,
  yopeck: texts.plan.import.timeChangedYopeck,
}

export function usePlanImport(deps: PlanImportDeps = {}) {
  const state = reactive<ImportState>(fresh(''))
  // The fetched data: replaced whole, never edited in place by the views.
  const day = shallowRef<ImportDayResult | null>(null)
  const range = shallowRef<ImportFetchResult | null>(null)
  let run = 0
  let resolver: ((c: PromptChoice) => void) | null = null

  function fresh(target: string): ImportState {
    return {
      step: 'credentials',
      mode: 'single',
      provider: 'lila',
      date: target,
      rangeStart: target,
      rangeEnd: target,
      credsError: null,
      loadingError: null,
      progress: null,
      summary: null,
      pendingPrompt: null,
    }
  }

  async function init(target: string): Promise<void> {
    run++
    answerPrompt('stop')
    try {
      await deps.prepare?.()
    } catch {
      // the steps work with what they have
    }
    Object.assign(state, fresh(target), { step: 'loading' })
    day.value = null
    range.value = null
    let provider: ProviderKey = 'lila'
    try {
      const p = await api.call('get_external_provider')
      if (p === 'ecop' || p === 'yopeck') provider = p
    } catch {
      // none known: Lila
    }
    state.provider = provider
    try {
      if (provider === 'ecop' && (await api.call('get_ecop_transport')) === 'web') {
        const session = await api.call('wecos_session_status')
        state.step = session ? 'scope' : 'credentials'
        return
      }
      const stored = await api.call('get_provider_credentials', { provider })
      state.step = stored ? 'scope' : 'credentials'
    } catch (e) {
      state.credsError = errorMessageOf(e)
      state.step = 'credentials'
    }
  }

  function changeCredentials() {
    state.credsError = null
    state.step = 'credentials'
  }

  function fetchFailed(e: unknown) {
    if (errorKindOf(e) === 'login_failed') {
      state.credsError = texts.plan.import.loginRejected
      state.step = 'credentials'
      return
    }
    const detail = e && typeof e === 'object' ? (errorMessageOf(e) ?? errorKindOf(e) ?? '?') : typeof e === 'string' && e ? e : '?'
    state.loadingError = fill(texts.plan.import.fetchFailed, { message: detail })
  }

  async function fetchDay(mode: 'auto' | 'select' = 'auto') {
    state.step = 'loading'
    state.loadingError = null
    try {
      const r = await api.call('import_fetch_day', { provider: state.provider, date: state.date })
      day.value = r
      range.value = null
      state.step = mode === 'select' || !r.people.some((p) => p.needs_review) ? 'select' : 'resolve'
    } catch (e) {
      fetchFailed(e)
    }
  }

  async function fetchRange() {
    state.step = 'loading'
    state.loadingError = null
    try {
      const r = await api.call('import_fetch_range', { provider: state.provider, start: state.rangeStart, end: state.rangeEnd })
      range.value = r
      day.value = null
      if (r.people.some((p) => p.needs_review)) state.step = 'resolve'
      else await applyRange()
    } catch (e) {
      fetchFailed(e)
    }
  }

  const start = () => (state.mode === 'range' ? fetchRange() : fetchDay())
  const retryFetch = start

  async function applyDecisions(decisions: PersonLinkDecision[]): Promise<void> {
    if (decisions.length) await api.call('import_save_person_links', { provider: state.provider, decisions })
    if (state.mode === 'single') {
      if (decisions.length) await fetchDay('select')
      else state.step = 'select'
      return
    }
    const r = range.value
    if (r) {
      const byDecision = new Map(decisions.map((d) => [`${d.kind}:${d.external_id}`, d]))
      range.value = {
        ...r,
        people: r.people.map((p) => {
          const d = byDecision.get(keyOf(p.key))
          return d ? { ...p, resolved_uuid: d.zuv_uuid ?? null, ignored: d.ignored, needs_review: false } : p
        }),
      }
    }
    await applyRange()
  }

  const goToResolve = () => {
    state.step = 'resolve'
  }

  function answerPrompt(choice: PromptChoice) {
    const r = resolver
    resolver = null
    state.pendingPrompt = null
    r?.(choice)
  }
  const resolvePrompt = (choice: PromptChoice) => answerPrompt(choice)
  function cancelPendingPrompt() {
    run++
    answerPrompt('stop')
  }
  function ask(prompt: PendingPrompt): Promise<PromptChoice> {
    answerPrompt('stop')
    state.pendingPrompt = prompt
    return new Promise((resolve) => (resolver = resolve))
  }

  function conflictMessage(l: ImportLesson, issues: PlanIssue[] | undefined, byKey: ReturnType<typeof peopleByKey>): string {
    if (!issues || !issues.length) return texts.plan.import.ruleViolation
    const nameOf = deps.nameOf ?? ((u: string) => u)
    const edu = resolvedUuid(byKey, l.educator)
    return issues.map((i) => issueText(i, { educatorName: edu ? nameOf(edu) : null, nameOf })).join(' · ')
  }

  async function applyRange(): Promise<void> {
    const mine = ++run
    const data = range.value
    state.step = 'applying'
    state.summary = null
    state.progress = null
    const c: RangeSummary = { applied: 0, updated: 0, skippedUnchanged: 0, skippedUnmatched: 0, conflictSkipped: 0, failed: 0 }
    const lessons = data?.lessons ?? []
    const byKey = peopleByKey(data?.people ?? [])
    let stopped = false
    for (let i = 0; i < lessons.length && !stopped && run === mine; i++) {
      const l = lessons[i]
      state.progress = { current: i + 1, total: lessons.length, day: l.date }
      const linked = lessonPeople(l, byKey)
      if (!linked) {
        c.skippedUnmatched++
        continue
      }
      const args = {
        provider: state.provider,
        externalPlanId: l.external_id,
        startAt: planTime(l.date, l.start),
        endAt: planTime(l.date, l.end),
        educatorZuvUuid: linked.educator,
        studentZuvUuids: linked.students,
      }
      let res: ApplyOutcome
      try {
        res = applyOutcome(await api.call('import_apply_plan', { ...args, dedup: true, forceUpdate: false }))
      } catch {
        c.failed++
        continue
      }
      if (run !== mine) break
      const label = `${l.date} ${l.start} — ${byKey.get(keyOf(l.educator))?.full_name || '—'}`
      if (res.status === 'applied') c.applied++
      else if (res.status === 'skipped_unchanged') c.skippedUnchanged++
      else if (res.status === 'time_changed') {
        const choice = await ask({ kind: 'time_changed', lessonLabel: label, message: TIME_CHANGED[state.provider] })
        if (choice === 'stop') stopped = true
        else if (choice === 'skip') c.skippedUnchanged++
        else {
          let again: ApplyOutcome | null = null
          try {
            again = applyOutcome(await api.call('import_apply_plan', { ...args, dedup: false, forceUpdate: true }))
          } catch {
            again = null
          }
          if (again?.status === 'applied') c.updated++
          else if (again?.status === 'conflict') {
            const second = await ask({ kind: 'conflict', lessonLabel: label, message: conflictMessage(l, again.issues, byKey) })
            if (second === 'stop') stopped = true
            else c.conflictSkipped++
          } else c.failed++
        }
      } else if (res.status === 'conflict') {
        const choice = await ask({ kind: 'conflict', lessonLabel: label, message: conflictMessage(l, res.issues, byKey) })
        if (choice === 'stop') stopped = true
        else c.conflictSkipped++
      }
    }
    if (run === mine) {
      state.progress = null
      state.summary = c
      state.step = 'summary'
    }
  }

  return {
    state,
    day,
    range,
    init,
    changeCredentials,
    retryFetch,
    start,
    applyDecisions,
    goToResolve,
    resolvePrompt,
    cancelPendingPrompt,
  }
}

export type PlanImportFlow = ReturnType<typeof usePlanImport>

export interface LocalPeopleOutcome {
  decisions: PersonLinkDecision[]
  linked: number
  failures: { name: string; message: string }[]
}

/** Opens the rows' people as local people one at a time; a taken identity number links instead. */
export async function createLocalPeople(rows: readonly ResolveRow[]): Promise<LocalPeopleOutcome> {
  const out: LocalPeopleOutcome = { decisions: [], linked: 0, failures: [] }
  const r = texts.plan.importResolve
  for (const row of rows) {
    const p = row.person
    const name = p.full_name.trim() || p.key.external_id
    const decide = (uuid: string) => out.decisions.push({ kind: p.key.kind, external_id: p.key.external_id, zuv_uuid: uuid, ignored: false })
    if (!row.input) {
      out.failures.push({ name, message: r.noName })
      continue
    }
    try {
      const created = await api.call('create_local_person', { input: row.input })
      if (created?.uuid) decide(created.uuid)
      else out.failures.push({ name, message: '?' })
    } catch (e) {
      if (errorKindOf(e) === 'identity_duplicate') {
        const d = classifyDuplicate(e, row.input.individual_type)
        if (typeof d === 'object') {
          decide(d.link)
          out.linked++
        } else out.failures.push({ name, message: d === 'restorable' ? r.restorable : r.blocked })
      } else out.failures.push({ name, message: errorMessageOf(e) ?? errorKindOf(e) ?? '?' })
    }
  }
  return out
}
