// The pieces every list screen is built from, the flash overlay and the audio banner.
import m from 'mithril'
import { audioState, unlockAudio } from './audio.js'

export function initials(name) {
  const words = String(name ?? '')
    .trim()
    .split(/\s+/)
    .filter(Boolean)
  if (!words.length) return '?'
  const first = words[0][0]
  const last = words.length > 1 ? words[words.length - 1][0] : ''
  return (first + last).toLocaleUpperCase('tr-TR')
}

/** A sticky header with the title, an optional count and search, above the body. */
export function pageFrame({ title, count, search }, body) {
  return m('.frame', [
    m('header.frame-head', [
      m('h1.frame-title', title),
      count !== undefined && count !== null ? m('span.count-badge', { 'aria-label': 'Sayı' }, String(count)) : null,
      search
        ? m('input.search[type=search]', {
            placeholder: search.placeholder,
            value: search.value,
            oninput: (e) => search.onInput(e.target.value),
          })
        : null,
    ]),
    m('.frame-body', body),
  ])
}

/** tone: neutral, info, success, warn or danger. */
export function badge(text, tone = 'neutral', { pulse = false, mono = false } = {}) {
  return m(`span.badge.badge-${tone}${pulse ? '.pulse' : ''}${mono ? '.mono' : ''}`, text)
}

/** variant: ghost, flash, danger, warn, clickable (several may be joined by blanks). */
export function rowCard({ key, name, avatar = false, badges = [], details = [], detail = null, variant = '', attrs = {} }) {
  const cls = variant
    .split(/\s+/)
    .filter(Boolean)
    .map((v) => `.row-${v}`)
    .join('')
  return m(`li.row${cls}`, { key, ...attrs }, [
    m('.row-main', [
      avatar ? m('span.avatar', { 'aria-hidden': 'true' }, initials(name)) : null,
      m('span.row-name', name),
      m('span.row-badges', badges),
    ]),
    details.length ? m('.row-details', details) : null,
    detail ? m('.row-detail', detail) : null,
  ])
}

export function list(rows, { grid = false } = {}) {
  return m(`ul.list${grid ? '.list-grid' : ''}`, rows)
}

export function sectionTitle(text) {
  return m('h2.section-title', text)
}

export function emptyState(text) {
  return m('p.empty', text)
}

export function labelled(label, value, { mono = false } = {}) {
  return m('span.labelled', [m('span.labelled-label', label), m(`span.labelled-value${mono ? '.mono' : ''}`, value)])
}

/** The amber bar that asks for the tap browsers need before they play sound. */
export function audioBanner(show, text = 'Sesli uyarı için ekrana dokunun') {
  if (!show || audioState() === 'unlocked') return null
  return m('button.audio-banner[type=button]', { onclick: () => unlockAudio() }, [m('span', { 'aria-hidden': 'true' }, '🔊 '), text])
}

const CAPTION = { 1: '2.5vw', 2: '1.8vw' }
const NAME = { 1: '14vh', 2: '8vh', 3: '5.5vh' }

/**
 * The flash over the whole page, one band per event:
 * {direction, name, caption?, color?, lines?: [{text, emphasis: info, earlyExit or big}], time?};
 * sizes picks the line sizes; a "big" line has the name's size.
 */
export function flashOverlay(bands, sizes = {}) {
  if (!bands || !bands.length) return null
  const n = bands.length
  const pick = (table, fallback) => table[Math.min(n, 3)] ?? fallback
  return m(
    '.flash-layer',
    { role: 'alert' },
    bands.map((b, i) =>
      m(
        '.flash-band',
        {
          key: i,
          'data-direction': b.direction,
          style: { background: b.color || (b.direction === 'entry' ? '#16a34a' : '#ea580c'), height: `${100 / n}%` },
        },
        [
          m('.flash-caption', { style: { fontSize: CAPTION[n] ?? '1.4vw' } }, b.caption || (b.direction === 'entry' ? 'Giriş' : 'Çıkış')),
          m('.flash-name', { style: { fontSize: NAME[n] ?? '4vh' } }, b.name),
          (b.lines ?? []).map((l) =>
            l.emphasis === 'big'
              ? m('.flash-name', { style: { fontSize: NAME[n] ?? '4vh' } }, l.text)
              : l.emphasis === 'earlyExit'
              ? m('.flash-early', { style: { fontSize: `${pick(sizes.early ?? {}, 2)}vh` } }, ['⚠ ', l.text])
              : m('.flash-info', { style: { fontSize: `${pick(sizes.info ?? {}, 1.4)}vh` } }, l.text),
          ),
          b.time ? m('.flash-time.mono', { style: { fontSize: `${pick(sizes.time ?? {}, 1.6)}vh` } }, b.time) : null,
        ],
      ),
    ),
  )
}

/** One flash at a time per renderer: a new one replaces the shown one and restarts its timer. */
export class FlashHolder {
  constructor() {
    this.bands = null
    this.timer = null
  }
  show(bands, ms, isCurrent = () => true) {
    this.clear()
    if (!bands.length || !(ms > 0)) return
    this.bands = bands
    this.timer = setTimeout(() => {
      this.timer = null
      if (!isCurrent()) return
      this.bands = null
      m.redraw()
    }, ms)
  }
  clear() {
    if (this.timer) clearTimeout(this.timer)
    this.timer = null
    this.bands = null
  }
}
