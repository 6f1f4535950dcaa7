import type { MergeChoices } from '../../api/records'
import { texts } from '../../texts'
import type { MergeCandidate } from '../../stores/mergeCandidates'
import { errorKind } from './people'

export interface CandidatePerson {
  uuid: string
  display_name?: string
  source?: string
  individual_type?: number
  deleted_at?: string | null
}

export type Candidate = MergeCandidate & {
  person_a: CandidatePerson
  person_b: CandidatePerson
  evidence?: string
  merge_allowed?: boolean
}

export type BlockedReason = 'role_conflict' | 'two_zuv' | 'invalid_source'

export interface MergeDirection {
  source: CandidatePerson
  target: CandidatePerson
  locked: boolean
  blocked: BlockedReason | null
}

/** Which record goes into which. A Zuv record always remains. */
export function mergeDirection(c: Candidate, chosenTarget: string | null): MergeDirection {
  const a = c.person_a
  const b = c.person_b
  if (c.evidence === 'role_conflict' || c.merge_allowed === false || a.individual_type !== b.individual_type)
    return { source: a, target: b, locked: true, blocked: 'role_conflict' }
  if (a.source === 'zuv' && b.source === 'zuv') return { source: a, target: b, locked: true, blocked: 'two_zuv' }
  if (a.source === 'local' && b.source === 'zuv') return { source: a, target: b, locked: true, blocked: null }
  if (a.source === 'zuv' && b.source === 'local') return { source: b, target: a, locked: true, blocked: null }
  if (a.source === 'local' && b.source === 'local') {
    const target = chosenTarget === a.uuid ? a : b
    return { source: target === a ? b : a, target, locked: false, blocked: null }
  }
  return { source: a, target: b, locked: true, blocked: 'invalid_source' }
}

export const candidateKey = (c: MergeCandidate) => c.person_a.uuid + c.person_b.uuid + c.evidence_fingerprint

export const CHOICE_KEYS = [
  'full_name_plain',
  'identity_number_plain',
  'phone',
  'show_in_planning',
  'visible_weekdays',
  'sort_order',
  'final_deleted',
] as const satisfies readonly (keyof MergeChoices)[]
export type ChoiceKey = (typeof CHOICE_KEYS)[number]
/** A merge's seven values, each with the type the program reads it with. */
export type { MergeChoices }

/** Exactly the seven choice keys of a record, nothing else. */
export function copyChoices(from: MergeChoices): MergeChoices {
  return {
    full_name_plain: from.full_name_plain,
    identity_number_plain: from.identity_number_plain,
    phone: from.phone,
    show_in_planning: from.show_in_planning,
    visible_weekdays: from.visible_weekdays,
    sort_order: from.sort_order,
    final_deleted: from.final_deleted,
  }
}

/** A TC for the comparison: never the full number. */
export function maskedTc(value: unknown): string {
  const digits = String(value ?? '').replace(/\D/g, '')
  if (String(value ?? '').trim() === '') return texts.people.merge.unset
  if (digits.length === 11) return `${digits[0]}${'*'.repeat(9)}${digits[10]}`
  return '•'.repeat(11)
}

export function weekdaysText(mask: unknown): string {
  if (typeof mask !== 'number') return texts.people.merge.unset
  const names: readonly string[] = texts.people.weekdayNames
  const days = names.filter((_, i) => (mask & (1 << i)) !== 0)
  return days.length ? days.join(', ') : texts.people.merge.unset
}

export function choiceText(key: ChoiceKey, value: unknown): string {
  if (key === 'identity_number_plain') return maskedTc(value)
  if (key === 'visible_weekdays') return weekdaysText(value)
  if (value === null || value === undefined || value === '') return texts.people.merge.unset
  if (key === 'show_in_planning' || key === 'final_deleted') return value ? texts.people.merge.yes : texts.people.merge.no
  return String(value)
}

export function mergeErrorText(e: unknown): string {
  const kind = errorKind(e)
  const table = texts.people.merge.errors as Record<string, string>
  return kind !== 'other' && Object.prototype.hasOwnProperty.call(table, kind) ? table[kind]! : table.other!
}

/** "Plan sırası": the integer part of a number, none when blank or no number. */
export function sortOrderValue(text: string): number | null {
  if (text.trim() === '') return null
  const n = Number(text)
  return Number.isFinite(n) ? Math.trunc(n) : null
}
