// The MEBBİS wizard's rows: which block a save, what a save sends, and the progress line. Pure
// functions.
import type { MebbisApplyItem, MebbisRow } from '../../api/records'
import { texts } from '../../texts'

/** A selected row without a name to store: it blocks the save. */
export const missingName = (r: MebbisRow) => r.selected && r.editable_name.trim() === ''

export const canSave = (rows: MebbisRow[]) => !rows.some(missingName)

/** What the save sends: the selected rows, empty fields as null (the stored value stays). */
export function applyItems(rows: MebbisRow[]): MebbisApplyItem[] {
  return rows
    .filter((r) => r.selected)
    .map((r) => {
      const name = r.editable_name.trim()
      const tc = r.editable_tc.trim()
      return { uuid: r.zuv_uuid, plain_name: name === '' ? null : name, plain_tc: tc === '' ? null : tc }
    })
}

const PHASES: Record<string, string> = {
  opening: texts.mebbis.phases.opening,
  login_wait: texts.mebbis.phases.loginWait,
  fetching_teachers: texts.mebbis.phases.fetchingTeachers,
  fetching_students: texts.mebbis.phases.fetchingStudents,
  matching: texts.mebbis.phases.matching,
}

/** The scrape step's line; a phase of its own shows the program's message. */
export function scrapePhaseText(p: { phase?: string; message?: string } | null | undefined): string {
  const phase = p?.phase ?? ''
  return Object.prototype.hasOwnProperty.call(PHASES, phase) ? PHASES[phase] : (p?.message ?? '')
}

export function reasonText(reason: string): string {
  const reasons = texts.mebbis.reasons as Record<string, string>
  return Object.prototype.hasOwnProperty.call(reasons, reason) ? reasons[reason] : reason
}

const BADGES: Record<string, { text: string; cls: string }> = {
  high: { text: texts.mebbis.confidence.high, cls: 'badge-success' },
  medium: { text: texts.mebbis.confidence.medium, cls: 'badge-warning' },
  low: { text: texts.mebbis.confidence.low, cls: 'badge-error' },
  none: { text: texts.mebbis.confidence.none, cls: 'badge-neutral' },
}

export function confidenceBadge(c: string): { text: string; cls: string } {
  return BADGES[c] ?? BADGES.none
}
