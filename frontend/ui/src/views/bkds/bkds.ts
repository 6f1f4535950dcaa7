// What the BKDS pages show of the program's answers: progress texts, person labels and clock
// times. Pure functions, so they are tested without a browser.
import type { BkdsDiffRow, BkdsIndividualRow, BkdsProgress } from '../../api/records'
import { fill, texts } from '../../texts'

const present = (v: unknown) => v !== undefined && v !== null && v !== ''

/** The running step's line for the last progress payload (none yet: comparing). */
export function compareProgressText(p: BkdsProgress | null | undefined): string {
  const t = texts.bkdsCompare
  switch (p?.phase) {
    case 'checking':
      return t.phaseChecking
    case 'opening':
      return t.phaseOpening
    case 'login':
      return t.phaseLogin
    case 'retrying': {
      const counts = { attempt: p.attempt ?? '', max: p.max_attempts ?? '' }
      // The web route's connect retry names no day.
      return present(p.day) ? fill(t.phaseRetrying, { day: p.day, ...counts }) : fill(t.phaseRetryingNoDay, counts)
    }
    case 'fetching':
      return fill(t.phaseFetching, { day: p.day ?? '', index: p.index ?? '', total: p.total ?? '' })
    default:
      return t.phaseComparing
  }
}

/** The people dialog's line for its last progress payload (none yet or unknown: the Zuv list). */
export function individualsProgressText(p: { phase?: string } | null | undefined): string {
  const phases = texts.people.bkdsFetch.phases as Record<string, string>
  const phase = p?.phase
  return (phase && Object.prototype.hasOwnProperty.call(phases, phase) ? phases[phase] : null) ?? phases.zuv_list
}

/**
 * The comparison row's person: the people cache's name; when the cache has none (its label is then
 * the uuid's first 8 characters), the masked name the report carries.
 */
export function comparePersonLabel(cacheLabel: string, uuid: string, masked: string | null | undefined): string {
  const m = typeof masked === 'string' ? masked.trim() : ''
  return cacheLabel === uuid.slice(0, 8) && m !== '' ? m : cacheLabel
}

interface CachedPerson {
  full_name_plain?: string | null
  full_name_masked_override?: string | null
  full_name?: string | null
}

/** The people dialog's person: the cached names in their order, the row's masked name, the uuid. */
export function individualLabel(row: Pick<BkdsIndividualRow, 'uuid' | 'full_name_masked'>, cached: CachedPerson | undefined): string {
  const candidates = [cached?.full_name_plain, cached?.full_name_masked_override, cached?.full_name, row.full_name_masked]
  for (const c of candidates) {
    const v = typeof c === 'string' ? c.trim() : ''
    if (v) return v
  }
  return row.uuid.slice(0, 8)
}

/** "HH:MM" of a time text as written (the program writes them at +03:00); "—" when empty. */
export function clockText(value: string | null | undefined): string {
  if (value === null || value === undefined || value.trim() === '') return texts.bkdsCompare.dash
  const m = /^\d{4}-\d{2}-\d{2}[T ](\d{2}):(\d{2})/.exec(value.trim())
  return m ? `${m[1]}:${m[2]}` : value
}

const collator = new Intl.Collator('tr')

/** Rows by day (as text), then by the person label in Turkish order. */
export function sortDiffRows<T extends { row: BkdsDiffRow; label: string }>(rows: T[]): T[] {
  return [...rows].sort((a, b) => (a.row.day < b.row.day ? -1 : a.row.day > b.row.day ? 1 : collator.compare(a.label, b.label)))
}
