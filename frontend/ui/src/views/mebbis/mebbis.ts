// The MEBBİS wizard's rows: the scrape's proposals with the operator's working fields, which rows
// start selected, what a save sends, and the progress line. Pure functions.
import { texts } from '../../texts'

export type MebbisStep = 'scrape' | 'educators' | 'students' | 'done'
export type Confidence = 'high' | 'medium' | 'low' | 'none'

export interface MebbisMatch {
  zuv_uuid: string
  individual_type?: number | null
  zuv_masked_name?: string | null
  zuv_masked_tc?: string | null
  zuv_existing_plain_name?: string | null
  zuv_existing_plain_tc?: string | null
  suggested_name?: string | null
  suggested_tc?: string | null
  confidence: Confidence | string
  match_reason: string
  has_conflict: boolean
}

export interface MebbisRow extends MebbisMatch {
  selected: boolean
  editable_name: string
  editable_tc: string
}

export interface MebbisScrapeResult {
  teachers: MebbisMatch[]
  students: MebbisMatch[]
  scraped_at?: string
}

export interface MebbisApplyItem {
  uuid: string
  plain_name: string | null
  plain_tc: string | null
}

const filled = (v: string | null | undefined) => typeof v === 'string' && v.trim() !== ''

export const hasExistingName = (r: MebbisMatch) => filled(r.zuv_existing_plain_name)
export const hasSuggestion = (r: MebbisMatch) => filled(r.suggested_name)

/** A proposal is taken as it comes only when it is confident, clean and fills an empty name. */
export function startsSelected(r: MebbisMatch): boolean {
  return hasSuggestion(r) && !hasExistingName(r) && (r.confidence === 'high' || r.confidence === 'medium') && !r.has_conflict
}

export function workingRow(r: MebbisMatch): MebbisRow {
  return { ...r, selected: startsSelected(r), editable_name: r.suggested_name ?? '', editable_tc: r.suggested_tc ?? '' }
}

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
