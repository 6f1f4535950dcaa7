// The transport board: which students the services bring in and take home, by service or by
// hour, with tomorrow's programme and the day's earlier rows behind a fold. No sound, no flash.
import m from 'mithril'
import { PALETTE } from '../../../shared/palette.mjs'
import { badge, emptyState, pageFrame } from '../kit/widgets.js'

const MONTHS = ['Ocak', 'Şubat', 'Mart', 'Nisan', 'Mayıs', 'Haziran', 'Temmuz', 'Ağustos', 'Eylül', 'Ekim', 'Kasım', 'Aralık']

const LISTS = {
  pickup: {
    member: 'pickups',
    next: 'next_pickup_at',
    title: 'Kuruma geliş',
    hint: 'Alınacak öğrenciler ve geliş durumları',
    empty: 'Şu an geliş listesi boş.',
    timeLabel: 'İlk ders',
    noteLabel: 'Alış notu',
    waiting: 'Kuruma gelişi bekleniyor',
  },
  dropoff: {
    member: 'dropoffs',
    next: 'next_dropoff_at',
    title: 'Kurumdan dönüş',
    hint: 'Bırakılacak öğrenciler ve dönüş durumları',
    empty: 'Şu an dönüş listesi boş.',
    timeLabel: 'Son ders bitişi',
    noteLabel: 'Dönüş notu',
    waiting: 'Ders bitişi bekleniyor',
  },
}

const hhmm = (text) => (typeof text === 'string' && text.length >= 16 ? text.slice(11, 16) : '—')
export const studentCount = (n) => `${n} öğrenci`

/** The chip colours of a palette name, or null for a plain grey chip. */
export function chipColors(name) {
  const c = PALETTE[name]
  return c ? { color: c, background: `${c}33`, borderColor: `${c}66` } : null
}

/** "Yarın · 5 Mart" for a real YYYY-MM-DD date (read in UTC), else "Yarın". */
export function tomorrowLabel(text) {
  const match = typeof text === 'string' ? /^(\d{4})-(\d{2})-(\d{2})$/.exec(text) : null
  if (!match) return 'Yarın'
  const [y, mo, d] = [Number(match[1]), Number(match[2]), Number(match[3])]
  const date = new Date(Date.UTC(y, mo - 1, d))
  if (date.getUTCFullYear() !== y || date.getUTCMonth() !== mo - 1 || date.getUTCDate() !== d) return 'Yarın'
  return `Yarın · ${date.getUTCDate()} ${MONTHS[date.getUTCMonth()]}`
}

/** [text, tone, hint] of a row's status in a list. */
export function statusOf(row, list) {
  switch (row.status) {
    case 'waiting':
      return [row.day === 'tomorrow' ? 'Yarınki program' : LISTS[list].waiting, 'neutral', null]
    case 'arrived':
      return [`Kuruma geldi · ${hhmm(row.since)}`, 'success', null]
    case 'missing':
      return ['Giriş kaydı yok', 'danger', 'Ders saati geçti.']
    case 'ready':
      return ['Ders saati bitti', 'warn', null]
    case 'left':
      return [`Kurumdan çıktı · ${hhmm(row.since)}`, 'success', null]
    case 'no_camera':
      return ['Kamera takibi yok', 'info', 'Geliş ve çıkış durumu kameradan doğrulanmıyor.']
    default:
      return [String(row.status ?? ''), 'neutral', null]
  }
}

/** Today's current, today's past and tomorrow's rows of a list, in payload order. */
export function splitRows(rows) {
  const out = { current: [], past: [], tomorrow: [] }
  for (const r of rows) {
    if (r.day === 'tomorrow') out.tomorrow.push(r)
    else if (r.past) out.past.push(r)
    else out.current.push(r)
  }
  return out
}

/** Groups [{title, rows}] in order of first appearance, or null for one plain list. */
export function groupRows(rows, config, serviceCount) {
  const byHour = config.group_by === 'hour'
  if (!byHour && !(serviceCount > 1)) return null
  const groups = new Map()
  for (const r of rows) {
    const key = byHour ? (typeof r.at === 'string' && r.at.length >= 13 ? `${r.at.slice(11, 13)}:00` : '—') : `s:${r.service_id}`
    if (!groups.has(key)) groups.set(key, { title: byHour ? key : r.service_name, rows: [] })
    groups.get(key).rows.push(r)
  }
  return [...groups.values()]
}

export class ServiceTrackingRenderer {
  constructor() {
    this.foldKey = null
    this.open = { pickup: false, dropoff: false }
  }

  /** Forgets the folds when the code, the day or the lists shown change. */
  syncFolds(payload, code) {
    const key = `${code}|${payload.today}|${payload.lists}`
    if (key !== this.foldKey) {
      this.foldKey = key
      this.open = { pickup: false, dropoff: false }
    }
  }

  rowCard(row, list, config, past) {
    const L = LISTS[list]
    const [text, tone, hint] = statusOf(row, list)
    const chip = chipColors(row.service_color)
    const ring = past ? '' : row.status === 'missing' ? '.row-danger' : row.status === 'ready' ? '.row-warn' : ''
    return m(`li.row.service-row${ring}`, { key: `${row.uuid}-${row.at}` }, [
      m('h4.row-name', row.display_name),
      m('.row-details', [
        m('span.chip', { style: chip ?? {} }, row.service_name ?? ''),
        m('span', [`${L.timeLabel}: `, m('b.mono', hhmm(row.at))]),
      ]),
      m('.row-details', [badge(text, tone), hint ? m('span.muted', hint) : null]),
      config.show_notes !== false && row.note ? m('p.row-note', `${L.noteLabel}: ${row.note}`) : null,
    ])
  }

  grouped(rows, list, config, serviceCount, past = false) {
    const groups = groupRows(rows, config, serviceCount)
    const cards = (rs) => m('ul.list', rs.map((r) => this.rowCard(r, list, config, past)))
    if (!groups) return cards(rows)
    return groups.map((g) => m('.service-group', { key: g.title }, [m('h4.section-title', g.title), cards(g.rows)]))
  }

  section(payload, list, serviceCount) {
    const L = LISTS[list]
    const config = payload.config ?? {}
    const rows = Array.isArray(payload[L.member]) ? payload[L.member] : []
    const { current, past, tomorrow } = splitRows(rows)
    const headingId = `service-${list}`
    const foldId = `service-${list}-past`
    const next = payload[L.next]
    return m('section.service-list', { 'aria-labelledby': headingId }, [
      m('h2.service-title', { id: headingId }, `${L.title} · ${studentCount(current.length)}`),
      m('p.muted', L.hint),
      current.length
        ? this.grouped(current, list, config, serviceCount)
        : emptyState(next ? `${L.empty} Yeni öğrenciler en erken ${hhmm(next)} itibarıyla görünebilir.` : L.empty),
      tomorrow.length
        ? [m('h3.section-title', `${tomorrowLabel(payload.tomorrow)} · ${studentCount(tomorrow.length)}`), this.grouped(tomorrow, list, config, serviceCount)]
        : null,
      past.length
        ? [
            m(
              'button.fold[type=button]',
              {
                'aria-expanded': String(this.open[list]),
                'aria-controls': foldId,
                onclick: () => (this.open[list] = !this.open[list]),
              },
              `${this.open[list] ? '▾' : '▸'} Bugünün önceki kayıtları · ${studentCount(past.length)}`,
            ),
            this.open[list] ? m('.past', { id: foldId, style: { opacity: 0.8 } }, this.grouped(past, list, config, serviceCount, true)) : null,
          ]
        : null,
    ])
  }

  view(payload, code) {
    if (!payload) return pageFrame({ title: 'Servis Programı' }, m('p.status', { role: 'status' }, 'Servis listesi yükleniyor…'))
    this.syncFolds(payload, code)
    const serviceCount = Array.isArray(payload.services) ? payload.services.length : 0
    const lists = payload.lists
    return pageFrame({ title: 'Servis Programı' }, [
      m('p.muted', 'Saatler ders saatleridir. Geliş ve çıkış bilgisi kurum kayıtlarına göre gösterilir.'),
      ['pickup', 'dropoff'].filter((l) => lists === 'both' || lists === l).map((l) => this.section(payload, l, serviceCount)),
    ])
  }
}
