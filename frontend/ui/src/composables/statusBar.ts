import { fill, texts } from '../texts'
import { formatUtc3 } from '../utils/day'
import type { StatusTick } from '../stores/status'

export type IndicatorTone = 'error' | 'warning' | 'success'

/**
 * The connection indicator: a program the page no longer reaches first (what its last tick said
 * is old news then), a broken access next, then no tick yet, then the last tick.
 */
export function connectionIndicator(
  last: StatusTick | null,
  accessFailed: boolean,
  programGone = false,
): { tone: IndicatorTone; label: string; tooltip: string | null } {
  if (programGone) return { tone: 'error', label: texts.status.programGone, tooltip: null }
  const tooltip = last?.status === 'error' && last.error ? fill(texts.status.errorReason, { msg: last.error }) : null
  if (accessFailed) return { tone: 'error', label: texts.status.accessFailed, tooltip }
  if (!last) return { tone: 'warning', label: texts.status.loading, tooltip }
  if (last.status === 'ok') return { tone: 'success', label: texts.status.connected, tooltip }
  return { tone: 'error', label: texts.status.error, tooltip }
}

/** A poll time on the UTC+3 wall clock, or "henüz değil" before the first. */
export function formatStatusTime(text: string | null | undefined): string {
  if (!text) return texts.status.never
  return formatUtc3(text) ?? texts.status.never
}

/** A hub address without its scheme. */
export function hubLabel(url: string): string {
  return url.replace(/^https?:\/\//, '')
}
