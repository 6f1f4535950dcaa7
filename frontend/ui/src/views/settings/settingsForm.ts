// The settings page's data: the form of the hub's settings row, its sections, the numbers it
// clamps before sending, and which cards a build shows. Nothing here calls the program.
import type { CorrectionFields } from '../../api/records'
import { errorText } from '../../stores/auth'
import { texts } from '../../texts'
import { keptUnlessEdited } from '../../utils/loaded'

export interface PlanningFields {
  working_hours_start: string
  working_hours_end: string
  working_weekdays: number
  grid_minutes: number
}

export interface SettingsValues extends CorrectionFields {
  pollingSeconds: number
  planning: PlanningFields
}

export type SettingsSection = 'polling' | 'planning' | 'attendanceCorrection'
export const SECTIONS: readonly SettingsSection[] = ['polling', 'planning', 'attendanceCorrection']

export const GRID_OPTIONS: readonly number[] = [5, 10, 15, 20, 30, 60]

export const CORRECTION_DEFAULTS: CorrectionFields = {
  lateStartEnabled: true,
  lateStartMaxMinutes: 20,
  earlyFinishEnabled: true,
  earlyFinishMaxMinutes: 20,
  earlyFinishIgnoreEducatorExit: true,
  earlyStartEnabled: false,
  earlyStartMaxMinutes: 15,
}

export function initialValues(): SettingsValues {
  return {
    pollingSeconds: 1,
    planning: { working_hours_start: '08:00', working_hours_end: '20:00', working_weekdays: 127, grid_minutes: 15 },
    ...CORRECTION_DEFAULTS,
  }
}

export function cloneValues(v: SettingsValues): SettingsValues {
  return { ...v, planning: { ...v.planning } }
}

/** The polling interval as answered: a number, else 1 second. */
export function readPolling(raw: unknown): number {
  return typeof raw === 'number' && Number.isFinite(raw) ? raw : 1
}

const bool = (v: unknown, fallback: boolean) => (typeof v === 'boolean' ? v : fallback)
const num = (v: unknown, fallback: number) => (typeof v === 'number' && Number.isFinite(v) ? v : fallback)
const str = (v: unknown, fallback: string) => (typeof v === 'string' ? v : fallback)

/** The planning and correction fields of a tenant configuration; absent members take the defaults. */
export function readTenantConfig(raw: unknown, current: PlanningFields): { planning: PlanningFields; correction: CorrectionFields } {
  const c = (raw && typeof raw === 'object' ? raw : {}) as Record<string, unknown>
  const d = CORRECTION_DEFAULTS
  return {
    planning: {
      working_hours_start: str(c.working_hours_start, current.working_hours_start),
      working_hours_end: str(c.working_hours_end, current.working_hours_end),
      working_weekdays: num(c.working_weekdays, current.working_weekdays),
      grid_minutes: num(c.grid_minutes, current.grid_minutes),
    },
    correction: {
      lateStartEnabled: bool(c.late_start_enabled, d.lateStartEnabled),
      lateStartMaxMinutes: num(c.late_start_max_minutes, d.lateStartMaxMinutes),
      earlyFinishEnabled: bool(c.early_finish_enabled, d.earlyFinishEnabled),
      earlyFinishMaxMinutes: num(c.early_finish_max_minutes, d.earlyFinishMaxMinutes),
      earlyFinishIgnoreEducatorExit: bool(c.early_finish_ignore_educator_exit, d.earlyFinishIgnoreEducatorExit),
      earlyStartEnabled: bool(c.early_start_enabled, d.earlyStartEnabled),
      earlyStartMaxMinutes: num(c.early_start_max_minutes, d.earlyStartMaxMinutes),
    },
  }
}

export function correctionOf(v: SettingsValues): CorrectionFields {
  return {
    lateStartEnabled: v.lateStartEnabled,
    lateStartMaxMinutes: v.lateStartMaxMinutes,
    earlyFinishEnabled: v.earlyFinishEnabled,
    earlyFinishMaxMinutes: v.earlyFinishMaxMinutes,
    earlyFinishIgnoreEducatorExit: v.earlyFinishIgnoreEducatorExit,
    earlyStartEnabled: v.earlyStartEnabled,
    earlyStartMaxMinutes: v.earlyStartMaxMinutes,
  }
}

const CORRECTION_KEYS = Object.keys(CORRECTION_DEFAULTS) as (keyof CorrectionFields)[]
const PLANNING_KEYS: (keyof PlanningFields)[] = ['working_hours_start', 'working_hours_end', 'working_weekdays', 'grid_minutes']

export function sectionDirty(form: SettingsValues, base: SettingsValues, section: SettingsSection): boolean {
  switch (section) {
    case 'polling':
      return form.pollingSeconds !== base.pollingSeconds
    case 'planning':
      return PLANNING_KEYS.some((k) => form.planning[k] !== base.planning[k])
    case 'attendanceCorrection':
      return CORRECTION_KEYS.some((k) => form[k] !== base[k])
  }
}

/** The form once a load has answered: {@link keptUnlessEdited} field by field. */
export function mergeLoaded(current: SettingsValues, asked: SettingsValues, loaded: SettingsValues): SettingsValues {
  const out = cloneValues(loaded)
  out.pollingSeconds = keptUnlessEdited(current.pollingSeconds, asked.pollingSeconds, loaded.pollingSeconds)
  const planning = out.planning as unknown as Record<string, unknown>
  for (const k of PLANNING_KEYS) planning[k] = keptUnlessEdited(current.planning[k], asked.planning[k], loaded.planning[k])
  const fields = out as unknown as Record<string, unknown>
  for (const k of CORRECTION_KEYS) fields[k] = keptUnlessEdited(current[k], asked[k], loaded[k])
  return out
}

export function dirtySections(form: SettingsValues, base: SettingsValues): SettingsSection[] {
  return SECTIONS.filter((s) => sectionDirty(form, base, s))
}

/**
 * A minutes field as sent: a value that is not a finite number (an emptied input gives "" or
 * null) becomes the default; otherwise its whole part, kept within 0 to 120.
 */
export function clampMinutes(value: unknown, fallback: number): number {
  if (typeof value !== 'number' || !Number.isFinite(value)) return fallback
  return Math.min(120, Math.max(0, Math.trunc(value)))
}

/** Brings the three minute values of the form into range, in place. */
export function clampCorrection(v: SettingsValues): void {
  const d = CORRECTION_DEFAULTS
  v.lateStartMaxMinutes = clampMinutes(v.lateStartMaxMinutes, d.lateStartMaxMinutes)
  v.earlyFinishMaxMinutes = clampMinutes(v.earlyFinishMaxMinutes, d.earlyFinishMaxMinutes)
  v.earlyStartMaxMinutes = clampMinutes(v.earlyStartMaxMinutes, d.earlyStartMaxMinutes)
}

function clockMinutes(t: string): number | null {
  const m = /^(\d{1,2}):(\d{2})/.exec(t)
  return m ? Number(m[1]) * 60 + Number(m[2]) : null
}

/** The message under the working hours: an error, or the hint when the window is fine. */
export function windowMessage(start: string, end: string): { error: boolean; text: string } {
  const a = clockMinutes(start)
  const b = clockMinutes(end)
  const span = a === null || b === null ? 0 : b - a
  if (span <= 0) return { error: true, text: texts.settings.windowEndBeforeStart }
  if (span < 40) return { error: true, text: texts.settings.windowTooShort }
  return { error: false, text: texts.settings.windowHint }
}

export function toggleWeekday(mask: number, bit: number): number {
  return mask ^ (1 << bit)
}

export type SettingsCard =
  | 'theme'
  | 'polling'
  | 'access'
  | 'keepAwake'
  | 'client'
  | 'autostart'
  | 'notifications'
  | 'updater'
  | 'planning'
  | 'correction'

/** The cards a build shows, in page order; client mode is the desktop build answered by a hub. */
export function cardSet(kind: 'desktop' | 'web', remote: boolean): SettingsCard[] {
  if (kind === 'web') return ['theme', 'access', 'notifications', 'planning', 'correction']
  const cards: SettingsCard[] = ['theme', 'polling', 'access', 'keepAwake']
  if (remote) cards.push('client')
  cards.push('autostart', 'notifications', 'updater', 'planning', 'correction')
  return cards
}

/** The client card's message for a failed address change or reset. */
export function clientErrorMessage(e: unknown): string {
  const t = errorText(e).toLowerCase()
  if (t.includes('invalid_url') || t.includes('empty_url')) return texts.settings.clientErrorAddress
  if (t.includes('network_error')) return texts.settings.clientErrorNetwork
  return texts.settings.clientErrorOther
}
