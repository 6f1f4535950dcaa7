// What the alerting screens share: which events are new, what each one announces, and the lines
// under an exit flash.
import { playTone, speak } from './audio.js'

const GENERIC = {
  1: { entry: 'Bir öğrenci giriş yaptı', exit: 'Bir öğrenci çıkış yaptı' },
  2: { entry: 'Bir eğitimci giriş yaptı', exit: 'Bir eğitimci çıkış yaptı' },
  other: { entry: 'Bir kişi giriş yaptı', exit: 'Bir kişi çıkış yaptı' },
}
const STYLES = ['full', 'first', 'generic']

export const EXIT_FLASH = {
  today: 'Bugün',
  untilEnd: 'Bitişe',
  plan: 'Plan',
  earlyExit: 'Erken çıkış',
  onTime: 'Zamanında',
  earlyExitMaybe: 'Erken çıkış ihtimali',
  lesson: 'ders',
  untilFull: 'dolmasına',
  min: 'dk',
}

/** The alert settings of a screen's configuration, each with its default. */
export function alertConfig(config = {}) {
  return {
    flash_enabled: config.flash_enabled ?? true,
    flash_duration_s: config.flash_duration_s ?? 3,
    sound_enabled: config.sound_enabled ?? false,
    sound_tone: config.sound_tone ?? 'tone1',
    sound_volume: config.sound_volume ?? 70,
    tts_name_style: config.tts_name_style ?? 'full',
    vibration_enabled: config.vibration_enabled ?? false,
  }
}

export function genericSentence(role, direction) {
  return (GENERIC[role] ?? GENERIC.other)[direction === 'entry' ? 'entry' : 'exit']
}

/** The name style of a direction from its style and the older yes/no flag. */
export function chooseStyle(style, named) {
  if (STYLES.includes(style)) {
    if (typeof named === 'boolean' && named !== (style === 'full')) return named ? 'full' : 'generic'
    return style
  }
  return named === false ? 'generic' : 'full'
}

/** The name to speak, or null for the generic sentence (masked names included). */
export function spokenName(name, style) {
  if (style === 'generic') return null
  const text = String(name ?? '').trim()
  if (!text || /[*•·]/.test(text)) return null
  if (style === 'first') {
    const words = text.split(/\s+/)
    return words.length >= 2 ? words.slice(0, -1).join(' ') : text
  }
  return text
}

function volumeOf(options) {
  const raw = Number(options.sound_volume)
  const v = (Number.isFinite(raw) && options.sound_volume !== null && options.sound_volume !== '' ? raw : 70) / 100
  return Math.max(0, Math.min(1, v))
}

/** Plays what the first three events call for, all at once. */
export function announce(events, options = {}, play = { playTone, speak }) {
  const volume = volumeOf(options)
  for (const e of events.slice(0, 3)) {
    const dir = e.direction === 'entry' ? 'entry' : 'exit'
    const mode = options[`sound_${dir}`] ?? 'off'
    if (mode === 'off') continue
    if (mode === 'tts') {
      const name = spokenName(e.display_name, chooseStyle(options[`tts_name_style_${dir}`], options[`tts_named_${dir}`]))
      play.speak(name ? `${name} ${dir === 'entry' ? 'giriş' : 'çıkış'} yaptı` : genericSentence(e.role, dir), volume)
    } else {
      play.playTone(dir, mode, volume)
    }
  }
}

/** The options of a kind that has one sound mode and one name style for both directions. */
export function singleToneOptions(config) {
  return {
    sound_entry: config.sound_tone,
    sound_exit: config.sound_tone,
    sound_volume: config.sound_volume,
    tts_name_style_entry: config.tts_name_style,
    tts_name_style_exit: config.tts_name_style,
  }
}

export function timeOf(text) {
  const t = typeof text === 'string' ? Date.parse(text) : NaN
  return Number.isNaN(t) ? -1 : t
}

/**
 * New events of the payloads of one renderer: the first payload after a reset only sets the
 * baseline; later, an event alerts when its identifier is new and its time lies after every time
 * known before the payload.
 */
export class NewEventDetector {
  constructor(cap = Infinity) {
    this.cap = cap
    this.resetKey = null
    this.seen = new Set()
    this.watermark = -1
    this.lastPayload = null
  }

  /** events: [{id, time, ...}]; answers the events that alert. */
  process(resetKey, payload, events) {
    if (resetKey === this.resetKey && payload === this.lastPayload) return []
    this.lastPayload = payload
    if (resetKey !== this.resetKey) {
      this.resetKey = resetKey
      this.seen = new Set()
      this.watermark = -1
      for (const e of events) {
        this.add(e.id)
        this.watermark = Math.max(this.watermark, timeOf(e.time))
      }
      return []
    }
    const before = this.watermark
    const fresh = []
    for (const e of events) {
      if (this.seen.has(e.id)) continue
      this.add(e.id)
      fresh.push(e)
    }
    for (const e of fresh) this.watermark = Math.max(this.watermark, timeOf(e.time))
    return fresh.filter((e) => timeOf(e.time) > before)
  }

  add(id) {
    this.seen.add(id)
    if (this.seen.size > this.cap) {
      const oldest = this.seen.values().next().value
      this.seen.delete(oldest)
    }
  }
}

/** Minutes as lessons and minutes: k lessons of 40 minutes, 10 apart, cover 50k − 10 minutes. */
export function duration(minutes) {
  const lessons = minutes <= 0 ? 0 : Math.floor((minutes + 10) / 50)
  const rest = Math.max(0, minutes - (lessons > 0 ? 50 * lessons - 10 : 0))
  const parts = []
  if (lessons > 0) parts.push(`${lessons} ${EXIT_FLASH.lesson}`)
  if (rest > 0) parts.push(`${rest} ${EXIT_FLASH.min}`)
  return parts.length ? parts.join(' ') : `0 ${EXIT_FLASH.min}`
}

/** HH:MM of a time text as the producer wrote it. */
export function clockOf(text) {
  return typeof text === 'string' ? text.slice(11, 16) : ''
}

function minutesBetween(from, to) {
  const a = timeOf(from)
  const b = timeOf(to)
  if (a < 0 || b < 0) return null
  return Math.floor((b - a) / 60000)
}

/** The lines under an exit flash: [{text, emphasis: "info" | "earlyExit"}]. */
export function exitFlashLines({ first_entry_at, exit_at, planned_exit_at, has_exempt_plan }) {
  const T = EXIT_FLASH
  const lines = []
  const stay = first_entry_at && exit_at ? minutesBetween(first_entry_at, exit_at) : null
  const today = stay !== null && stay > 0 ? `${T.today} ${duration(stay)}` : null
  const left = planned_exit_at && exit_at ? minutesBetween(exit_at, planned_exit_at) : null
  if (left !== null) {
    const info = [today, left > 0 ? `${T.untilEnd} ${duration(left)}` : null].filter(Boolean)
    if (info.length) lines.push({ text: info.join(' · '), emphasis: 'info' })
    if (left > 5) lines.push({ text: `${T.earlyExit} · ${T.plan} ${clockOf(planned_exit_at)}`, emphasis: 'earlyExit' })
    else lines.push({ text: `${T.plan} ${clockOf(planned_exit_at)} · ${T.onTime}`, emphasis: 'info' })
    return lines
  }
  if (today) lines.push({ text: today, emphasis: 'info' })
  if (stay !== null && stay >= 0 && !has_exempt_plan) {
    const r = stay % 50
    if (r >= 30 && r <= 39) {
      const n = Math.floor(stay / 50) + 1
      lines.push({
        text: `${T.earlyExitMaybe} · ${n}. ${T.lesson} ${T.untilFull} ${40 - r} ${T.min}`,
        emphasis: 'earlyExit',
      })
    }
  }
  return lines
}
