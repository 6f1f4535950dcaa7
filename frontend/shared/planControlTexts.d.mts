export type TextGroup = 'sections' | 'status' | 'row' | 'flash' | 'tts'
export type TextKind = 'display' | 'tts'
export type NameStyle = 'full' | 'first' | 'generic'
export type SectionId = 'expected' | 'in_progress' | 'done' | 'no_plan'
export type PhraseEvent = 'entry' | 'exit_ok' | 'exit_early' | 'no_plan'
export type Values = Record<string, string | number | null | undefined>

export interface TextSpec {
  key: string
  group: TextGroup
  kind: TextKind
  label: string
  hint?: string
  def: string
  vars: string[]
  maxLen: number
  sample: Values
  simple?: boolean
}
export interface Preset {
  id: string
  label: string
  texts: Record<string, string>
}
export interface ScreenTextConfig {
  texts?: Record<string, unknown>
  terminology?: { person?: string; lesson?: string }
  sections?: unknown[]
  show_no_plan?: boolean
  text_scale?: string
  layout?: string
  show_plan_window?: boolean
  show_times?: boolean
  show_flash_time?: boolean
  [member: string]: unknown
}
export interface PhraseInput {
  displayName?: string | null
  role?: number | null
  style?: string
  minutesLeft?: number | null
}
export interface TextResolver {
  t(key: string, values?: Values): string
  isOverridden(key: string): boolean
  phrase(event: PhraseEvent, input?: PhraseInput): string
}

export const SAMPLE_NAME: string
export const TEXT_SPECS: readonly TextSpec[]
export const PLACEHOLDER_LABELS: Readonly<Record<string, string>>
export const PLACEHOLDER_SAMPLES: Readonly<Values>
export const PERSON_PRESETS: readonly Preset[]
export const LESSON_PRESETS: readonly Preset[]
export const SECTIONS: readonly { id: SectionId; titleKey: string }[]
export const TEXT_SCALES: readonly { id: string; label: string; factor: number }[]
export const NAME_STYLES: readonly NameStyle[]
export const PHRASE_KEYS: Readonly<Record<PhraseEvent, string>>

export function fillPlaceholders(text: string, values?: Values | null): string
export function cleanText(key: string, text: string): string
export function terminologyTexts(terminology: unknown): Record<string, string>
export function spokenName(name: string | null | undefined, style: string): string | null
export function nameStyle(style: unknown, legacy: unknown): NameStyle
export function createTextResolver(config?: ScreenTextConfig | null): TextResolver
export function visibleSections(config?: ScreenTextConfig | null): SectionId[]
export function textScaleFactor(config?: ScreenTextConfig | null): number
export function isGridLayout(config?: ScreenTextConfig | null): boolean
export function showPlanWindow(config?: ScreenTextConfig | null): boolean
export function showTimes(config?: ScreenTextConfig | null): boolean
export function showFlashTime(config?: ScreenTextConfig | null): boolean
