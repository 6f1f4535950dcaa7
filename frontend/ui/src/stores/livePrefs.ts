import { defineStore } from 'pinia'
import { ref } from 'vue'
import { nameStyle } from '../../../shared/planControlTexts.mjs'
import { readStored, writeStored } from '../utils/storage'

export const LIVE_PREFS_KEY = 'zuv.live.prefs'
export const LAST_SOUNDS_KEY = 'zuv.live.lastNonOffSounds'

export type SoundChoice = 'off' | 'tone1' | 'tone2' | 'tone3' | 'tts'
export type NameStyle = 'full' | 'first' | 'generic'
export type DirectionSource = 'camera' | 'first_entry'

export interface LivePrefs {
  flash_enabled: boolean
  flash_duration_s: number
  sound_entry: SoundChoice
  sound_exit: SoundChoice
  sound_volume: number
  group_by_person: boolean
  tts_name_style_entry: NameStyle
  tts_name_style_exit: NameStyle
  direction_source: DirectionSource
}

export const LIVE_PREFS_DEFAULTS: LivePrefs = {
  flash_enabled: false,
  flash_duration_s: 5,
  sound_entry: 'off',
  sound_exit: 'off',
  sound_volume: 70,
  group_by_person: false,
  tts_name_style_entry: 'full',
  tts_name_style_exit: 'full',
  direction_source: 'camera',
}

const SOUNDS: readonly string[] = ['off', 'tone1', 'tone2', 'tone3', 'tts']

const bool = (v: unknown, d: boolean) => (typeof v === 'boolean' ? v : d)
function whole(v: unknown, lo: number, hi: number, d: number): number {
  const n = typeof v === 'number' ? v : typeof v === 'string' && v.trim() !== '' ? Number(v) : NaN
  return Number.isFinite(n) ? Math.min(hi, Math.max(lo, Math.round(n))) : d
}
const oneOf = <T extends string>(v: unknown, allowed: readonly string[], d: T): T =>
  typeof v === 'string' && allowed.includes(v) ? (v as T) : d

/** A name style read together with the older "say the name" flag (the screens' rule). */
export const nameStyleOf = (style: unknown, named: unknown): NameStyle => nameStyle(style, named)

/** The stored record, each field checked on its own; anything unreadable takes its default. */
export function normalizeLivePrefs(raw: unknown): LivePrefs {
  const r = raw !== null && typeof raw === 'object' && !Array.isArray(raw) ? (raw as Record<string, unknown>) : {}
  const d = LIVE_PREFS_DEFAULTS
  return {
    flash_enabled: bool(r.flash_enabled, d.flash_enabled),
    flash_duration_s: whole(r.flash_duration_s, 1, 30, d.flash_duration_s),
    sound_entry: oneOf(r.sound_entry, SOUNDS, d.sound_entry),
    sound_exit: oneOf(r.sound_exit, SOUNDS, d.sound_exit),
    sound_volume: whole(r.sound_volume, 0, 100, d.sound_volume),
    group_by_person: bool(r.group_by_person, d.group_by_person),
    tts_name_style_entry: nameStyleOf(r.tts_name_style_entry, r.tts_named_entry),
    tts_name_style_exit: nameStyleOf(r.tts_name_style_exit, r.tts_named_exit),
    direction_source: oneOf(r.direction_source, ['camera', 'first_entry'], d.direction_source),
  }
}

export function readLivePrefs(): LivePrefs {
  const text = readStored(LIVE_PREFS_KEY)
  if (text === null) return { ...LIVE_PREFS_DEFAULTS }
  try {
    return normalizeLivePrefs(JSON.parse(text))
  } catch {
    return { ...LIVE_PREFS_DEFAULTS }
  }
}

export interface LastSounds {
  entry: SoundChoice
  exit: SoundChoice
}

/** The last sounds that were on, for the sound toggle to bring back. */
export function readLastSounds(): LastSounds {
  let r: Record<string, unknown> = {}
  try {
    const parsed = JSON.parse(readStored(LAST_SOUNDS_KEY) ?? '{}')
    if (parsed && typeof parsed === 'object') r = parsed
  } catch {
    r = {}
  }
  const on = (v: unknown): SoundChoice => (typeof v === 'string' && v !== 'off' && SOUNDS.includes(v) ? (v as SoundChoice) : 'tone1')
  return { entry: on(r.entry), exit: on(r.exit) }
}
export function writeLastSounds(s: LastSounds): void {
  writeStored(LAST_SOUNDS_KEY, JSON.stringify(s))
}

/** The live view's alert settings of this browser. */
export const useLivePrefsStore = defineStore('livePrefs', () => {
  const prefs = ref<LivePrefs>(readLivePrefs())
  const saving = ref(false)

  function reload() {
    prefs.value = readLivePrefs()
  }
  function save(patch: Partial<LivePrefs>) {
    saving.value = true
    try {
      const next = normalizeLivePrefs({ ...prefs.value, ...patch })
      writeStored(LIVE_PREFS_KEY, JSON.stringify(next))
      prefs.value = next
    } finally {
      saving.value = false
    }
  }
  return { prefs, saving, reload, save }
})
