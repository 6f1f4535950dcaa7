// The rules of a display screen's form and configuration object, kept free of components so the
// editor, its panels and the tests share one copy: the kinds and their defaults, how a change of a
// key, a text or the wording is applied, how the audience follows a kind change, the screen link,
// the number and time fields' limits, the sound choices and the section order.
import { SECTIONS, nameStyle, type SectionId } from '../../../../shared/planControlTexts.mjs'
import { errorText } from '../../stores/auth'
import { texts } from '../../texts'
import { turkishFold } from '../../utils/turkish'
export type { ScreenKind, ScreenMode, RoleFilter, NameDisplay, ScreenRow, ScreenListItem, ScreenRuntimeStatus, NetworkInfo } from '../../api/records'
import type { ScreenKind, ScreenMode, RoleFilter, NameDisplay, ScreenRow, NetworkInfo } from '../../api/records'

export type Config = Record<string, unknown>

/** The kinds in the order the editor offers them. */
export const KINDS: readonly ScreenKind[] = [
  'live_feed',
  'pending',
  'daily_attendance',
  'educator_session_tracking',
  'plan_control',
  'service_tracking',
]

const ALERT = {
  flash_enabled: true,
  flash_duration_s: 3,
  sound_enabled: false,
  vibration_enabled: false,
  sound_tone: 'tone1',
  tts_name_style: 'full',
  sound_volume: 70,
}

/** The configuration a new screen of the kind starts with. */
export function kindDefaults(kind: ScreenKind): Config {
  switch (kind) {
    case 'live_feed':
      return {
        direction: 'both',
        direction_source: 'first_entry',
        limit: 20,
        flash_duration_s: 3,
        sound_entry: 'off',
        sound_exit: 'off',
        sound_volume: 70,
        tts_name_style_entry: 'full',
        tts_name_style_exit: 'full',
        tts_named_entry: true,
        tts_named_exit: true,
      }
    case 'pending':
      return { direction: 'both', direction_source: 'first_entry', exit_extra_min: 2, ...ALERT }
    case 'daily_attendance':
      return { direction_source: 'first_entry', duration_mode: 'lesson', ...ALERT }
    case 'educator_session_tracking':
      return { educator_uuid: '', direction_source: 'first_entry', exit_extra_min: 2, ...ALERT }
    case 'plan_control':
      return {
        direction_source: 'first_entry',
        upcoming_window_min: 20,
        show_no_plan: true,
        color_entry: '#2563eb',
        color_exit_ok: '#16a34a',
        color_early_exit: '#dc2626',
        color_no_plan: '#64748b',
        flash_enabled: true,
        flash_duration_s: 3,
        sound_enabled: false,
        early_exit_sound_enabled: true,
        vibration_enabled: false,
        sound_tone: 'tone1',
        tts_name_style: 'full',
        sound_volume: 70,
      }
    case 'service_tracking':
      return {
        service_ids: [],
        lists: 'both',
        pickup_lead_min: 60,
        dropoff_lead_min: 15,
        done_keep_min: 15,
        missing_keep_min: 30,
        show_notes: true,
        direction_source: 'first_entry',
        group_by: 'service',
        keep_past: false,
        show_tomorrow: false,
        tomorrow_from: '16:00',
        tomorrow_until: '12:00',
      }
  }
}

/** The form of a screen not saved yet. */
export function newScreenForm(): ScreenRow {
  return {
    id: 0,
    name: '',
    kind: 'live_feed',
    mode: 'local',
    access_code: '',
    password: '',
    relay_url: null,
    role_filter: 'all',
    name_display: 'masked',
    enabled: true,
    config_json: JSON.stringify(kindDefaults('live_feed')),
  }
}

/** What `create_screen` and `update_screen` take as `input`. */
export function screenInput(f: ScreenRow) {
  return {
    name: f.name.trim(),
    kind: f.kind,
    mode: f.mode,
    password: f.password,
    relay_url: f.relay_url ?? null,
    role_filter: f.role_filter,
    name_display: f.name_display,
    enabled: f.enabled,
    config_json: f.config_json,
  }
}

const isObject = (v: unknown): v is Config => v !== null && typeof v === 'object' && !Array.isArray(v)

/** The configuration text as an object; a text that is not a JSON object reads as empty. */
export function parseConfig(json: string | null | undefined): Config {
  try {
    const v: unknown = JSON.parse(json ?? '')
    return isObject(v) ? v : {}
  } catch {
    return {}
  }
}

/** One key set (or, for undefined, removed); showing the no-plan warning puts its section back. */
export function applyConfigChange(kind: ScreenKind, config: Config, key: string, value: unknown): Config {
  const next: Config = { ...config }
  if (value === undefined) delete next[key]
  else next[key] = value
  if (kind === 'plan_control' && key === 'show_no_plan' && value === true && Array.isArray(next.sections)) {
    if (!next.sections.includes('no_plan')) next.sections = [...next.sections, 'no_plan']
  }
  return next
}

/** One text override: a blank text removes it, and no overrides remove `texts`. */
export function applyTextChange(config: Config, key: string, text: string): Config {
  const own: Record<string, unknown> = isObject(config.texts) ? { ...config.texts } : {}
  if (text.trim() === '') delete own[key]
  else own[key] = text
  const next: Config = { ...config }
  if (Object.keys(own).length) next.texts = own
  else delete next.texts
  return next
}

/** The wording presets merged; the default words are not stored. */
export function applyTerminology(config: Config, patch: { person?: string; lesson?: string }): Config {
  const merged = { ...(isObject(config.terminology) ? config.terminology : {}), ...patch } as Record<string, unknown>
  const kept: Record<string, string> = {}
  if (typeof merged.person === 'string' && merged.person && merged.person !== 'ogrenci') kept.person = merged.person
  if (typeof merged.lesson === 'string' && merged.lesson && merged.lesson !== 'ders') kept.lesson = merged.lesson
  const next: Config = { ...config }
  if (Object.keys(kept).length) next.terminology = kept
  else delete next.terminology
  return next
}

export function resetTexts(config: Config): Config {
  const next = { ...config }
  delete next.texts
  return next
}

/** The audience a kind starts with. */
export function audienceDefaults(kind: ScreenKind): { mode: ScreenMode; name_display: NameDisplay; role_filter: RoleFilter } {
  return kind === 'service_tracking'
    ? { mode: 'server', name_display: 'plain', role_filter: 'student' }
    : { mode: 'local', name_display: 'masked', role_filter: 'all' }
}

/**
 * A new screen's form after its kind changed from `previous`: the audience values the user left
 * at the old kind's defaults follow the new kind, the configuration starts over.
 */
export function changeKind(form: ScreenRow, previous: ScreenKind): ScreenRow {
  const next = { ...form }
  const kind = form.kind
  if (kind === 'daily_attendance' || kind === 'educator_session_tracking') next.role_filter = 'all'
  else if (kind === 'service_tracking') next.role_filter = 'student'
  const from = audienceDefaults(previous)
  const to = audienceDefaults(kind)
  if (next.mode === from.mode) next.mode = to.mode
  if (next.name_display === from.name_display) next.name_display = to.name_display
  if (next.role_filter === from.role_filter) next.role_filter = to.role_filter
  next.config_json = JSON.stringify(kindDefaults(kind))
  return next
}

/** The text of a failed save or delete: a known code of the program in words, else the text itself. */
export function screenErrorText(e: unknown): string {
  const raw = errorText(e).replace(/^Error:\s*/, '').trim()
  const known = texts.screens.errors as Record<string, string>
  return Object.prototype.hasOwnProperty.call(known, raw) ? known[raw] : raw
}

/** The address a display device opens; empty while something it needs is missing. */
export function screenLink(mode: string, code: string, info: Pick<NetworkInfo, 'local_ip' | 'port' | 'worker_url'> | null): string {
  if (!code || !info) return ''
  if (mode === 'server') return info.worker_url ? `${info.worker_url}/e/${code}` : ''
  if (mode === 'local') return info.local_ip ? `http://${info.local_ip}:${info.port}/e/${code}` : ''
  return ''
}

// ---- number and time fields ----

export interface NumberRule {
  min: number
  max: number
  fallback: number
  /** Only whole numbers count; anything else gives the fallback. */
  whole?: boolean
}

export const FLASH_DURATION: NumberRule = { min: 0, max: 30, fallback: 3 }
export const PENDING_EXIT_EXTRA: NumberRule = { min: 0, max: 60, fallback: 2 }
export const EDUCATOR_EXIT_EXTRA: NumberRule = { min: 0, max: 10, fallback: 2 }
export const UPCOMING_WINDOW: NumberRule = { min: 5, max: 180, fallback: 20 }
export const serviceMinutes = (fallback: number): NumberRule => ({ min: 0, max: 720, fallback, whole: true })

/**
 * The value a number field stores for what it holds. A field's own text is read as a number as the
 * browser does, so an emptied field is 0 for the service minutes, whose rule is "whole numbers".
 */
export function clampNumber(raw: string | number, rule: NumberRule): number {
  let n: number
  if (rule.whole) n = typeof raw === 'number' ? raw : Number(String(raw).trim())
  else n = typeof raw === 'number' ? raw : String(raw).trim() === '' ? NaN : Number(raw)
  if (!Number.isFinite(n)) return rule.fallback
  if (rule.whole && !Number.isInteger(n)) return rule.fallback
  return Math.min(rule.max, Math.max(rule.min, n))
}

/** A stored number shown by a field: the key's fallback when it is missing or not a number. */
export function numberOr(v: unknown, fallback: number): number {
  return typeof v === 'number' && Number.isFinite(v) ? v : fallback
}

export function timeOr(v: unknown, fallback: string): string {
  return typeof v === 'string' && /^\d{2}:\d{2}$/.test(v) ? v : fallback
}

/** "HH:MM" of a count of minutes since midnight. */
export function clock(minutes: number): string {
  const two = (n: number) => String(n).padStart(2, '0')
  return `${two(Math.floor(minutes / 60))}:${two(minutes % 60)}`
}

// ---- sounds ----

export type SoundChoice = 'off' | 'tone1' | 'tone2' | 'tone3' | 'tts_full' | 'tts_first' | 'tts_generic'
export const PAIR_CHOICES: readonly SoundChoice[] = ['off', 'tone1', 'tone2', 'tone3', 'tts_full', 'tts_first', 'tts_generic']
export const ALERT_CHOICES: readonly SoundChoice[] = ['tone1', 'tone2', 'tone3', 'tts_full', 'tts_first']
export type Direction = 'entry' | 'exit'

/** What a live-feed direction's sound select shows. */
export function pairChoice(config: Config, dir: Direction): SoundChoice {
  const sound = config[`sound_${dir}`] ?? 'off'
  if (sound === 'tts') return `tts_${nameStyle(config[`tts_name_style_${dir}`], config[`tts_named_${dir}`])}` as SoundChoice
  return (PAIR_CHOICES as readonly unknown[]).includes(sound) ? (sound as SoundChoice) : 'off'
}

/** The keys a live-feed sound choice writes, in order. */
export function pairChanges(dir: Direction, choice: SoundChoice): [string, unknown][] {
  if (choice.startsWith('tts_')) {
    const style = choice.slice(4)
    return [
      [`sound_${dir}`, 'tts'],
      [`tts_name_style_${dir}`, style],
      [`tts_named_${dir}`, style === 'full'],
    ]
  }
  return [[`sound_${dir}`, choice]]
}

/** What an alert screen's sound select shows. */
export function alertChoice(config: Config): SoundChoice {
  const tone = config.sound_tone ?? 'tone1'
  if (tone === 'tts') return nameStyle(config.tts_name_style, undefined) === 'first' ? 'tts_first' : 'tts_full'
  return tone === 'tone2' || tone === 'tone3' ? tone : 'tone1'
}

export function alertChanges(choice: SoundChoice): [string, unknown][] {
  if (choice === 'tts_full' || choice === 'tts_first') {
    return [
      ['sound_tone', 'tts'],
      ['tts_name_style', choice.slice(4)],
    ]
  }
  return [['sound_tone', choice]]
}

/** The volume between 0 and 1 of a stored 0–100 value; 70 when there is none. */
export function volumeOf(config: Config): number {
  const v = config.sound_volume
  const n = typeof v === 'number' && Number.isFinite(v) ? v : 70
  return Math.min(1, Math.max(0, n / 100))
}

// ---- plan-control appearance ----

const CATALOGUE_ORDER = SECTIONS.map((s) => s.id)

/** The value of `sections` for a visible order: none when it is the catalogue's own. */
export function sectionsValue(order: SectionId[]): SectionId[] | undefined {
  const same = order.length === CATALOGUE_ORDER.length && order.every((id, i) => id === CATALOGUE_ORDER[i])
  return same ? undefined : order
}

/** A colour as stored, or its default when it is not "#" and six hexadecimal digits. */
export function colourOr(v: unknown, fallback: string): string {
  return typeof v === 'string' && /^#[0-9a-fA-F]{6}$/.test(v) ? v : fallback
}

/** An override as the input shows it: each known variable as its label in guillemets. */
export function varsToLabels(text: string, labels: Readonly<Record<string, string>>): string {
  return text.replace(/\{([A-Za-z]+)\}/g, (whole, name: string) => (labels[name] ? `«${labels[name]}»` : whole))
}

/** The input's text as stored: each known label in guillemets back to its variable. */
export function labelsToVars(text: string, labels: Readonly<Record<string, string>>): string {
  const byLabel = new Map(Object.entries(labels).map(([k, v]) => [v, k]))
  return text.replace(/«([^«»]*)»/g, (whole, label: string) => {
    const name = byLabel.get(label)
    return name ? `{${name}}` : whole
  })
}

/** The educators whose name holds the search text, folded as every name search folds; all for none. */
export function matchingEducators<T extends { display_name: string }>(educators: readonly T[], search: string): readonly T[] {
  const q = turkishFold(search.trim())
  return q ? educators.filter((x) => turkishFold(x.display_name).includes(q)) : educators
}
