// One educator's day at the room door: who, what is happening now (with a countdown while a
// lesson runs), the day's lessons and their outcome, and a flash for new entries and exits.
// Light, one narrow column. Clock times are the producer's own (characters 12 to 16 of its time
// texts, at +03:00), so a television left on UTC shows the educator's real hours.
import m from 'mithril'
import { alertConfig, announce, exitFlashLines, NewEventDetector, singleToneOptions } from '../kit/alerts.js'
import { vibrate } from '../kit/audio.js'
import { FlashHolder, initials } from '../kit/widgets.js'

const clock = (text) => (typeof text === 'string' && text.length >= 16 ? text.slice(11, 16) : '—')
export const range = (from, to) => `${clock(from)} — ${clock(to)}`

/** The class of a lesson from the producer's label. */
export function labelClass(label) {
  const t = String(label ?? '')
  if (t.startsWith('Tamamlandı · giriş')) return 'completed-late'
  if (t.startsWith('Tamamlandı · çıkış')) return 'early-exit'
  if (t === 'Tamamlandı') return 'completed'
  if (t === 'Eksik · çıkış kaydı yok') return 'incomplete-no-exit'
  if (t === 'Eksik · giriş kaydı yok') return 'absent-no-entry'
  if (t === 'Devam ediyor') return 'in-progress'
  if (t.startsWith('Devam ediyor')) return 'in-progress-late'
  if (t.startsWith('Bekleniyor')) return 'awaiting'
  if (t === 'Katılım sağlanmadı') return 'no-show'
  return 'upcoming'
}

const DONE = new Set(['completed', 'completed-late', 'early-exit'])

// [icon, colour] of a class, inactive and active; colour null is a white card.
const LOOK = {
  done: [['✓', null], ['▶', 'blue']],
  'incomplete-no-exit': [['⚠', 'amber'], ['⚠', 'amber']],
  missing: [['✗', 'red'], ['◷', 'amber']],
  running: [['▶', 'blue'], ['▶', 'blue']],
  awaiting: [['◷', 'amber'], ['◷', 'amber']],
  upcoming: [['○', null], ['▶', 'blue']],
}
export function lookOf(cls, active) {
  const group = DONE.has(cls)
    ? 'done'
    : cls === 'absent-no-entry' || cls === 'no-show'
      ? 'missing'
      : cls === 'in-progress' || cls === 'in-progress-late'
        ? 'running'
        : LOOK[cls]
          ? cls
          : 'upcoming'
  return LOOK[group][active ? 1 : 0]
}

/** "Bugün: n seans · m öğrenci", and " · k takipsiz ders" when there are exempt lessons. */
export function daySummary(sessions) {
  const tracked = sessions.filter((s) => !s.exempt)
  const students = new Set(tracked.flatMap((s) => (Array.isArray(s.student_uuids) ? s.student_uuids : [])))
  const exempt = sessions.length - tracked.length
  return `Bugün: ${tracked.length} seans · ${students.size} öğrenci${exempt ? ` · ${exempt} takipsiz ders` : ''}`
}

/** "12 dk 05 sn" to the end, never below zero. */
export function countdownText(end, now) {
  const left = Math.max(0, Math.floor((Date.parse(end) - now) / 1000)) || 0
  return `${Math.floor(left / 60)} dk ${String(left % 60).padStart(2, '0')} sn`
}

const key = (ids) => (Array.isArray(ids) ? ids.join(',') : '')

/** Today's and the completed sessions, each in the producer's order, with whether it is active. */
export function splitSessions(sessions, active, now) {
  const activeKey = active ? key(active.lesson_ids) : null
  const today = []
  const done = []
  for (const s of sessions) {
    if (s.exempt) {
      const end = Date.parse(s.effective_end_at)
      ;(!Number.isNaN(end) && end < now ? done : today).push({ session: s, active: false })
      continue
    }
    const isActive = activeKey !== null && key(s.lesson_ids) === activeKey
    if (isActive || !DONE.has(labelClass(s.display_label))) today.push({ session: s, active: isActive })
    else done.push({ session: s, active: false })
  }
  return { today, done }
}

const STATUS = {
  session_active: ['#3b82f6', true, 'Şu an'],
  session_completed: ['#3b82f6', true, 'Tamamlandı'],
  educator_entry_pending: ['#f59e0b', true, 'Bilgi'],
  educator_entry_late: ['#ef4444', true, 'Acil'],
  between_short: ['#f1f5f9', false, 'Ara'],
  between_long: ['#f1f5f9', false, 'Ara'],
  educator_exit_pending: ['#f59e0b', true, 'Çıkış'],
  day_done: ['#f1f5f9', false, 'Gün bitti'],
}

export class EducatorSessionRenderer {
  constructor(effects = { announce, vibrate }, now = () => Date.now()) {
    this.effects = effects
    this.now = now
    // Never reset: what this page has seen stays seen.
    this.detector = new NewEventDetector()
    this.flash = new FlashHolder()
    this.ticker = null
  }

  apply(payload) {
    if (!payload || payload.error) return []
    const recent = Array.isArray(payload.recent_activities) ? payload.recent_activities : []
    const alerts = this.detector.process('page', payload, recent.map((a) => ({ ...a, id: a.uuid })))
    if (!alerts.length) return alerts
    const config = alertConfig(payload.config)
    const ms = Number(config.flash_duration_s) * 1000
    if (config.flash_enabled && ms > 0) {
      const e = alerts[0]
      this.flash.show(
        [
          {
            direction: e.direction,
            name: e.display_name,
            lines:
              e.direction === 'entry'
                ? []
                : exitFlashLines({ first_entry_at: e.first_entry_at, exit_at: e.time, planned_exit_at: e.planned_exit_at, has_exempt_plan: Boolean(e.has_exempt_plan) }),
          },
        ],
        ms,
      )
    }
    if (config.sound_enabled) {
      this.effects.announce(
        alerts.map((a) => ({ direction: a.direction, display_name: a.display_name, role: 1 })),
        singleToneOptions(config),
      )
    }
    if (config.vibration_enabled) this.effects.vibrate()
    return alerts
  }

  tick(on) {
    if (on && !this.ticker) this.ticker = setInterval(() => m.redraw(), 1000)
    if (!on && this.ticker) {
      clearInterval(this.ticker)
      this.ticker = null
    }
  }

  statusCard(p) {
    const a = p.active_session
    if (p.status === 'session_active' && a && a.started) {
      this.tick(true)
      const lines = p.action_message && Array.isArray(p.action_message.lines) ? p.action_message.lines : []
      return m('.status-box', { style: { background: '#3b82f6', color: '#fff' } }, [
        m('.status-head', [m('span.light-badge', 'Şu an'), m('b', range(a.start_at, a.effective_end_at))]),
        m('p.big', (a.student_names ?? []).join(', ')),
        m('.inner-box', [m('.muted-light', 'Kalan Süre'), m('b.countdown.mono', countdownText(a.effective_end_at, this.now()))]),
        lines.length ? m('.inner-box', lines.map((l) => m('p', l))) : null,
      ])
    }
    this.tick(false)
    if (p.status === 'session_active' && a) {
      const who = Array.isArray(a.student_attendance) ? a.student_attendance : []
      return m('.status-box', { style: { background: '#f59e0b', color: '#fff' } }, [
        m('.status-head', [m('span.light-badge', 'Bekleniyor'), m('b', range(a.start_at, a.effective_end_at))]),
        m('p.big', (a.student_names ?? []).join(', ')),
        m('.inner-box', [m('span.pulse', '◷ '), 'Giriş kaydı bekleniyor — ders giriş kaydedildiğinde başlayacaktır.']),
        who.length > 1
          ? m('.inner-box', [
              m('.muted-light', 'Katılım durumu'),
              who.map((s) =>
                m('p', s.has_entry ? ['✓ ', m('b', s.display_name), ' Geldi'] : [m('span.pulse', '◷ '), m('b', s.display_name), ' Bekleniyor']),
              ),
            ])
          : null,
      ])
    }
    const [bg, light, label] = STATUS[p.status] ?? ['#f1f5f9', false, null]
    return m(`.status-box${p.status === 'educator_entry_late' ? '.pulse' : ''}`, { style: { background: bg, color: light ? '#fff' : '#0f172a' } }, [
      label ? m('.status-head', m('span.light-badge', label)) : null,
      m('p.status-text', { style: { whiteSpace: 'pre-line' } }, p.status_message || 'Aktif seans yok'),
    ])
  }

  sessionCard({ session: s, active }, section) {
    if (s.exempt) {
      return m('li.session.session-exempt', { style: section === 'done' ? { opacity: 0.7 } : {} }, [
        m('.session-head', [m('span.icon-small', 'ℹ'), m('b', range(s.start_at, s.effective_end_at)), m('span.light-badge', s.display_label)]),
        m('p', (s.student_names ?? []).join(', ')),
        s.kind_name ? m('p.muted-dark', s.kind_name) : null,
      ])
    }
    const cls = labelClass(s.display_label)
    const [icon, colour] = lookOf(cls, active)
    const lessons = Array.isArray(s.lesson_ids) ? s.lesson_ids.length : 0
    const breaks = Array.isArray(s.breaks) ? s.breaks : []
    const notes = section === 'today' && Array.isArray(s.next_lesson_notes) ? s.next_lesson_notes : []
    return m(`li.session${colour ? `.session-${colour}` : ''}`, { 'data-class': cls }, [
      m('.session-head', [m('span.icon-small', icon), m('b', range(s.start_at, s.effective_end_at)), m('span.light-badge', s.display_label)]),
      m('p', (s.student_names ?? []).join(', ')),
      lessons > 1 ? m('p.muted-dark', `${lessons} ders · ${breaks.map(([a, b]) => `${clock(a)}–${clock(b)}`).join(', ')} ara`) : null,
      notes.length ? m('.notes', notes.map((n) => m('p', n))) : null,
    ])
  }

  view(p) {
    if (!p) return m('.light-page', m('p.center-text', 'Yükleniyor…'))
    if (p.error) {
      this.tick(false)
      const text =
        p.error === 'educator_not_found'
          ? 'Yapılandırılmış eğitimci sistemde bulunamadı.'
          : p.error === 'educator_role_invalid'
            ? 'Seçilen kişi eğitimci olarak tanımlanmamış.'
            : p.error
      return m('.light-page', m('.light-card', [m('.icon', '⚠'), m('h2', 'Hata'), m('p', text)]))
    }
    const sessions = Array.isArray(p.sessions) ? p.sessions : []
    const { today, done } = splitSessions(sessions, p.active_session, this.now())
    const name = p.educator_display ?? ''
    return m('.light-page', [
      m('.light-column', [
        m('header.educator', [m('span.avatar.avatar-light', initials(name)), m('div', [m('h1.educator-name', name), m('p.muted-dark', daySummary(sessions))])]),
        this.statusCard(p),
        today.length ? [m('h2.bar-title.bar-blue', 'Bugünün dersleri'), m('ul.sessions', today.map((x) => this.sessionCard(x, 'today')))] : null,
        done.length ? [m('h2.bar-title.bar-grey', 'Tamamlanan Dersler'), m('ul.sessions', done.map((x) => this.sessionCard(x, 'done')))] : null,
      ]),
      this.flashView(),
    ])
  }

  flashView() {
    const b = this.flash.bands && this.flash.bands[0]
    if (!b) return null
    return m(
      '.educator-flash',
      { role: 'alert', style: { background: b.direction === 'entry' ? '#16a34a' : '#ea580c' } },
      [
        m('.flash-caption', b.direction === 'entry' ? 'Giriş' : 'Çıkış'),
        m('.educator-flash-name', b.name),
        b.lines.map((l) =>
          l.emphasis === 'earlyExit' ? m('.flash-early.educator-early', ['⚠ ', l.text]) : m('.flash-info.educator-info', l.text),
        ),
      ],
    )
  }
}
