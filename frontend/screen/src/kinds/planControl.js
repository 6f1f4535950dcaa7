// The plan-control board: the day's plans against the doors, with states advanced by the clock
// between snapshots, urgent early-exit alerts and every text replaceable per screen through the
// shared plan-control catalogue.
import m from 'mithril'
import {
  createTextResolver,
  isGridLayout,
  SECTIONS,
  showFlashTime,
  showPlanWindow,
  showTimes,
  textScaleFactor,
  visibleSections,
} from '../../../shared/planControlTexts.mjs'
import { NewEventDetector } from '../kit/alerts.js'
import { playTone, speak, vibrate } from '../kit/audio.js'
import { audioBanner, badge, emptyState, flashOverlay, FlashHolder, list, pageFrame, rowCard, sectionTitle } from '../kit/widgets.js'
import { flashSeconds } from './liveFeed.js'

const FLASH_COLORS = { entry: '#2563eb', exit_ok: '#16a34a', exit_early: '#dc2626', no_plan: '#64748b' }
const HEX = /^#[0-9a-fA-F]{6}$/
export const SECOND_TONE_MS = 380
export const SPEECH_AFTER_MS = 900

const hhmm = (text) => (typeof text === 'string' && text.length >= 16 ? text.slice(11, 16) : '')
const hhmmss = (text) => (typeof text === 'string' && text.length >= 19 ? text.slice(11, 19) : '')
const parse = (text) => (typeof text === 'string' ? Date.parse(text) : NaN)

export function flashColor(kind, config = {}) {
  const own = config[`color_${kind}`]
  return typeof own === 'string' && HEX.test(own) ? own : FLASH_COLORS[kind] ?? FLASH_COLORS.entry
}

/** The state a row has reached by `now`, from the one sent at `snapshotAt`. */
export function advanceState(row, snapshotAt, now) {
  const crossed = (text) => {
    const t = parse(text)
    return !Number.isNaN(t) && t > snapshotAt && t <= now
  }
  switch (row.state) {
    case 'upcoming':
      if (crossed(row.planned_end_at)) return 'no_show'
      return crossed(row.planned_start_at) ? 'late' : 'upcoming'
    case 'late':
      return crossed(row.planned_end_at) ? 'no_show' : 'late'
    case 'in_progress':
      return crossed(row.planned_end_at) ? 'awaiting_exit' : 'in_progress'
    case 'early_exit':
      return crossed(row.planned_end_at) ? 'done_early' : 'early_exit'
    default:
      return row.state
  }
}

const byTime = (key) => (a, b) => (parse(a[key]) || 0) - (parse(b[key]) || 0)

/** Rows of each section from the advanced states. */
export function sectionRows(payload, now) {
  const config = payload.config ?? {}
  const snapshotAt = Number.isNaN(parse(payload.server_time)) ? now : parse(payload.server_time)
  const rows = (Array.isArray(payload.rows) ? payload.rows : []).map((r) => ({ ...r, state: advanceState(r, snapshotAt, now) }))
  const windowMin = Math.max(0, typeof config.upcoming_window_min === 'number' ? config.upcoming_window_min : 20)
  const expected = rows
    .filter((r) => {
      if (r.state === 'late') return true
      if (r.state !== 'upcoming') return false
      const start = parse(r.planned_start_at)
      return !Number.isNaN(start) && start - now <= windowMin * 60000
    })
    .sort(byTime('planned_start_at'))
  const rank = { early_exit: 0, awaiting_exit: 1, in_progress: 2 }
  const inProgress = rows
    .filter((r) => r.state in rank)
    .sort((a, b) => rank[a.state] - rank[b.state] || byTime('planned_end_at')(a, b))
  const finish = (r) => parse(r.state === 'no_show' ? r.planned_end_at : r.last_exit_at ?? r.planned_end_at) || 0
  const done = rows.filter((r) => ['done_ok', 'done_early', 'no_show'].includes(r.state)).sort((a, b) => finish(b) - finish(a))
  const noPlan = config.show_no_plan === false ? [] : Array.isArray(payload.no_plan_rows) ? payload.no_plan_rows : []
  return { all: rows, expected, in_progress: inProgress, done, no_plan: noPlan }
}

export class PlanControlRenderer {
  constructor(sound = { playTone, speak, vibrate }, now = () => Date.now()) {
    this.sound = sound
    this.now = now
    this.texts = createTextResolver({})
    this.correction = 0
    this.resetKey = null
    this.generation = 0
    this.detector = new NewEventDetector(500)
    this.flash = new FlashHolder()
    this.lastPayload = null
    this.ticker = null
  }

  /** Answers the events that alerted. */
  apply(payload, code, epoch) {
    if (!payload || payload === this.lastPayload) return []
    this.lastPayload = payload
    const config = payload.config ?? {}
    this.texts = createTextResolver(config)
    const server = parse(payload.server_time)
    this.correction = Number.isNaN(server) ? 0 : server - this.now()
    const key = `${code}:${payload.today}:${epoch}:plan_control`
    const events = (Array.isArray(payload.events) ? payload.events : []).map((e) => ({ ...e, id: e.activity_uuid }))
    if (key !== this.resetKey) {
      this.resetKey = key
      this.generation++
      this.detector = new NewEventDetector(500)
      this.flash.clear()
    }
    const alerts = this.detector.process(key, payload, events)
    if (alerts.length) this.alert(alerts, config)
    return alerts
  }

  alert(alerts, config) {
    const volume = Math.max(0, Math.min(1, (typeof config.sound_volume === 'number' ? config.sound_volume : 70) / 100))
    const tone = config.sound_tone ?? 'tone1'
    const style = config.tts_name_style ?? 'full'
    const urgentOn = config.early_exit_sound_enabled !== false
    const urgent = urgentOn ? alerts.filter((e) => e.kind === 'exit_early') : []
    const normal = config.sound_enabled === true ? alerts.filter((e) => !(urgentOn && e.kind === 'exit_early')) : []
    const phrase = (e, minutesLeft) =>
      this.texts.phrase(e.kind, { displayName: e.display_name, role: e.role, style, minutesLeft })
    for (const e of normal.slice(0, 3)) {
      const direction = e.kind === 'entry' || (e.kind === 'no_plan' && e.direction !== 'exit') ? 'entry' : 'exit'
      if (tone === 'tts') this.sound.speak(phrase(e, null), volume)
      else this.sound.playTone(direction, tone, volume)
    }
    const generation = this.generation
    for (const e of urgent.slice(0, 3)) {
      const text = phrase(e, e.minutes_early)
      if (tone === 'tts') {
        this.sound.speak(text, volume)
        continue
      }
      this.sound.playTone('exit', tone, volume)
      setTimeout(() => generation === this.generation && this.sound.playTone('exit', tone, volume), SECOND_TONE_MS)
      setTimeout(() => generation === this.generation && this.sound.speak(text, volume), SPEECH_AFTER_MS)
    }
    if (config.vibration_enabled === true) this.sound.vibrate()
    const seconds = config.flash_duration_s === undefined ? 3 : flashSeconds(config.flash_duration_s)
    if (config.flash_enabled !== false && seconds > 0) {
      const t = this.texts
      this.flash.show(
        alerts.slice(0, 4).map((e) => {
          const caption =
            e.kind === 'entry'
              ? t.t('flashEntryCaption')
              : e.kind === 'exit_ok'
                ? t.t('flashExitOkCaption')
                : e.kind === 'exit_early'
                  ? t.t('flashEarlyCaption')
                  : e.direction === 'exit'
                    ? t.t('flashNoPlanExitCaption')
                    : t.t('flashNoPlanEntryCaption')
          const lines = []
          if (e.kind === 'exit_early' && typeof e.minutes_early === 'number') lines.push({ text: t.t('flashEarlyBig', { n: e.minutes_early }), emphasis: 'big' })
          if (e.kind === 'exit_ok' && e.planned_end_at) lines.push({ text: t.t('flashOkSub', { t: hhmm(e.planned_end_at) }), emphasis: 'info' })
          if (e.kind === 'exit_early' && e.planned_end_at) lines.push({ text: t.t('flashPlanAt', { t: hhmm(e.planned_end_at) }), emphasis: 'info' })
          return {
            direction: e.direction === 'entry' ? 'entry' : 'exit',
            caption,
            color: flashColor(e.kind, config),
            name: e.display_name,
            lines,
            time: showFlashTime(config) ? hhmmss(e.time) : '',
          }
        }),
        seconds * 1000,
        () => generation === this.generation,
      )
    }
  }

  tick(on) {
    if (on && !this.ticker) this.ticker = setInterval(() => m.redraw(), 1000)
    if (!on && this.ticker) {
      clearInterval(this.ticker)
      this.ticker = null
    }
  }

  countdown(row, now, colour) {
    const left = Math.max(0, Math.floor((parse(row.planned_end_at) - now) / 1000)) || 0
    return m(`span.mono.countdown-${colour}`, this.texts.t('untilEnd', { m: Math.floor(left / 60), s: String(left % 60).padStart(2, '0') }))
  }

  rowView(section, r, config, now) {
    const t = this.texts
    const window = showPlanWindow(config) ? m('span.mono', t.t('plannedWindow', { t: hhmm(r.planned_start_at), e: hhmm(r.planned_end_at) })) : null
    if (section === 'expected') {
      const start = parse(r.planned_start_at)
      if (r.state === 'late') {
        const n = Math.max(0, Math.floor((now - start) / 60000)) || 0
        return rowCard({ key: r.person_uuid + r.planned_start_at, name: r.display_name, variant: 'warn', badges: [badge(t.t('minutesLate', { n }), 'warn')], details: [m('span.mono', hhmm(r.planned_start_at))] })
      }
      const n = Math.max(0, Math.ceil((start - now) / 60000)) || 0
      return rowCard({ key: r.person_uuid + r.planned_start_at, name: r.display_name, badges: [badge(t.t('upcoming'), 'neutral')], details: [m('span.mono', hhmm(r.planned_start_at)), m('span', t.t('minutesUntil', { n }))] })
    }
    if (section === 'in_progress') {
      const entry = showTimes(config) && r.first_entry_at ? m('span', t.t('entryAt', { t: hhmm(r.first_entry_at) })) : null
      if (r.state === 'early_exit') {
        return rowCard({
          key: r.person_uuid + r.planned_start_at,
          name: r.display_name,
          variant: 'danger',
          badges: [badge(t.t('earlyExitWarn'), 'danger', { pulse: true })],
          details: [window, entry, this.countdown(r, now, 'red'), showTimes(config) && r.last_exit_at ? m('span.text-red', t.t('exitAt', { t: hhmm(r.last_exit_at) })) : null],
        })
      }
      if (r.state === 'awaiting_exit') {
        return rowCard({ key: r.person_uuid + r.planned_start_at, name: r.display_name, badges: [badge(t.t('awaitingExit'), 'warn')], details: [window, entry] })
      }
      return rowCard({ key: r.person_uuid + r.planned_start_at, name: r.display_name, details: [window, entry, this.countdown(r, now, 'blue')] })
    }
    if (section === 'done') {
      const b =
        r.state === 'done_ok'
          ? badge(t.t('onTime'), 'success')
          : r.state === 'done_early'
            ? badge(t.t('doneEarly', { n: r.minutes_early ?? 0 }), 'danger')
            : badge(t.t('noShow'), 'danger')
      return rowCard({ key: r.person_uuid + r.planned_start_at, name: r.display_name, badges: [b], details: [window, showTimes(config) && r.last_exit_at ? m('span', t.t('exitAt', { t: hhmm(r.last_exit_at) })) : null] })
    }
    return rowCard({
      key: `np:${r.person_uuid}:${r.entry_at}`,
      name: r.display_name,
      badges: [badge(t.t('noPlanWarn'), 'neutral')],
      details: showTimes(config)
        ? [m('span', t.t('entryAt', { t: hhmm(r.entry_at) })), m('span', r.exit_at ? t.t('exitAt', { t: hhmm(r.exit_at) }) : t.t('noExitYet'))]
        : [],
    })
  }

  view(payload) {
    const config = payload?.config ?? {}
    const now = this.now() + this.correction
    const s = sectionRows(payload ?? {}, now)
    this.tick(s.expected.length > 0 || s.in_progress.length > 0)
    const t = this.texts
    const grid = isGridLayout(config)
    const scale = textScaleFactor(config)
    const order = visibleSections(config)
    const anything = s.all.length > 0 || s.no_plan.length > 0
    const body = anything
      ? order
          .filter((id) => s[id].length)
          .map((id) => [
            sectionTitle(t.t('sectionTitleFmt', { label: t.t(SECTIONS.find((x) => x.id === id).titleKey), n: s[id].length })),
            list(s[id].map((r) => this.rowView(id, r, config, now)), { grid }),
          ])
      : emptyState(t.t('empty'))
    const sounds = config.sound_enabled === true || config.early_exit_sound_enabled !== false
    return [
      audioBanner(sounds, t.t('audioLocked')),
      flashOverlay(this.flash.bands, { info: { 1: 2.4, 2: 1.8, 3: 1.4 }, time: { 1: 3, 2: 2, 3: 1.6 } }),
      m('.plan-control', { style: scale !== 1 ? { zoom: String(scale) } : {} }, pageFrame({ title: t.t('heading'), count: s.all.length ? s.all.length : null }, body)),
    ]
  }
}
