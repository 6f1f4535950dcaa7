// The plan check's rules that need no page: ranges and quick picks, the stored check selection,
// run ids and progress, error codes, the report's notices and findings, the correction offers and
// the totals counted again after one day is replaced.
import { fill, texts } from '../texts'
import { isProvider, type ProviderKey } from './integration'
export type {
  CheckFailure,
  CheckKey,
  CheckSelection,
  CompletionCheckDay,
  CoverageDay,
  CoverageRow,
  PlanCheckDay,
  PlanCheckReport,
  PlanCheckTotals,
  SaatCheckDay,
  SaatCheckRow,
  SourceCheckDay,
  SourceIssueRow,
} from '../api/planRecords'
import type {
  CheckFailure,
  CheckKey,
  CheckSelection,
  PlanCheckDay,
  PlanCheckReport,
  PlanCheckTotals,
  SaatCheckDay,
} from '../api/planRecords'

export const CHECK_KEYS: readonly CheckKey[] = ['completion', 'coverage', 'source', 'saat']
// ---- range ----

const two = (n: number) => String(n).padStart(2, '0')
const noon = (d: string) => {
  const [y, m, day] = d.split('-').map(Number)
  return new Date(y, m - 1, day, 12)
}
const ymd = (t: Date) => `${t.getFullYear()}-${two(t.getMonth() + 1)}-${two(t.getDate())}`
export function addDays(date: string, by: number): string {
  const t = noon(date)
  t.setDate(t.getDate() + by)
  return ymd(t)
}

export const PRESETS = ['today', 'yesterday', 'this_week', 'last_week', 'this_month', 'last_month', 'last_7', 'last_30'] as const
export type Preset = (typeof PRESETS)[number]

export function presetRange(preset: Preset, today: string): { start: string; end: string } {
  const t = noon(today)
  const monday = addDays(today, -((t.getDay() + 6) % 7))
  switch (preset) {
    case 'today':
      return { start: today, end: today }
    case 'yesterday':
      return { start: addDays(today, -1), end: addDays(today, -1) }
    case 'this_week':
      return { start: monday, end: today }
    case 'last_week':
      return { start: addDays(monday, -7), end: addDays(monday, -1) }
    case 'this_month':
      return { start: `${today.slice(0, 8)}01`, end: today }
    case 'last_month': {
      const first = new Date(t.getFullYear(), t.getMonth() - 1, 1, 12)
      const last = new Date(t.getFullYear(), t.getMonth(), 0, 12)
      return { start: ymd(first), end: ymd(last) }
    }
    case 'last_7':
      return { start: addDays(today, -6), end: today }
    case 'last_30':
      return { start: addDays(today, -29), end: today }
  }
}

/**
 * The quick pick a range is shown under on `today`: the chosen one while the range is still what
 * it names that day, else none. A page left open past midnight keeps its dates, and "Bugün" or
 * "Bu ay" no longer names the day or the month gone by.
 */
export function activePreset(chosen: Preset | 'custom', start: string, end: string, today: string): Preset | 'custom' {
  if (chosen === 'custom') return chosen
  const r = presetRange(chosen, today)
  return r.start === start && r.end === end ? chosen : 'custom'
}

export const MAX_DAYS = 92

export function dayCount(start: string, end: string): number {
  if (end < start) return 0
  return Math.round((noon(end).getTime() - noon(start).getTime()) / 86400000) + 1
}
export const rangeValid = (n: number) => n >= 1 && n <= MAX_DAYS

// ---- selection ----

export const SELECTION_KEY = 'quorel.plan.check.selection'
export interface KeyStore {
  get(key: string): string | null
  set(key: string, value: string): void
}

export function readSelection(store: KeyStore): CheckSelection {
  const out: CheckSelection = { completion: true, coverage: true, source: true, saat: true }
  try {
    const raw = store.get(SELECTION_KEY)
    const parsed = raw ? (JSON.parse(raw) as Record<string, unknown>) : null
    if (parsed && typeof parsed === 'object') for (const k of CHECK_KEYS) if (typeof parsed[k] === 'boolean') out[k] = parsed[k] as boolean
  } catch {
    // the defaults
  }
  return out
}
export function writeSelection(store: KeyStore, s: CheckSelection): void {
  try {
    store.set(SELECTION_KEY, JSON.stringify(s))
  } catch {
    // kept for this page only
  }
}

// ---- runs and progress ----

export function newRunId(uuid: (() => string) | undefined, now: number, random: () => number): string {
  if (uuid) return uuid()
  let tail = ''
  for (let i = 0; i < 8; i++) tail += Math.floor(random() * 36).toString(36)
  return `run-${now.toString(36)}-${tail}`
}

export interface Progress {
  phase?: string
  day?: string
  index?: number
  total?: number
  run_id?: string | null
}

export const acceptsProgress = (current: string | null, p: Progress | null | undefined) =>
  current !== null && !!p && (p.run_id === undefined || p.run_id === null || p.run_id === current)

export function progressText(applying: 'plans' | 'saat' | null, p: Progress | null): string {
  const t = texts.plan.check
  if (applying === 'plans') return t.progressPlans
  if (!p || p.phase === 'fetching') return t.progressFetching
  const vars = { day: p.day ?? '', index: p.index ?? 0, total: p.total ?? 0 }
  if (applying === 'saat' && p.phase === 'saat') return fill(t.progressWriting, vars)
  const byPhase: Record<string, string> = {
    source: t.progressSource,
    saat: t.progressSaat,
    completion: t.progressCompletion,
    coverage: t.progressCoverage,
  }
  return byPhase[p.phase ?? ''] ? fill(byPhase[p.phase ?? ''], vars) : t.progressFetching
}

// ---- errors ----

export const ERROR_CODES = [
  'no_provider',
  'no_checks',
  'future_range',
  'no_credentials',
  'credentials_error',
  'login_failed',
  'unknown_provider',
  'person_unavailable',
  'provider_error',
  'range_invalid',
  'range_too_long',
  'busy',
  'provider_changed',
  'report_stale',
] as const
export const DIALOG_CODES: ReadonlySet<string> = new Set(['no_provider', 'no_credentials', 'credentials_error', 'login_failed', 'unknown_provider', 'provider_error'])

export function classifyError(e: unknown): { code: string; detail: string | null } {
  let text = ''
  if (typeof e === 'string') text = e
  else if (e && typeof e === 'object') {
    const o = e as Record<string, unknown>
    for (const k of ['error', 'kind', 'message']) {
      if (typeof o[k] === 'string') {
        text = o[k] as string
        break
      }
    }
  }
  if ((ERROR_CODES as readonly string[]).includes(text)) return { code: text, detail: null }
  let raw = text
  if (!raw) {
    if (e instanceof Error) raw = e.message
    else {
      try {
        raw = JSON.stringify(e) ?? String(e)
      } catch {
        raw = String(e)
      }
    }
  }
  return { code: 'unknown', detail: raw }
}

// ---- provider words ----

export interface ProviderWords {
  name: string
  at: string
  atAdj: string
  from: string
}
export const providerWords = (key: string): ProviderWords => texts.plan.check.words[isProvider(key) ? key : 'none']

/** Every provider placeholder of a text filled, wherever it occurs. */
export function withWords(text: string, w: ProviderWords, extra: Record<string, string | number> = {}): string {
  const vars: Record<string, string | number> = { provider: w.name, providerAt: w.at, providerAtAdj: w.atAdj, providerFrom: w.from, ...extra }
  return text.replace(/\{([A-Za-z]+)\}/g, (whole, k: string) => (Object.prototype.hasOwnProperty.call(vars, k) ? String(vars[k]) : whole))
}

export function checkName(key: string, provider: string): string {
  const t = texts.plan.check
  if (key === 'completion') return t.completion
  if (key === 'coverage') return t.coverage
  const known = isProvider(provider)
  if (key === 'source') return known ? withWords(t.source, providerWords(provider)) : t.sourcePlain
  if (key === 'saat') return known ? withWords(t.saat, providerWords(provider)) : t.saatPlain
  return key
}

// ---- notices ----

export interface SkipNotice {
  tone: 'info' | 'warning'
  text: string
  detail: string | null
}

const cut = (d: string) => (d.length > 200 ? `${d.slice(0, 200)}…` : d)

export function skippedNotices(skipped: readonly CheckFailure[], provider: string): SkipNotice[] {
  const t = texts.plan.check
  const out: SkipNotice[] = []
  const none = skipped.filter((s) => s.reason === 'no_provider')
  if (none.length) out.push({ tone: 'info', text: fill(t.skippedNoProvider, { names: none.map((s) => checkName(s.check, provider)).join(', ') }), detail: null })
  const groups = new Map<string, CheckFailure[]>()
  for (const s of skipped) {
    if (s.reason === 'no_provider') continue
    groups.set(s.reason, [...(groups.get(s.reason) ?? []), s])
  }
  const order = [...groups.keys()].sort((a, b) => Number(a === 'provider_error') - Number(b === 'provider_error'))
  const reasons = t.skipReasons as Record<string, string>
  for (const reason of order) {
    const list = groups.get(reason)!
    const detail = list.map((s) => (s.detail ?? '').trim()).find((d) => d !== '')
    out.push({
      tone: 'warning',
      text: fill(t.skippedGroup, { names: list.map((s) => checkName(s.check, provider)).join(', '), reason: reasons[reason] ?? reason }),
      detail: detail ? cut(detail) : null,
    })
  }
  return out
}

export const unwrittenCount = (s: SaatCheckDay | null | undefined) => (s ? s.unmatched + s.partial + s.locked + s.conflict + s.other : 0)

export function hasFindings(d: PlanCheckDay): boolean {
  return (
    !!d.source?.rows.length ||
    !!d.saat?.rows.length ||
    !!d.completion?.rows.length ||
    !!d.coverage?.rows.length ||
    !!d.saat?.error ||
    unwrittenCount(d.saat) > 0
  )
}

export function cleanNotice(r: PlanCheckReport, skippedShown: boolean): string {
  const t = texts.plan.check
  const n = (k: keyof PlanCheckTotals) => r.totals[k]
  if (n('manual_only') > 0) return withWords(t.cleanManual, providerWords(r.provider), { n: n('manual_only') })
  if (skippedShown) return t.cleanSkipped
  if (n('days_not_evaluated') > 0) return fill(t.cleanNotEvaluated, { n: n('days_not_evaluated') })
  if (n('completion_pending') + n('completion_provisional') + n('completion_camera_less') > 0) return t.cleanPending
  return t.clean
}

// ---- corrections ----

export interface FixOptions {
  createLocalUnmatched: boolean
  updateOnTimeChange: boolean
  removeOrphans: boolean
}
export interface DayOffer {
  planFixes: number
  planApplicable: number
  saatFixes: number
}

const kindCount = (d: PlanCheckDay, kind: string) => d.source?.rows.filter((r) => r.kind === kind).length ?? 0

export function dayOffers(r: PlanCheckReport | null, o: FixOptions): Map<string, DayOffer> {
  const out = new Map<string, DayOffer>()
  if (!r || !isProvider(r.provider)) return out
  const people = r.unmatched_people.length > 0
  for (const d of r.days) {
    const [missing, moved, participants, orphan] = ['missing', 'moved', 'participants', 'orphan'].map((k) => kindCount(d, k))
    const u = people ? kindCount(d, 'unresolved') : 0
    out.set(d.date, {
      planFixes: missing + moved + participants + orphan + u,
      planApplicable:
        missing + (o.updateOnTimeChange ? moved + participants : 0) + (o.removeOrphans ? orphan : 0) + (o.createLocalUnmatched ? u : 0),
      saatFixes: d.saat?.update ?? 0,
    })
  }
  return out
}

export function rangeFlags(r: PlanCheckReport | null, o: FixOptions) {
  const n = (k: keyof PlanCheckTotals) => r?.totals[k] ?? 0
  const people = (r?.unmatched_people.length ?? 0) > 0
  return {
    hasPlanFixes: !!r && (n('missing') > 0 || n('moved') > 0 || n('participants') > 0 || n('orphan') > 0 || (n('unresolved') > 0 && people)),
    canFixPlans:
      !!r &&
      (n('missing') > 0 ||
        (o.updateOnTimeChange && n('moved') + n('participants') > 0) ||
        (o.removeOrphans && n('orphan') > 0) ||
        (o.createLocalUnmatched && n('unresolved') > 0 && people)),
    canFixSaat: n('saat_update') > 0,
    rangeChanges:
      n('missing') +
      (o.updateOnTimeChange ? n('moved') + n('participants') : 0) +
      (o.removeOrphans ? n('orphan') : 0) +
      (o.createLocalUnmatched ? n('unresolved') : 0),
  }
}

export function orphanPlanIds(r: PlanCheckReport, removeOrphans: boolean, day?: string): number[] {
  if (!removeOrphans) return []
  const out: number[] = []
  for (const d of r.days) {
    if (day !== undefined && d.date !== day) continue
    for (const row of d.source?.rows ?? []) if (row.kind === 'orphan' && row.zuv_plan_id != null) out.push(row.zuv_plan_id)
  }
  return out
}

export function confirmedRows(r: PlanCheckReport, day?: string) {
  const out: { tarih: string; id: string; proposed: string }[] = []
  for (const d of r.days) {
    if (day !== undefined && d.date !== day) continue
    for (const row of d.saat?.rows ?? []) if (!row.low_confidence && row.proposed) out.push({ tarih: row.tarih, id: row.id, proposed: row.proposed })
  }
  return out
}

/** The report with one day replaced by a fresh check of it, new skips added and the totals counted again. */
export function replaceDay(r: PlanCheckReport, fresh: PlanCheckReport, date: string): PlanCheckReport {
  const day = fresh.days.find((d) => d.date === date)
  if (!day) return r
  const days = r.days.map((d) => (d.date === date ? day : d))
  const skipped = [...r.skipped]
  for (const s of fresh.skipped) if (s.reason !== 'future_range' && !skipped.some((x) => x.check === s.check)) skipped.push(s)
  return { ...r, days, skipped, totals: { ...r.totals, ...recountTotals(days) } }
}

export function recountTotals(days: readonly PlanCheckDay[]): PlanCheckTotals {
  const t: PlanCheckTotals = {
    days: 0,
    days_not_evaluated: 0,
    source_lessons: 0,
    quorel_plans: 0,
    matched: 0,
    missing: 0,
    moved: 0,
    participants: 0,
    orphan: 0,
    unresolved: 0,
    manual_only: 0,
    saat_update: 0,
    saat_low_confidence: 0,
    saat_unmatched: 0,
    saat_unwritten: 0,
    saat_day_errors: 0,
    completion_checked: 0,
    completion_pending: 0,
    completion_provisional: 0,
    completion_camera_less: 0,
    no_activity: 0,
    partial: 0,
    uncovered_students: 0,
  }
  const KINDS = new Set(['missing', 'moved', 'participants', 'orphan', 'unresolved'])
  for (const d of days) {
    if (d.source || d.saat || d.completion || d.coverage) t.days++
    else t.days_not_evaluated++
    if (d.source) {
      t.source_lessons += d.source.source_lessons
      t.quorel_plans += d.source.quorel_plans
      t.matched += d.source.matched
      for (const row of d.source.rows) t[KINDS.has(row.kind) ? row.kind : 'manual_only']++
    }
    if (d.saat) {
      t.saat_update += d.saat.update
      t.saat_low_confidence += d.saat.low_confidence
      t.saat_unmatched += d.saat.unmatched
      t.saat_unwritten += unwrittenCount(d.saat)
      if (d.saat.error) t.saat_day_errors++
    }
    if (d.completion) {
      t.completion_checked += d.completion.checked
      t.completion_pending += d.completion.pending
      t.completion_provisional += d.completion.provisional
      t.completion_camera_less += d.completion.camera_less
      for (const row of d.completion.rows) t[row.cell_status === 'no_activity' ? 'no_activity' : 'partial']++
    }
    if (d.coverage) t.uncovered_students += d.coverage.rows.length
  }
  return t
}

const MONTHS = ['Ocak', 'Şubat', 'Mart', 'Nisan', 'Mayıs', 'Haziran', 'Temmuz', 'Ağustos', 'Eylül', 'Ekim', 'Kasım', 'Aralık']
const WEEKDAYS = ['Pazar', 'Pazartesi', 'Salı', 'Çarşamba', 'Perşembe', 'Cuma', 'Cumartesi']
/** "30 Ocak 2025 Perşembe". */
export function dayTitle(date: string): string {
  const t = noon(date)
  if (Number.isNaN(t.getTime())) return date
  return `${t.getDate()} ${MONTHS[t.getMonth()]} ${t.getFullYear()} ${WEEKDAYS[t.getDay()]}`
}

export const planButtonLabel = (key: ProviderKey | string) =>
  key === 'ecop' ? texts.plan.checkFix.planEcop : key === 'yopeck' ? texts.plan.checkFix.planYopeck : texts.plan.checkFix.planLila
export const saatButtonLabel = (key: ProviderKey | string) =>
  key === 'ecop' ? texts.plan.checkFix.saatEcop : key === 'yopeck' ? texts.plan.checkFix.saatYopeck : texts.plan.checkFix.saatLila
