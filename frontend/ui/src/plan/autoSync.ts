// The two scheduled jobs of the provider (plan import and lesson-hour write-back): their triggers,
// weekdays and flags as the auto-run dialog edits them, and the texts of the last run.
import { INSTITUTION_ZONE, instantOf } from '../../../shared/clock.mjs'
import { fill, texts } from '../texts'
export type { AutoSyncJob, JobName, Trigger } from '../api/planRecords'
import type { AutoSyncJob, JobName, Trigger } from '../api/planRecords'
import type { JsonValue } from '../api/contract.gen'

export const MAX_TRIGGERS = 6
export const MAX_SPAN_DAYS = 40
export const NEW_TRIGGER_TIME: Record<JobName, string> = { import: '08:00', saat: '18:00' }
/** The program names a job by its text; the dialog shows the two it knows. */
export const isJobName = (job: string): job is JobName => job === 'import' || job === 'saat'

/** "HH:MM" for a valid time ("H:MM" gets its leading zero), else null. */
export function normalizeTime(text: string): string | null {
  let t = (text ?? '').trim()
  if (/^\d:\d\d$/.test(t)) t = `0${t}`
  const m = /^(\d\d):(\d\d)$/.exec(t)
  if (!m) return null
  return Number(m[1]) <= 23 && Number(m[2]) <= 59 ? t : null
}

export function clampSpan(v: unknown): number {
  const n = Number(v)
  if (!Number.isFinite(n)) return 0
  return Math.min(MAX_SPAN_DAYS, Math.max(0, Math.trunc(n)))
}

const byTime = (a: Trigger, b: Trigger) => (a.time < b.time ? -1 : a.time > b.time ? 1 : 0)

export type TriggerError = 'too_many_triggers' | 'invalid_time' | 'duplicate_time'

/** The triggers with one more at `time` (span 0), sorted; or the reason it cannot be added. */
export function addTrigger(triggers: readonly Trigger[], time: string): Trigger[] | TriggerError {
  if (triggers.length >= MAX_TRIGGERS) return 'too_many_triggers'
  const t = normalizeTime(time)
  if (!t) return 'invalid_time'
  if (triggers.some((x) => x.time === t)) return 'duplicate_time'
  return [...triggers, { time: t, span_days: 0 }].sort(byTime)
}

/** The triggers with the one at `index` moved to `time`, sorted; or why the old time stays. */
export function changeTriggerTime(triggers: readonly Trigger[], index: number, time: string): Trigger[] | TriggerError {
  const t = normalizeTime(time)
  if (!t) return 'invalid_time'
  if (triggers.some((x, i) => i !== index && x.time === t)) return 'duplicate_time'
  return triggers.map((x, i) => (i === index ? { ...x, time: t } : x)).sort(byTime)
}

export const flipWeekday = (mask: number, isoDay: number) => (mask ^ (1 << (isoDay - 1))) & 127

export const copyJob = (j: AutoSyncJob): AutoSyncJob => JSON.parse(JSON.stringify(j)) as AutoSyncJob

export function spanText(tab: JobName, n: number): string {
  const t = texts.plan.autoSync
  if (n === 0) return t.spanToday
  return fill(tab === 'import' ? t.spanImport : t.spanSaat, { n })
}

/** The text of a failure's code; anything unknown is the generic sync failure. */
export function autoSyncErrorText(e: unknown): string {
  const code = typeof e === 'string' ? e : e && typeof e === 'object' ? (e as { message?: unknown }).message : null
  const table = texts.plan.autoSync.errors as Record<string, string>
  return typeof code === 'string' && Object.prototype.hasOwnProperty.call(table, code) ? table[code] : texts.toast.syncFailed
}

const count = (s: Record<string, unknown>, key: string) => {
  const v = s[key]
  return typeof v === 'number' && Number.isFinite(v) ? v : 0
}

/** The line under the last run, or null without a summary. */
export function summaryText(job: JobName, summary: JsonValue | undefined): string | null {
  if (!summary || typeof summary !== 'object' || Array.isArray(summary)) return null
  const t = texts.plan.autoSync
  if (typeof summary.reason === 'string') {
    if (summary.reason === 'no_provider') return t.reasonNoProvider
    if (summary.reason === 'no_credentials' || summary.reason === 'credentials_error') return t.reasonNoCredentials
    return summary.reason
  }
  const c = (k: string) => count(summary, k)
  if (job === 'import') {
    return fill(t.summaryImport, {
      applied: c('applied'),
      updated: c('updated'),
      skipped: c('unchanged') + c('skipped_unmatched') + c('skipped_time_changed') + c('conflict_skipped'),
      failed: c('failed') + c('local_person_failed'),
    })
  }
  return fill(t.summarySaat, {
    applied: c('applied'),
    proposed: c('proposed'),
    skipped: c('skipped_low_confidence') + c('skipped_other'),
    failed: c('failed') + c('day_errors'),
  })
}

export function blockedLines(summary: JsonValue | undefined): string[] {
  const list = summary && typeof summary === 'object' && !Array.isArray(summary) ? summary.blocked_people : null
  if (!Array.isArray(list)) return []
  const reasons = texts.plan.autoSync.blocked as Record<string, string>
  return list.map((p) => {
    const o = (p ?? {}) as { full_name?: unknown; reason?: unknown }
    const name = typeof o.full_name === 'string' && o.full_name ? o.full_name : '?'
    const r = typeof o.reason === 'string' && o.reason ? o.reason : '?'
    return fill(texts.plan.autoSync.blockedLine, { name, reason: Object.prototype.hasOwnProperty.call(reasons, r) ? reasons[r] : r })
  })
}

export function statusLook(status: string | null | undefined): { text: string; badge: string } {
  const t = texts.plan.autoSync
  if (status === 'ok') return { text: t.statusOk, badge: 'badge-success' }
  if (status === 'partial') return { text: t.statusPartial, badge: 'badge-warning' }
  return { text: t.statusError, badge: 'badge-error' }
}

/** A run time in Turkish (medium date, short time) on the institution's clock; the raw text when it is no date. */
export function runTimeText(at: string): string {
  const ms = instantOf(at)
  if (Number.isNaN(ms)) return at
  return new Intl.DateTimeFormat('tr-TR', { dateStyle: 'medium', timeStyle: 'short', timeZone: INSTITUTION_ZONE }).format(ms)
}
