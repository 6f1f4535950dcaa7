// The day's people: who has arrived (first entry, last exit, stay) and who is still expected,
// searchable, each row opening onto the person's movements; new movements flash and sound.
import m from 'mithril'
import { alertConfig, announce, duration, exitFlashLines, singleToneOptions } from '../kit/alerts.js'
import { vibrate } from '../kit/audio.js'
import { audioBanner, badge, emptyState, flashOverlay, FlashHolder, pageFrame, sectionTitle } from '../kit/widgets.js'
import { flashSeconds } from './liveFeed.js'
import { dayEnds, pickedOver, readingOf } from '../../../shared/dayReadings.mjs'
import { searchFold } from '../../../shared/searchFold.mjs'

export const RECENT_MS = 120000
const SWEEP_MS = 250
const TICK_MS = 30000
const SLIDE_MS = 350
const SLIDE_END_MS = 430

const clock = (text, n) => (typeof text === 'string' && text.length >= n ? text.slice(11, n) : '—')
const moment = (text) => clock(text, 19)
const planClock = (text) => clock(text, 16)
const parse = (text) => (typeof text === 'string' ? Date.parse(text) : NaN)

export function attendanceConfig(config = {}) {
  return {
    duration_mode: config.duration_mode,
    ...alertConfig(config),
    flash_duration_s: config.flash_duration_s === undefined ? 3 : flashSeconds(config.flash_duration_s),
  }
}

export const hasArrived = (row) => Boolean(row.first_entry || row.last_exit)

/** Minutes as the screen's duration mode writes them. */
export function durationText(minutes, mode) {
  return mode === 'minute' ? `${minutes} dk` : duration(minutes)
}

/** Whole minutes from first entry to last exit when they lie more than a minute apart, else null. */
export function stayMinutes(row) {
  const a = parse(row.first_entry)
  const b = parse(row.last_exit)
  if (Number.isNaN(a) || Number.isNaN(b) || b - a <= 60000) return null
  return Math.floor((b - a) / 60000)
}

// A row's last reading, picked as the program picks it: among its movements, or, without them,
// its last exit or first entry.
function lastReading(row) {
  const acts = Array.isArray(row.activities) ? row.activities : []
  const ends = dayEnds(acts, (a) => a.time)
  return ends ? ends.lastReading : readingOf(row.last_exit ?? row.first_entry ?? '')
}

/** Arrived rows newest last reading first, then those still expected. */
export function orderRows(rows) {
  const arrived = rows.filter(hasArrived).map((row) => ({ row, last: lastReading(row) }))
  const waiting = rows.filter((r) => !hasArrived(r))
  arrived.sort((a, b) => (pickedOver('last', a.last, b.last) ? -1 : pickedOver('last', b.last, a.last) ? 1 : 0))
  return { arrived: arrived.map((a) => a.row), waiting }
}

/** The name search every search box shares: İ, I and ı alike, the Turkish letters made plain. */
export function matches(row, search) {
  return searchFold(String(row.display_name ?? '')).includes(searchFold(search))
}

export class DailyAttendanceRenderer {
  constructor(effects = { announce, vibrate }, now = () => Date.now()) {
    this.effects = effects
    this.now = now
    this.search = ''
    this.opened = new Set()
    this.flipped = new Set()
    this.highlight = new Map() // uuid → end time
    this.previous = null
    this.resetKey = null
    this.flash = new FlashHolder()
    this.sweep = null
    this.tick = null
    this.positions = new Map()
  }

  /** Answers the events that alerted. */
  apply(payload, code) {
    if (!payload || payload === this.previous) return []
    const key = `${code}:attendance`
    const before = this.previous
    this.previous = payload
    if (key !== this.resetKey) {
      this.resetKey = key
      return []
    }
    const config = attendanceConfig(payload.config)
    const old = new Map((before?.rows ?? []).map((r) => [r.uuid, new Set((r.activities ?? []).map((a) => `${a.time}|${a.direction}`))]))
    const now = this.now()
    const events = []
    for (const row of payload.rows ?? []) {
      const seen = old.get(row.uuid)
      const fresh = (row.activities ?? []).filter((a) => {
        if (seen && seen.has(`${a.time}|${a.direction}`)) return false
        const t = parse(a.time)
        return !Number.isNaN(t) && now - t < RECENT_MS
      })
      if (!fresh.length) continue
      const last = dayEnds(fresh, (a) => a.time).last
      if (config.flash_duration_s > 0) this.highlight.set(row.uuid, now + config.flash_duration_s * 1000)
      events.push({
        direction: last.direction,
        display_name: row.display_name,
        role: row.role,
        first_entry_at: row.first_entry,
        exit_at: last.time,
        planned_exit_at: row.planned_exit_at ?? row.planned_last_exit,
        has_exempt_plan: Boolean(row.has_exempt_plan),
      })
    }
    if (config.flash_enabled && config.flash_duration_s > 0 && events.length) {
      this.flash.show(
        events.slice(0, 4).map((e) => ({
          direction: e.direction,
          name: e.display_name,
          lines: e.direction === 'entry' ? [] : exitFlashLines(e),
        })),
        config.flash_duration_s * 1000,
      )
    }
    if (config.sound_enabled && events.length) this.effects.announce(events, singleToneOptions(config))
    if (config.vibration_enabled && events.length) this.effects.vibrate()
    if (this.highlight.size && !this.sweep) this.sweep = setInterval(() => this.sweepHighlights(), SWEEP_MS)
    return events
  }

  sweepHighlights() {
    const now = this.now()
    let removed = false
    for (const [uuid, end] of this.highlight) {
      if (end <= now) {
        this.highlight.delete(uuid)
        removed = true
      }
    }
    if (!this.highlight.size) {
      clearInterval(this.sweep)
      this.sweep = null
    }
    if (removed) m.redraw()
  }

  /** The 30 s redraw runs while someone has entered and the kind is shown. */
  keepTicking(rows) {
    const want = rows.some((r) => r.first_entry)
    if (want && !this.tick) this.tick = setInterval(() => m.redraw(), TICK_MS)
    if (!want && this.tick) this.stopTicking()
  }

  stopTicking() {
    clearInterval(this.tick)
    this.tick = null
  }

  durationItem(row, mode) {
    const stay = stayMinutes(row)
    if (stay !== null && !this.flipped.has(row.uuid)) {
      return m('button.duration.tappable[type=button]', { onclick: (e) => this.flip(e, row.uuid) }, `Kalış: ${durationText(stay, mode)}`)
    }
    const first = parse(row.first_entry)
    const since = Number.isNaN(first) ? '—' : durationText(Math.max(0, Math.floor((this.now() - first) / 60000)), mode)
    const text = `İlk Girişten İtibaren: ${since}`
    return stay !== null
      ? m('button.duration.tappable[type=button]', { onclick: (e) => this.flip(e, row.uuid) }, text)
      : m('span.duration', text)
  }

  flip(e, uuid) {
    e.stopPropagation()
    if (this.flipped.has(uuid)) this.flipped.delete(uuid)
    else this.flipped.add(uuid)
  }

  toggle(uuid) {
    if (this.opened.has(uuid)) this.opened.delete(uuid)
    else this.opened.add(uuid)
  }

  planLine(row) {
    if (!row.planned_first_entry && !row.planned_last_exit) return null
    return `Plan: ${planClock(row.planned_first_entry)} → ${planClock(row.planned_last_exit)}`
  }

  detail(row) {
    if (!this.opened.has(row.uuid)) return null
    const acts = Array.isArray(row.activities) ? row.activities : []
    return m('.row-detail', [
      m('h5.section-title', 'Bugünkü kayıtlar'),
      acts.length
        ? m(
            '.chips',
            acts.map((a) =>
              a.direction === 'entry'
                ? m('span.badge.badge-success.mono', `↓ ${moment(a.time)} giriş`)
                : m('span.badge.badge-warn.mono', `↑ ${moment(a.time)} çıkış`),
            ),
          )
        : m('span.muted', 'Kayıt yok'),
    ])
  }

  // Rows slide from their old place to the new one; new rows fade in.
  slide(vnode, uuid) {
    const el = vnode.dom
    const top = el.getBoundingClientRect().top
    const old = this.positions.get(uuid)
    this.positions.set(uuid, top)
    if (old === undefined || Math.abs(old - top) < 1) return
    el.style.transition = 'none'
    el.style.transform = `translateY(${old - top}px)`
    void el.offsetHeight
    el.style.transition = `transform ${SLIDE_MS}ms ease-out`
    el.style.transform = ''
    const done = () => {
      el.style.transition = ''
      el.removeEventListener('transitionend', done)
    }
    el.addEventListener('transitionend', done)
    setTimeout(done, SLIDE_END_MS)
  }

  arrivedRow(row, mode) {
    const lit = (this.highlight.get(row.uuid) ?? 0) > this.now()
    const plan = this.planLine(row)
    return m(
      `li.row.row-clickable.fade-in${lit ? '.row-flash' : ''}`,
      {
        key: row.uuid,
        onclick: () => this.toggle(row.uuid),
        oncreate: (v) => this.slide(v, row.uuid),
        onupdate: (v) => this.slide(v, row.uuid),
      },
      [
        m('.row-main', [m('span.row-name', row.display_name), m('span.row-badges', badge('Geldi', 'success'))]),
        m('.row-details', [
          m('span.mono', `↓ ${moment(row.first_entry)}`),
          m('span.mono', `↑ ${moment(row.last_exit)}`),
          this.durationItem(row, mode),
          plan ? m('span', plan) : null,
        ]),
        this.detail(row),
      ],
    )
  }

  waitingRow(row) {
    const plan = this.planLine(row)
    const line = plan ?? (row.has_exempt_plan ? 'Kamera takibi olmayan ders planlı' : 'Plan yok')
    const label = !plan && row.has_exempt_plan ? 'Kamera takibi yok' : 'Bekleniyor'
    return m('li.row.row-clickable', { key: row.uuid, onclick: () => this.toggle(row.uuid) }, [
      m('.row-main', [m('span.row-name', row.display_name), m('span.row-badges', badge(label, 'neutral'))]),
      m('.row-details', m('span', line)),
      this.detail(row),
    ])
  }

  view(payload) {
    const rows = Array.isArray(payload?.rows) ? payload.rows : []
    const config = attendanceConfig(payload?.config)
    this.keepTicking(rows)
    const shown = rows.filter((r) => matches(r, this.search))
    const { arrived, waiting } = orderRows(shown)
    let body
    if (!rows.length) body = emptyState('Bugün kayıt veya plan yok')
    else if (!shown.length) body = emptyState('Eşleşen kayıt yok')
    else {
      body = [
        arrived.length ? m('ul.list.list-grid', arrived.map((r) => this.arrivedRow(r, config.duration_mode))) : null,
        waiting.length ? [sectionTitle('Henüz gelmedi'), m('ul.list.list-grid', waiting.map((r) => this.waitingRow(r)))] : null,
      ]
    }
    return [
      audioBanner(config.sound_enabled),
      flashOverlay(this.flash.bands, { info: { 1: 2.4, 2: 1.6, 3: 1.6 }, early: { 1: 3.4, 2: 2.2, 3: 2.2 } }),
      pageFrame(
        {
          title: 'Günlük Kişi Listesi',
          count: rows.length ? shown.length : null,
          search: { placeholder: 'Ara...', value: this.search, onInput: (v) => (this.search = v) },
        },
        body,
      ),
    ]
  }
}
