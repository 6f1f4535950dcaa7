// The live feed: the latest entries and exits at the doors, with a flash and an announcement for
// each new one.
import m from 'mithril'
import { announce, exitFlashLines, NewEventDetector } from '../kit/alerts.js'
import { audioBanner, badge, emptyState, flashOverlay, FlashHolder, list, pageFrame, rowCard } from '../kit/widgets.js'

export function flashSeconds(value) {
  const n = typeof value === 'number' ? value : typeof value === 'string' && value.trim() !== '' ? Number(value) : NaN
  return Number.isFinite(n) ? Math.max(0, Math.min(30, n)) : 0
}

const SIZES = {
  info: { 1: 2.4, 2: 1.8, 3: 1.4 },
  early: { 1: 3.4, 2: 2.6, 3: 2 },
  time: { 1: 3, 2: 2, 3: 1.6 },
}

export class LiveFeedRenderer {
  constructor(sound = { announce }) {
    this.sound = sound
    this.detector = new NewEventDetector(500)
    this.flash = new FlashHolder()
  }

  /** Answers the events that alerted. */
  apply(payload, code) {
    const recent = Array.isArray(payload?.recent) ? payload.recent : []
    const events = recent.map((r) => ({ ...r, id: r.uuid }))
    const alerts = this.detector.process(`${code}:live`, payload, events)
    if (!alerts.length) return alerts
    const config = payload.config ?? {}
    this.sound.announce(alerts, config)
    const seconds = flashSeconds(config.flash_duration_s)
    if (seconds > 0) {
      this.flash.show(
        alerts.map((e) => ({
          direction: e.direction,
          name: e.display_name,
          lines:
            e.direction === 'entry'
              ? []
              : exitFlashLines({
                  first_entry_at: e.first_entry_at,
                  exit_at: e.time,
                  planned_exit_at: e.planned_exit_at,
                  has_exempt_plan: Boolean(e.has_exempt_plan),
                }),
          time: typeof e.time === 'string' ? e.time.slice(11, 19) : '',
        })),
        seconds * 1000,
      )
    }
    return alerts
  }

  view(payload) {
    const recent = Array.isArray(payload?.recent) ? payload.recent : []
    const config = payload?.config ?? {}
    const sounds = (config.sound_entry ?? 'off') !== 'off' || (config.sound_exit ?? 'off') !== 'off'
    return [
      audioBanner(sounds),
      flashOverlay(this.flash.bands, SIZES),
      pageFrame(
        { title: 'Son Giriş/Çıkışlar' },
        recent.length
          ? list(
              recent.map((r, i) =>
                rowCard({
                  key: r.uuid ?? i,
                  name: r.display_name,
                  badges: [badge(r.direction === 'entry' ? 'Giriş' : 'Çıkış', r.direction === 'entry' ? 'success' : 'warn')],
                  details: [m('span.mono', typeof r.time === 'string' ? r.time.slice(11, 19) : '')],
                }),
              ),
            )
          : emptyState('Henüz kayıt yok'),
      ),
    ]
  }
}
