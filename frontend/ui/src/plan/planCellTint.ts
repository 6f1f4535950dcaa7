// A lesson kind's own status colours on the plan cards: which colours count, the tint mixed from
// them, and the text colour that stays readable on an on-time tint.
import type { LessonKindRef, LessonOutcome } from './planGrid'

export type ThemeName = 'zuv-light' | 'zuv-dark'
export type KindSlot = 'on_time' | 'incomplete' | 'absent'
export const KIND_SLOTS: KindSlot[] = ['on_time', 'incomplete', 'absent']

export const DEFAULT_STATUS_COLORS: Record<KindSlot, string> = {
  on_time: '#10b981',
  incomplete: '#f59e0b',
  absent: '#ef4444',
}

/** Tint percentages per theme; the style sheet holds the same values as variables. */
export const TINT_PERCENT: Record<ThemeName, Record<'ontime' | 'late' | 'incomplete' | 'absent' | 'exempt', number>> = {
  'zuv-light': { absent: 20, incomplete: 30, late: 20, ontime: 60, exempt: 15 },
  'zuv-dark': { absent: 32, incomplete: 44, late: 32, ontime: 66, exempt: 26 },
}
const BASE_BG: Record<ThemeName, string> = { 'zuv-light': '#ffffff', 'zuv-dark': '#0f172a' }
const DARK_TEXT = '#0f172a'
const LIGHT_TEXT = '#ffffff'

/** The colour trimmed and in lower case when it is "#" and six hex digits, else null. */
export function validColor(c: string | null | undefined): string | null {
  const t = (c ?? '').trim()
  return /^#[0-9a-fA-F]{6}$/.test(t) ? t.toLowerCase() : null
}

type KindColors = Pick<LessonKindRef, 'color_on_time' | 'color_incomplete' | 'color_absent'>
const slotValue = (k: KindColors, slot: KindSlot) =>
  slot === 'on_time' ? k.color_on_time : slot === 'incomplete' ? k.color_incomplete : k.color_absent

export function hasOwnColors(k: KindColors): boolean {
  return KIND_SLOTS.some((s) => validColor(slotValue(k, s)) !== null)
}

export function kindColorOrDefault(k: KindColors, slot: KindSlot): string {
  return validColor(slotValue(k, slot)) ?? DEFAULT_STATUS_COLORS[slot]
}

const SLOT_OF: Record<LessonOutcome, KindSlot | null> = {
  on_time: 'on_time',
  late: 'on_time',
  incomplete: 'incomplete',
  absent: 'absent',
  exempt: null,
}
const KEY_OF: Record<LessonOutcome, 'ontime' | 'late' | 'incomplete' | 'absent' | null> = {
  on_time: 'ontime',
  late: 'late',
  incomplete: 'incomplete',
  absent: 'absent',
  exempt: null,
}

export type TintStyle = Record<string, string>

/** The card background of a lesson of this kind in this status, or null for the status class. */
export function cardTint(kind: LessonKindRef, status: LessonOutcome, theme: ThemeName): TintStyle | null {
  if (!kind.camera_check) return null
  const slot = SLOT_OF[status]
  if (!slot) return null
  const c = validColor(slotValue(kind, slot))
  return c ? tintStyle(c, status, theme) : null
}

export function tintStyle(color: string, status: LessonOutcome, theme: ThemeName): TintStyle | null {
  const key = KEY_OF[status]
  const c = validColor(color)
  if (!key || !c) return null
  // The plain colour stays underneath for a renderer that cannot mix.
  const style: TintStyle = {
    backgroundColor: c,
    background: `color-mix(in oklab, ${c} var(--plan-tint-${key}), var(--color-base-100))`,
  }
  if (key === 'ontime') style.color = onTimeTextColor(c, theme)
  return style
}

const channels = (hex: string) => [1, 3, 5].map((i) => parseInt(hex.slice(i, i + 2), 16))

function luminance(rgb: number[]): number {
  const lin = rgb.map((v) => {
    const x = v / 255
    return x <= 0.03928 ? x / 12.92 : ((x + 0.055) / 1.055) ** 2.4
  })
  return 0.2126 * lin[0] + 0.7152 * lin[1] + 0.0722 * lin[2]
}
const contrast = (a: number, b: number) => (Math.max(a, b) + 0.05) / (Math.min(a, b) + 0.05)

/** Dark or white text, whichever reads better on the colour mixed at the theme's on-time tint. */
export function onTimeTextColor(color: string, theme: ThemeName): string {
  const p = Math.min(100, Math.max(0, TINT_PERCENT[theme].ontime)) / 100
  const c = channels(validColor(color) ?? '#000000')
  const b = channels(BASE_BG[theme])
  const mix = c.map((v, i) => Math.round(v * p + b[i] * (1 - p)))
  const l = luminance(mix)
  const dark = contrast(l, luminance(channels(DARK_TEXT)))
  const light = contrast(l, luminance(channels(LIGHT_TEXT)))
  return dark >= light ? DARK_TEXT : LIGHT_TEXT
}
