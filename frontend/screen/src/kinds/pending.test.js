import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest'
import { GHOST_MS, minutesSpan, PendingRenderer, rowKey, statusBadge } from './pending.js'

const row = (plan, person, direction = 'entry', extra = {}) => ({
  plan_id: plan,
  direction,
  person_uuid: person,
  role: 1,
  slot_start: '09:00',
  expected_person: `Kişi ${plan}`,
  status: 'upcoming',
  minutes_until: 10,
  ...extra,
})
const eligible = (r, evidence) => ({ plan_id: r.plan_id, direction: r.direction, person_uuid: r.person_uuid, evidence_activity_uuid: evidence })
const payload = (rows, eligibleRows, config = {}, today = '2026-03-05') => ({
  today,
  rows,
  ...(eligibleRows ? { eligible_rows: eligibleRows } : {}),
  config: { sound_enabled: true, vibration_enabled: true, ...config },
})

describe('pending rows', () => {
  let effects
  let r
  beforeEach(() => {
    vi.useFakeTimers()
    effects = { announce: vi.fn(), vibrate: vi.fn() }
    r = new PendingRenderer(effects)
  })
  afterEach(() => vi.useRealTimers())

  test('row keys use the person, or the legacy form without one', () => {
    expect(rowKey(row(7, 'u-1', 'exit'))).toBe('7-exit-u-1')
    expect(rowKey(row(7, '', 'entry'))).toBe('7-entry-legacy:[1,"09:00","Kişi 7"]')
    expect(rowKey({ plan_id: 8, direction: 'exit' })).toBe('8-exit-legacy:[null,"",""]')
  })

  test('the first payload alerts nothing; a vanished row alerts only with unseen evidence', () => {
    const a = row(1, 'u-a')
    const b = row(2, 'u-b')
    const c = row(3, 'u-c')
    expect(r.apply(payload([a, b, c], [eligible(a, null), eligible(b, 'act-old')]), 'CODE', 1)).toEqual([])
    // b vanishes with evidence seen in the baseline; c vanishes without an eligible row (plan deleted).
    expect(r.apply(payload([a], [eligible(a, null), eligible(b, 'act-old')]), 'CODE', 1)).toEqual([])
    expect(effects.announce).not.toHaveBeenCalled()
    // a vanishes with a new activity.
    expect(r.apply(payload([], [eligible(a, 'act-new')]), 'CODE', 1).map(rowKey)).toEqual(['1-entry-u-a'])
    expect(effects.announce).toHaveBeenCalledWith(
      [{ direction: 'entry', display_name: 'Kişi 1', role: 1 }],
      expect.objectContaining({ sound_entry: 'tone1', sound_exit: 'tone1', tts_name_style_entry: 'full' }),
    )
    expect(effects.vibrate).toHaveBeenCalledTimes(1)
    expect(r.flash.bands).toEqual([{ direction: 'entry', name: 'Kişi 1' }])
  })

  test('one activity closing two plans alerts once, for the first plan; without eligible rows every vanished row alerts', () => {
    const a = row(5, 'u-x', 'exit')
    const b = row(4, 'u-x', 'exit')
    r.apply(payload([a, b], []), 'CODE', 1)
    const reps = r.apply(payload([], [eligible(a, 'act-1'), eligible(b, 'act-1')]), 'CODE', 1)
    expect(reps.map(rowKey)).toEqual(['4-exit-u-x'])
    expect(effects.announce.mock.calls[0][0]).toHaveLength(1)

    const s = new PendingRenderer(effects)
    s.apply(payload([row(1, 'p'), row(2, 'q')]), 'CODE', 1)
    expect(s.apply(payload([]), 'CODE', 1).map(rowKey)).toEqual(['1-entry-p', '2-entry-q'])
  })

  test('ghosts stay 8 s, leave at once when the row is live again, and a new key starts afresh', () => {
    const a = row(1, 'u-a')
    const b = row(2, 'u-b')
    r.apply(payload([a, b], []), 'CODE', 1)
    r.apply(payload([b], [eligible(a, 'e1')]), 'CODE', 1)
    expect(r.shownRows()).toEqual({ live: [b], ghosts: [a] })
    vi.advanceTimersByTime(1000)
    r.apply(payload([], [eligible(a, 'e1'), eligible(b, 'e2')]), 'CODE', 1)
    expect(r.shownRows()).toEqual({ live: [], ghosts: [a, b] })
    vi.advanceTimersByTime(GHOST_MS - 1001)
    expect(r.shownRows().ghosts).toEqual([a, b])
    vi.advanceTimersByTime(1)
    expect(r.shownRows().ghosts).toEqual([b])
    r.apply(payload([b], [eligible(b, 'e2')]), 'CODE', 1)
    expect(r.shownRows()).toEqual({ live: [b], ghosts: [] })

    // A reconnect (new epoch) takes the payload as a baseline: what vanished meanwhile is silent.
    const before = effects.announce.mock.calls.length
    expect(r.apply(payload([], [eligible(b, 'e9')]), 'CODE', 2)).toEqual([])
    expect(effects.announce.mock.calls.length).toBe(before)
  })

  test('flash and sound follow the options', () => {
    const a = row(1, 'u-a')
    r.apply(payload([a], [], { flash_enabled: false, sound_enabled: false, vibration_enabled: false }), 'C', 1)
    r.apply(payload([], [eligible(a, 'x')], { flash_enabled: false, sound_enabled: false, vibration_enabled: false }), 'C', 1)
    expect(r.flash.bands).toBeNull()
    expect(effects.announce).not.toHaveBeenCalled()
    expect(effects.vibrate).not.toHaveBeenCalled()
  })
})

test.each([
  [135, '2 saat 15 dk'],
  [-61, '1 saat 1 dk'],
  [120, '2 saat'],
  [45, '45 dk'],
])('span of %i minutes', (min, text) => expect(minutesSpan(min)).toBe(text))

test.each([
  ['upcoming', 'entry', ['Yaklaşıyor', 'neutral']],
  ['upcoming', 'exit', ['Henüz dolmadı', 'neutral']],
  ['grace', 'exit', ['Çıkış Bekleniyor', 'info']],
  ['waiting_partner', 'entry', ['Diğer katılımcı bekleniyor', 'warn']],
  ['overdue', 'entry', ['Geç', 'danger']],
  ['odd', 'entry', ['odd', 'danger']],
])('status %s of an %s', (status, direction, want) => expect(statusBadge({ status, direction })).toEqual(want))
