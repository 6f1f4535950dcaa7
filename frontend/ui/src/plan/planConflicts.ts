// The texts of the reasons a plan save was refused.
import { texts } from '../texts'
export type { PlanIssue } from '../api/planRecords'
import type { PlanIssue } from '../api/planRecords'

export interface IssueContext {
  educatorName?: string | null
  nameOf: (uuid: string) => string
}

const t = texts.plan.manual.conflict

/** Each {name} replaced at its first place only, as the texts carry each once. */
function fillOnce(text: string, vars: Record<string, string>): string {
  const done = new Set<string>()
  // One pass over the template: a name that itself looks like a placeholder stays as it is.
  return text.replace(/\{([A-Za-z]+)\}/g, (whole, key: string) => {
    if (done.has(key) || !Object.prototype.hasOwnProperty.call(vars, key)) return whole
    done.add(key)
    return vars[key]
  })
}

const field = (v: unknown) => (v === null || v === undefined ? '' : String(v))

function personName(ctx: IssueContext, uuid: unknown, emptyName: boolean): string {
  if (typeof uuid !== 'string' || uuid === '') return '—'
  const n = (ctx.nameOf(uuid) ?? '').trim()
  return n === '' && emptyName ? '—' : n
}

export function issueText(issue: PlanIssue, ctx: IssueContext): string {
  switch (issue.kind) {
    case 'outside_working_hours':
      return fillOnce(t.outside_working_hours, {
        time: field(issue.start_hhmm),
        start: field(issue.window_start),
        end: field(issue.window_end),
      })
    case 'not_working_day':
      return t.not_working_day
    case 'educator_conflict':
      return fillOnce(t.educator_conflict, {
        name: (ctx.educatorName ?? '').trim() || texts.plan.manual.educatorFallback,
        min: issue.min_break_minutes == null ? '10' : String(issue.min_break_minutes),
        gap: field(issue.gap_minutes),
      })
    case 'student_conflict':
      return fillOnce(t.educator_conflict, {
        name: personName(ctx, issue.student_uuid, true),
        min: '10',
        gap: field(issue.gap_minutes),
      })
    case 'invalid_student_count':
      return t.invalid_student_count
    case 'lesson_kind_not_found':
      return t.lesson_kind_not_found
    case 'service_not_found':
      return t.service_not_found
    case 'person_not_found':
      return fillOnce(t.person_not_found, { name: personName(ctx, issue.person_uuid, false) })
    case 'person_deleted':
      return fillOnce(t.person_deleted, { name: personName(ctx, issue.person_uuid, false) })
    case 'person_merged':
      return fillOnce(t.person_merged, {
        name: personName(ctx, issue.person_uuid, false),
        target: personName(ctx, issue.target_uuid, false),
      })
    case 'educator_role_invalid':
      return t.educator_role_invalid
    case 'student_role_invalid':
      return fillOnce(t.student_role_invalid, { name: personName(ctx, issue.person_uuid, false) })
    default:
      return texts.plan.manual.conflictsGeneric
  }
}

export function issuesToast(issues: PlanIssue[], ctx: IssueContext): string {
  if (!issues.length) return texts.plan.manual.conflictsGeneric
  return issues.map((i) => issueText(i, ctx)).join(' · ')
}

/** The refused-save error of a plan write: {kind: "conflicts", issues}, else null. */
export function conflictIssues(e: unknown): PlanIssue[] | null {
  if (e && typeof e === 'object' && (e as { kind?: unknown }).kind === 'conflicts') {
    const list = (e as { issues?: unknown }).issues
    return Array.isArray(list) ? (list as PlanIssue[]) : []
  }
  return null
}
