// A device left on UTC: the screen must still show the producer's (+03:00) hours.
process.env.TZ = 'UTC'
import m from 'mithril'
import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest'
import { countdownText, daySummary, EducatorSessionRenderer, labelClass, lookOf, splitSessions } from './educatorSession.js'

const NOW = Date.parse('2026-03-05T10:00:00+03:00')
const session = (ids, label, extra = {}) => ({
  lesson_ids: ids,
  student_uuids: ids.map((i) => `s${i}`),
  student_names: ids.map((i) => `Öğrenci ${i}`),
  start_at: '2026-03-05T09:00:00+03:00',
  effective_end_at: '2026-03-05T09:40:00+03:00',
  display_label: label,
  exempt: false,
  breaks: [],
  ...extra,
})
const draw = (r, p) => {
  const root = document.createElement('div')
  m.render(root, r.view(p))
  return root
}

describe('educator session', () => {
  let r
  let effects
  beforeEach(() => {
    vi.useFakeTimers({ now: NOW })
    effects = { announce: vi.fn(), vibrate: vi.fn() }
    r = new EducatorSessionRenderer(effects)
  })
  afterEach(() => {
    r.tick(false)
    vi.useRealTimers()
  })

  test.each([
    ['Tamamlandı', 'completed'],
    ['Tamamlandı · giriş 7 dk gecikmeli', 'completed-late'],
    ['Tamamlandı · çıkış 12 dk erken', 'early-exit'],
    ['Eksik · çıkış kaydı yok', 'incomplete-no-exit'],
    ['Eksik · giriş kaydı yok', 'absent-no-entry'],
    ['Devam ediyor', 'in-progress'],
    ['Devam ediyor · giriş 3 dk gecikmeli', 'in-progress-late'],
    ['Bekleniyor', 'awaiting'],
    ['Bekleniyor · 4 dk gecikme', 'awaiting'],
    ['Katılım sağlanmadı', 'no-show'],
    ['14:00', 'upcoming'],
  ])('%s is %s', (label, cls) => expect(labelClass(label)).toBe(cls))

  test('day summary counts tracked sessions and their distinct students, then the exempt ones', () => {
    const exempt = (i) => session([i], 'x', { exempt: true })
    expect(daySummary([exempt(1), exempt(2), exempt(3)])).toBe('Bugün: 0 seans · 0 öğrenci · 3 takipsiz ders')
    expect(daySummary([session([1, 2], 'a', { student_uuids: ['x', 'y'] }), session([3], 'b', { student_uuids: ['x'] })])).toBe(
      'Bugün: 2 seans · 2 öğrenci',
    )
  })

  test.each([
    ['2026-03-05T10:12:05+03:00', '12 dk 05 sn'],
    ['2026-03-05T10:00:00+03:00', '0 dk 00 sn'],
    ['2026-03-05T09:50:00+03:00', '0 dk 00 sn'],
  ])('countdown to %s', (end, text) => expect(countdownText(end, NOW)).toBe(text))

  test('sections: the running lesson stays in today even when incomplete; done lessons and past exempt ones move down', () => {
    const running = session([1], 'Eksik · çıkış kaydı yok')
    const done = session([2], 'Tamamlandı')
    const upcoming = session([3], '11:00', { start_at: '2026-03-05T11:00:00+03:00', effective_end_at: '2026-03-05T11:40:00+03:00' })
    const exemptPast = session([4], 'x', { exempt: true })
    const { today, done: finished } = splitSessions([running, done, upcoming, exemptPast], { lesson_ids: [1] }, NOW)
    expect(today.map((x) => [x.session.lesson_ids[0], x.active])).toEqual([
      [1, true],
      [3, false],
    ])
    expect(finished.map((x) => x.session.lesson_ids[0])).toEqual([2, 4])
    expect(lookOf('incomplete-no-exit', true)).toEqual(['⚠', 'amber'])
    expect(lookOf('no-show', false)).toEqual(['✗', 'red'])
    expect(lookOf('completed', true)).toEqual(['▶', 'blue'])
  })

  test('clock times are the producer\'s own hours, whatever the device\'s zone; the countdown floors at zero', () => {
    const payload = {
      educator_display: 'Ayşe Nur Kaya',
      status: 'session_active',
      status_message: '',
      active_session: { lesson_ids: [1], student_names: ['Ali', 'Veli'], start_at: '2026-03-05T09:30:00+03:00', effective_end_at: '2026-03-05T09:55:00+03:00', started: true },
      action_message: { lines: ['Çıkışta kartı okutun'] },
      sessions: [session([1], 'Devam ediyor', { start_at: '2026-03-05T09:30:00+03:00', effective_end_at: '2026-03-05T09:55:00+03:00' })],
      recent_activities: [],
      config: {},
    }
    expect(new Date('2026-03-05T09:30:00+03:00').getHours()).toBe(6)
    const text = draw(r, payload).textContent
    expect(text).toContain('09:30 — 09:55')
    expect(text).toContain('Kalan Süre')
    expect(text).toContain('0 dk 00 sn')
    expect(text).toContain('Çıkışta kartı okutun')
    expect(text).toContain('AK')
    expect(text).toContain('Bugünün dersleri')
    expect(r.ticker).not.toBeNull()
    // The tick stops once the card changes.
    draw(r, { ...payload, status: 'day_done', status_message: 'Gün bitti\nİyi akşamlar' })
    expect(r.ticker).toBeNull()
  })

  test('alerts: the page\'s first payload is the baseline, one flash, every announcement as a student, never reset', () => {
    const act = (uuid, time, direction = 'entry') => ({ uuid, direction, display_name: 'A•••• K••••', time })
    const p = (acts) => ({ educator_display: 'X', status: 'day_done', sessions: [], recent_activities: acts, config: { sound_enabled: true } })
    expect(r.apply(p([act('a', '2026-03-05T09:00:00+03:00')]))).toEqual([])
    const alerts = r.apply(p([act('c', '2026-03-05T09:06:00+03:00', 'exit'), act('b', '2026-03-05T09:05:00+03:00'), act('a', '2026-03-05T09:00:00+03:00')]))
    expect(alerts.map((a) => a.uuid)).toEqual(['c', 'b'])
    expect(effects.announce.mock.calls[0][0].map((e) => e.role)).toEqual([1, 1])
    expect(r.flash.bands).toHaveLength(1)
    expect(r.flash.bands[0].direction).toBe('exit')
    expect(r.apply(p([act('a', '2026-03-05T09:00:00+03:00')]))).toEqual([])
  })

  test('error payloads show their card only', () => {
    expect(draw(r, { error: 'educator_not_found', educator_display: '', config: {} }).textContent).toContain('Yapılandırılmış eğitimci sistemde bulunamadı.')
    expect(draw(r, { error: 'educator_role_invalid' }).textContent).toContain('Seçilen kişi eğitimci olarak tanımlanmamış.')
    expect(draw(r, { error: 'başka' }).textContent).toContain('Hata')
    expect(draw(r, null).textContent).toContain('Yükleniyor…')
  })
})
