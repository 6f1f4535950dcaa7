import m from 'mithril'
import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest'
import { advanceState, flashColor, PlanControlRenderer, SECOND_TONE_MS, sectionRows, SPEECH_AFTER_MS } from './planControl.js'

const T0 = Date.parse('2026-03-05T10:00:00+03:00')
const iso = (min) => new Date(T0 + min * 60000).toISOString().replace('Z', '+00:00')
const row = (uuid, state, startMin, endMin, extra = {}) => ({
  person_uuid: uuid,
  display_name: `Kişi ${uuid}`,
  state,
  planned_start_at: iso(startMin),
  planned_end_at: iso(endMin),
  ...extra,
})
const draw = (r, p) => {
  const root = document.createElement('div')
  m.render(root, r.view(p))
  return root
}

describe('plan control', () => {
  test.each([
    ['upcoming', 5, 45, 4, 'upcoming'],
    ['upcoming', 5, 45, 6, 'late'],
    ['upcoming', 5, 45, 46, 'no_show'],
    ['late', -5, 35, 36, 'no_show'],
    ['in_progress', -30, 10, 11, 'awaiting_exit'],
    ['early_exit', -30, 10, 11, 'done_early'],
    ['done_ok', -60, -20, 30, 'done_ok'],
    // Times before the snapshot are the producer's to judge.
    ['upcoming', -5, 45, 1, 'upcoming'],
  ])('%s (start %i, end %i) after %i minutes is %s', (state, s, e, after, want) => {
    expect(advanceState(row('x', state, s, e), T0, T0 + after * 60000)).toBe(want)
  })

  test('sections: the expected window, in-progress order and the newest finish first', () => {
    const payload = {
      server_time: iso(0),
      rows: [
        row('far', 'upcoming', 30, 70),
        row('soon', 'upcoming', 15, 55),
        row('late', 'late', -5, 35),
        row('run', 'in_progress', -20, 20),
        row('wait', 'awaiting_exit', -50, -10),
        row('early', 'early_exit', -20, 25),
        row('ok', 'done_ok', -90, -50, { last_exit_at: iso(-49) }),
        row('gone', 'no_show', -60, -20),
      ],
      no_plan_rows: [{ person_uuid: 'n', display_name: 'Plansız', entry_at: iso(-3) }],
      config: {},
    }
    const s = sectionRows(payload, T0)
    expect(s.expected.map((r) => r.person_uuid)).toEqual(['late', 'soon'])
    expect(s.in_progress.map((r) => r.person_uuid)).toEqual(['early', 'wait', 'run'])
    expect(s.done.map((r) => r.person_uuid)).toEqual(['gone', 'ok'])
    expect(s.no_plan).toHaveLength(1)
    expect(sectionRows({ ...payload, config: { show_no_plan: false, upcoming_window_min: 40 } }, T0).expected).toHaveLength(3)
  })

  test.each([
    ['exit_early', {}, '#dc2626'],
    ['exit_early', { color_early_exit: 'red' }, '#dc2626'],
    ['exit_early', { color_exit_early: '#AA00bb' }, '#AA00bb'],
    ['no_plan', {}, '#64748b'],
  ])('flash colour of %s with %o', (kind, config, want) => expect(flashColor(kind, config)).toBe(want))
})

describe('plan control board', () => {
  let sound
  let r
  beforeEach(() => {
    vi.useFakeTimers({ now: T0 })
    sound = { playTone: vi.fn(), speak: vi.fn(), vibrate: vi.fn() }
    r = new PlanControlRenderer(sound)
  })
  afterEach(() => {
    r.tick(false)
    vi.useRealTimers()
  })

  test('an early exit sounds the exit tone twice 380 ms apart and speaks 900 ms after the first', () => {
    const base = { today: '2026-03-05', server_time: iso(0), rows: [], config: {} }
    r.apply({ ...base, events: [] }, 'C', 1)
    const exit = { activity_uuid: 'a1', kind: 'exit_early', direction: 'exit', display_name: 'Ali Veli', role: 1, time: iso(0), planned_end_at: iso(12), minutes_early: 12 }
    expect(r.apply({ ...base, events: [exit] }, 'C', 1)).toHaveLength(1)
    expect(sound.playTone.mock.calls).toEqual([['exit', 'tone1', 0.7]])
    vi.advanceTimersByTime(SECOND_TONE_MS)
    expect(sound.playTone).toHaveBeenCalledTimes(2)
    expect(sound.speak).not.toHaveBeenCalled()
    vi.advanceTimersByTime(SPEECH_AFTER_MS - SECOND_TONE_MS)
    expect(sound.speak).toHaveBeenCalledWith('Ali Veli erken çıkış yaptı, bitişe 12 dakika kaldı', 0.7)
    expect(r.flash.bands[0]).toMatchObject({ caption: '⚠ Erken Çıkış', color: '#dc2626', name: 'Ali Veli' })
    expect(r.flash.bands[0].lines.map((l) => l.text)).toEqual(['Bitişe 12 dk', `Plan ${iso(12).slice(11, 16)}`])
    // A reconnect (new epoch) takes the events as a new baseline.
    expect(r.apply({ ...base, events: [exit, { ...exit, activity_uuid: 'a2' }] }, 'C', 2)).toEqual([])
  })

  test('normal events sound only with sound on; tts speaks the phrase', () => {
    const base = { today: '2026-03-05', server_time: iso(0), rows: [], events: [] }
    r.apply({ ...base, config: {} }, 'C', 1)
    const entry = { activity_uuid: 'e1', kind: 'entry', direction: 'entry', display_name: 'Ayşe', role: 1, time: iso(0) }
    r.apply({ ...base, events: [entry], config: {} }, 'C', 1)
    expect(sound.playTone).not.toHaveBeenCalled()
    r.apply({ ...base, events: [entry, { ...entry, activity_uuid: 'e2', time: iso(1) }], config: { sound_enabled: true, sound_tone: 'tts' } }, 'C', 1)
    expect(sound.speak).toHaveBeenCalledWith('Ayşe giriş yaptı', 0.7)
  })

  test('the catalogue\'s texts: a "seans" countdown, a replaced heading, sections in the configured order', () => {
    const payload = {
      today: '2026-03-05',
      server_time: iso(0),
      rows: [row('run', 'in_progress', -28, 0, { planned_end_at: new Date(T0 + 725000).toISOString().replace('Z', '+00:00') }), row('ok', 'done_ok', -90, -50), row('late', 'late', -5, 35)],
      no_plan_rows: [],
      events: [],
      config: { terminology: { lesson: 'seans' }, texts: { heading: 'Kapı Kontrolü' }, sections: ['done', 'expected', 'done'] },
    }
    r.apply(payload, 'C', 1)
    const root = draw(r, payload)
    expect(root.querySelector('h1').textContent).toBe('Kapı Kontrolü')
    const titles = [...root.querySelectorAll('h2')].map((h) => h.textContent)
    expect(titles).toHaveLength(2)
    expect(titles[0]).toContain('(1)')
    expect(root.textContent).not.toContain('Kişi run')
    const all = draw(r, { ...payload, config: { ...payload.config, sections: undefined } }).textContent
    expect(all).toContain('Seans bitişine 12 dk 05 sn')
    expect(r.ticker).not.toBeNull()
  })
})
