// Writing the day's actual lesson hours back into the provider: the preview rows, their counts,
// the rows chosen at first, the texts by provider and error code, and what an apply sends.
import { texts } from '../texts'
import type { ProviderKey } from './integration'
export type { SaatApplyResult, SaatPreviewRow } from '../api/planRecords'
import type { SaatPreviewRow } from '../api/planRecords'

export const NAMED_ACTIONS = ['update', 'same', 'no_actual', 'partial', 'locked'] as const

export interface SaatCounts {
  update: number
  same: number
  none: number
  partial: number
  locked: number
  unmatched: number
}

export function saatCounts(rows: readonly SaatPreviewRow[]): SaatCounts {
  const c: SaatCounts = { update: 0, same: 0, none: 0, partial: 0, locked: 0, unmatched: 0 }
  for (const r of rows) {
    if (r.action === 'update') c.update++
    else if (r.action === 'same') c.same++
    else if (r.action === 'no_actual') c.none++
    else if (r.action === 'partial') c.partial++
    else if (r.action === 'locked') c.locked++
    else c.unmatched++
  }
  return c
}

/** Rows chosen when the preview arrives: every confident "update" row. */
export const preselected = (rows: readonly SaatPreviewRow[]) => new Set(rows.filter((r) => r.action === 'update' && !r.low_confidence).map((r) => String(r.id)))

/** The code of a preview failure: the text itself, else its kind, else its message, else its text form. */
export function saatErrorCode(e: unknown): string {
  if (typeof e === 'string') return e
  if (e && typeof e === 'object') {
    const o = e as { kind?: unknown; message?: unknown }
    if (typeof o.kind === 'string' && o.kind) return o.kind
    if (typeof o.message === 'string' && o.message) return o.message
  }
  return String(e)
}

const SUFFIX: Record<ProviderKey, 'Lila' | 'Ecop' | 'Yopeck'> = { lila: 'Lila', ecop: 'Ecop', yopeck: 'Yopeck' }

export function saatTexts(provider: ProviderKey) {
  const t = texts.plan.updateLilaHours
  const s = SUFFIX[provider]
  return {
    title: t[`title${s}`],
    column: t[`column${s}`],
    applyFailed: provider === 'ecop' ? texts.toast.ecopSaatFailed : provider === 'yopeck' ? texts.toast.yopeckSaatFailed : texts.toast.lilaSaatFailed,
    error(code: string): string {
      if (code === 'no_credentials') return t[`noCredentials${s}`]
      if (code === 'credentials_error') return t[`credentialsError${s}`]
      return t[`previewFailed${s}`]
    },
  }
}

export function actionLook(action: string): { text: string; badge: string } {
  const a = texts.plan.updateLilaHours.actions
  switch (action) {
    case 'update':
      return { text: a.update, badge: 'badge-primary' }
    case 'same':
      return { text: a.same, badge: 'badge-neutral' }
    case 'no_actual':
      return { text: a.no_actual, badge: 'badge-neutral' }
    case 'partial':
      return { text: a.partial, badge: 'badge-neutral' }
    case 'locked':
      return { text: a.locked, badge: 'badge-error' }
    default:
      return { text: a.unmatched, badge: action === 'unmatched' ? 'badge-warning' : '' }
  }
}

/** What "Düzelt" sends: the chosen rows that have proposed hours. */
export function applyItems(rows: readonly SaatPreviewRow[], selected: ReadonlySet<string>) {
  return rows.flatMap((r) =>
    selected.has(String(r.id)) && r.proposed != null ? [{ id: r.id, save_ref: r.save_ref, tarih: r.tarih, proposed: r.proposed }] : [],
  )
}
