// The pending screen: the entries and exits the day's plans still expect. When an expected
// movement happens its row leaves the producer's list; the screen alerts for it and keeps it
// struck through for a few seconds.
import m from 'mithril'
import { alertConfig, announce, singleToneOptions } from '../kit/alerts.js'
import { vibrate } from '../kit/audio.js'
import { audioBanner, badge, emptyState, flashOverlay, FlashHolder, list, pageFrame, rowCard } from '../kit/widgets.js'

export const GHOST_MS = 8000
const EARLY_EXIT_MS = 10000

function personPart(row) {
  if (row.person_uuid) return row.person_uuid
  return `legacy:${JSON.stringify([row.role ?? null, row.slot_start ?? '', row.expected_person ?? ''])}`
}

export function rowKey(row) {
  return `${row.plan_id}-${row.direction}-${personPart(row)}`
}

function orderKey(row) {
  return row.person_uuid ? row.person_uuid : [row.role ?? '', row.slot_start ?? '', row.expected_person ?? ''].join('\u0000')
}

function byRepresentative(a, b) {
  return (
    (a.plan_id ?? 0) - (b.plan_id ?? 0) ||
    orderKey(a).localeCompare(orderKey(b)) ||
    String(a.direction ?? '').localeCompare(String(b.direction ?? ''))
  )
}

/** The minutes of a timing: "45 dk", "2 saat", "2 saat 15 dk". */
export function minutesSpan(minutes) {
  const n = Math.abs(minutes)
  if (n < 60) return `${n} dk`
  const h = Math.floor(n / 60)
  const rest = n % 60
  return rest ? `${h} saat ${rest} dk` : `${h} saat`
}

const STATUS = {
  upcoming: ['Yaklaşıyor', 'neutral'],
  grace: ['Çıkış Bekleniyor', 'info'],
  waiting_partner: ['Diğer katılımcı bekleniyor', 'warn'],
  overdue: ['Geç', 'danger'],
}

export function statusBadge(row) {
  const [label, tone] = STATUS[row.status] ?? [String(row.status ?? ''), 'danger']
  if (row.status === 'upcoming' && row.direction === 'exit') return ['Henüz dolmadı', tone]
  return [label, tone]
}

export class PendingRenderer {
  constructor(effects = { announce, vibrate }, now = () => Date.now()) {
    this.effects = effects
    this.now = now
    this.resetKey = null
    this.generation = 0
    this.live = []
    this.evidence = new Set()
    this.ghosts = new Map() // key → {row, at}
    this.flash = new FlashHolder()
    this.lastPayload = null
    this.earlyRedraws = new Set()
  }

  /** Answers the representatives that alerted. */
  apply(payload, code, epoch) {
    if (!payload || payload === this.lastPayload) return []
    this.lastPayload = payload
    const rows = Array.isArray(payload.rows) ? payload.rows : []
    const eligible = Array.isArray(payload.eligible_rows) ? payload.eligible_rows : null
    const key = `${code}:${payload.today}:${epoch}:pending`
    if (key !== this.resetKey) {
      this.resetKey = key
      this.generation++
      this.ghosts.clear()
      this.evidence = new Set()
      this.flash.clear()
      this.live = rows
      for (const e of eligible ?? []) if (e.evidence_activity_uuid != null) this.evidence.add(e.evidence_activity_uuid)
      return []
    }
    const liveKeys = new Set(rows.map(rowKey))
    const vanished = this.live.filter((r) => !liveKeys.has(rowKey(r)))
    const eligibleByKey = new Map((eligible ?? []).map((e) => [rowKey(e), e]))
    const alerting = []
    for (const r of vanished) {
      if (!eligible) {
        alerting.push({ row: r, evidence: null })
        continue
      }
      const e = eligibleByKey.get(rowKey(r))
      if (e && e.evidence_activity_uuid != null && !this.evidence.has(e.evidence_activity_uuid)) {
        alerting.push({ row: r, evidence: e.evidence_activity_uuid })
      }
    }
    for (const e of eligible ?? []) if (e.evidence_activity_uuid != null) this.evidence.add(e.evidence_activity_uuid)
    for (const k of liveKeys) this.ghosts.delete(k)

    const groups = new Map()
    let single = 0
    for (const a of alerting) {
      const g = a.evidence ?? `\u0000row${single++}`
      if (!groups.has(g)) groups.set(g, [])
      groups.get(g).push(a.row)
    }
    const reps = [...groups.values()].map((g) => [...g].sort(byRepresentative)[0])
    const generation = this.generation
    for (const rep of reps) {
      const k = rowKey(rep)
      if (this.ghosts.has(k)) continue
      const at = this.now()
      this.ghosts.set(k, { row: rep, at })
      setTimeout(() => {
        const g = this.ghosts.get(k)
        if (this.generation !== generation || !g || g.at !== at) return
        this.ghosts.delete(k)
        m.redraw()
      }, GHOST_MS)
    }
    if (reps.length) {
      const config = alertConfig(payload.config)
      const ms = Number(config.flash_duration_s) * 1000
      if (config.flash_enabled && ms > 0) {
        this.flash.show(
          reps.slice(0, 4).map((r) => ({ direction: r.direction, name: r.expected_person })),
          ms,
          () => this.generation === generation,
        )
      }
      if (config.sound_enabled) {
        this.effects.announce(
          reps.map((r) => ({ direction: r.direction, display_name: r.expected_person, role: r.role })),
          singleToneOptions(config),
        )
      }
      if (config.vibration_enabled) this.effects.vibrate()
    }
    this.live = rows
    return reps
  }

  /** The rows to draw: the live ones, then the ghosts that are not live again. */
  shownRows() {
    const liveKeys = new Set(this.live.map(rowKey))
    const ghosts = [...this.ghosts.entries()].filter(([k]) => !liveKeys.has(k)).map(([, g]) => g.row)
    return { live: this.live, ghosts }
  }

  earlyExitBadge(row) {
    if (!row.early_exit_at) return null
    const at = Date.parse(row.early_exit_at)
    if (Number.isNaN(at)) return null
    const left = at + EARLY_EXIT_MS - this.now()
    if (left <= 0) return null
    const once = `${row.plan_id}|${row.early_exit_at}`
    if (!this.earlyRedraws.has(once)) {
      this.earlyRedraws.add(once)
      setTimeout(() => m.redraw(), left + 50)
    }
    return badge('Erken çıkış', 'danger', { pulse: true })
  }

  rowView(row, ghost) {
    const [label, tone] = statusBadge(row)
    let timing = null
    if (row.status === 'upcoming') timing = `${minutesSpan(row.minutes_until ?? 0)} sonra`
    else if (row.status !== 'grace' && row.status !== 'waiting_partner') timing = `${minutesSpan(row.minutes_until ?? 0)} geç`
    return rowCard({
      key: `${ghost ? 'g' : 'l'}:${rowKey(row)}`,
      name: row.expected_person,
      variant: ghost ? 'ghost' : '',
      badges: [badge(label, tone)],
      details: [
        m('span.mono', row.slot_start ?? ''),
        badge(row.direction === 'entry' ? 'Giriş' : 'Çıkış', row.direction === 'entry' ? 'success' : 'warn'),
        timing ? m('span', timing) : null,
        ghost ? null : this.earlyExitBadge(row),
      ],
    })
  }

  view(payload) {
    const config = alertConfig(payload?.config)
    const { live, ghosts } = this.shownRows()
    const any = live.length > 0 || ghosts.length > 0
    return [
      audioBanner(config.sound_enabled),
      flashOverlay(this.flash.bands),
      pageFrame(
        { title: 'Bekleyen Giriş/Çıkışlar', count: any ? live.length : null },
        any ? list([...live.map((r) => this.rowView(r, false)), ...ghosts.map((r) => this.rowView(r, true))]) : emptyState('Bekleyen yok'),
      ),
    ]
  }
}
