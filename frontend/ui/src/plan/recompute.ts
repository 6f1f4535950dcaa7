// The rules of a one-day recomputation: the seven values, their remembered copies in this browser,
// where the dialog takes them from when it opens, and what it sends.
import { todayYmd } from '../utils/day'
export type { DayRules } from '../api/planRecords'
import type { DayRules } from '../api/planRecords'

export interface RecomputeValues {
  lateStartEnabled: boolean
  maxForwardMinutes: number
  earlyFinishEnabled: boolean
  maxBackwardMinutes: number
  ignoreEducatorExit: boolean
  earlyStartEnabled: boolean
  maxEarlyStartMinutes: number
}
export type RecomputeKey = keyof RecomputeValues

export const RECOMPUTE_DEFAULTS: RecomputeValues = {
  lateStartEnabled: true,
  maxForwardMinutes: 20,
  earlyFinishEnabled: true,
  maxBackwardMinutes: 20,
  ignoreEducatorExit: true,
  earlyStartEnabled: false,
  maxEarlyStartMinutes: 15,
}
export const RECOMPUTE_KEYS = Object.keys(RECOMPUTE_DEFAULTS) as RecomputeKey[]
const FLAGS = new Set<RecomputeKey>(['lateStartEnabled', 'earlyFinishEnabled', 'ignoreEducatorExit', 'earlyStartEnabled'])
export const storageKey = (k: RecomputeKey) => `quorel.recompute.${k}`

/** The day's own rules as the program answers them, and the settings (same member names). */
const FIELD: Record<RecomputeKey, keyof DayRules> = {
  lateStartEnabled: 'late_start_enabled',
  maxForwardMinutes: 'late_start_max_minutes',
  earlyFinishEnabled: 'early_finish_enabled',
  maxBackwardMinutes: 'early_finish_max_minutes',
  ignoreEducatorExit: 'early_finish_ignore_educator_exit',
  earlyStartEnabled: 'early_start_enabled',
  maxEarlyStartMinutes: 'early_start_max_minutes',
}
/** Which flag switches each maximum on. */
const FLAG_OF: Partial<Record<RecomputeKey, RecomputeKey>> = {
  maxForwardMinutes: 'lateStartEnabled',
  maxBackwardMinutes: 'earlyFinishEnabled',
  maxEarlyStartMinutes: 'earlyStartEnabled',
}

export function clampMinutes(v: unknown, fallback: number): number {
  const n = typeof v === 'number' ? v : typeof v === 'string' && v.trim() !== '' ? Number(v) : NaN
  if (!Number.isFinite(n)) return fallback
  return Math.min(120, Math.max(0, Math.floor(n)))
}

export interface KeyStore {
  get(key: string): string | null
  set(key: string, value: string): void
}
export const browserStore: KeyStore = {
  get(key) {
    try {
      return localStorage.getItem(key)
    } catch {
      return null
    }
  },
  set(key, value) {
    try {
      localStorage.setItem(key, value)
    } catch {
      // not remembered: the dialog still works with what is shown
    }
  },
}

/** The remembered value, or undefined when nothing readable is stored. */
export function readStored(store: KeyStore, k: RecomputeKey): boolean | number | undefined {
  const raw = store.get(storageKey(k))
  if (raw == null) return undefined
  if (FLAGS.has(k)) {
    if (raw === '1' || raw === 'true') return true
    if (raw === '0' || raw === 'false') return false
    return undefined
  }
  const n = Number.parseInt(raw, 10)
  return Number.isNaN(n) ? undefined : clampMinutes(n, RECOMPUTE_DEFAULTS[k] as number)
}

export function writeStored(store: KeyStore, k: RecomputeKey, v: boolean | number): void {
  store.set(storageKey(k), typeof v === 'boolean' ? (v ? '1' : '0') : String(v))
}

function setValue(out: RecomputeValues, k: RecomputeKey, v: boolean | number) {
  ;(out as unknown as Record<string, boolean | number>)[k] = v
}

/** All seven values from the settings (or a day's rules): missing flags and bad maxima give the defaults. */
export function valuesFromRules(rules: Partial<DayRules> | null | undefined): RecomputeValues {
  const out = { ...RECOMPUTE_DEFAULTS }
  for (const k of RECOMPUTE_KEYS) {
    const v = rules?.[FIELD[k]]
    if (FLAGS.has(k)) setValue(out, k, typeof v === 'boolean' ? v : (RECOMPUTE_DEFAULTS[k] as boolean))
    else setValue(out, k, clampMinutes(v, RECOMPUTE_DEFAULTS[k] as number))
  }
  return out
}

/** Values for a day with its own rules: the flags are the day's; a switched-off maximum comes from this browser. */
export function valuesFromOverride(rules: DayRules, store: KeyStore): RecomputeValues {
  const fromRules = valuesFromRules(rules)
  const out = { ...fromRules }
  for (const [max, flag] of Object.entries(FLAG_OF) as [RecomputeKey, RecomputeKey][]) {
    if (!fromRules[flag]) setValue(out, max, readStored(store, max) ?? RECOMPUTE_DEFAULTS[max])
  }
  return out
}

/** Values for a day that follows the settings: what this browser remembers, else the settings. */
export function valuesFromStore(store: KeyStore, settings: DayRules | null): RecomputeValues {
  const fromSettings = settings ? valuesFromRules(settings) : RECOMPUTE_DEFAULTS
  const out = { ...fromSettings }
  for (const k of RECOMPUTE_KEYS) {
    const stored = readStored(store, k)
    if (stored !== undefined) setValue(out, k, stored)
  }
  return out
}

const validMax = (n: unknown) => typeof n === 'number' && Number.isInteger(n) && n >= 0 && n <= 120

/** True when every switched-on maximum is a whole number of minutes from 0 to 120. */
export function maximaValid(v: RecomputeValues): boolean {
  return (
    (!v.lateStartEnabled || validMax(v.maxForwardMinutes)) &&
    (!v.earlyFinishEnabled || validMax(v.maxBackwardMinutes)) &&
    (!v.earlyStartEnabled || validMax(v.maxEarlyStartMinutes))
  )
}

/** The arguments of the recomputation: a switched-off rule is sent as 0. */
export function recomputePayload(date: string, v: RecomputeValues, isToday: boolean) {
  return {
    date,
    maxForwardMinutes: v.lateStartEnabled ? v.maxForwardMinutes : 0,
    maxBackwardMinutes: v.earlyFinishEnabled ? v.maxBackwardMinutes : 0,
    earlyFinishIgnoreEducatorExit: isToday && v.earlyFinishEnabled ? v.ignoreEducatorExit : false,
    maxEarlyStartMinutes: v.earlyStartEnabled ? v.maxEarlyStartMinutes : 0,
  }
}

/** Today's date at the institution (the program's fixed-offset day, not the computer's zone). */
export function localYmd(now: Date = new Date()): string {
  return todayYmd(now)
}
