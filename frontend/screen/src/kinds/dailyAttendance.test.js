import m from 'mithril'
import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest'
import { DailyAttendanceRenderer, durationText, matches, orderRows, stayMinutes } from './dailyAttendance.js'
import table from '../../../shared/searchFold.cases.json'

const NOW = Date.parse('2026-03-05T10:00:00+03:00')
const at = (minutesAgo) => new Date(NOW - minutesAgo * 60000).toISOString().replace('Z', '+00:00')
const person = (uuid, acts, extra = {}) => ({
  uuid,
  display_name: `Kişi ${uuid}`,
  role: 1,
  first_entry: acts[0]?.time ?? null,
  last_exit: acts.length > 1 ? acts[acts.length - 1].time : null,
  planned_first_entry: null,
  planned_last_exit: null,
  activities: acts,
  ...extra,
})
const act = (minutesAgo, direction) => ({ time: at(minutesAgo), direction })

function draw(r, payload) {
  const root = document.createElement('div')
  m.render(root, r.view(payload))
  return root
}

describe('daily attendance', () => {
  let effects
  let r
  beforeEach(() => {
    vi.useFakeTimers({ now: NOW })
    effects = { announce: vi.fn(), vibrate: vi.fn() }
    r = new DailyAttendanceRenderer(effects)
  })
  afterEach(() => {
    r.stopTicking()
    vi.useRealTimers()
  })

  test('movements of the last two minutes alert once; the first payload and older ones do not', () => {
    const config = { sound_enabled: true, vibration_enabled: true }
    const entry = act(30, 'entry')
    expect(r.apply({ rows: [person('a', [entry])], config }, 'C')).toEqual([])
    const exit = act(1, 'exit')
    const second = { rows: [person('a', [entry, exit]), person('b', [act(3, 'entry')])], config }
    const events = r.apply(second, 'C')
    expect(events.map((e) => [e.display_name, e.direction])).toEqual([['Kişi a', 'exit']])
    expect(effects.announce).toHaveBeenCalledTimes(1)
    expect(effects.vibrate).toHaveBeenCalledTimes(1)
    expect(r.flash.bands[0]).toMatchObject({ direction: 'exit', name: 'Kişi a' })
    // The same exit again, in a new payload: nothing.
    expect(r.apply({ ...second, rows: [...second.rows] }, 'C')).toEqual([])
    // The highlight ends after the flash duration (3 s by default).
    expect(r.highlight.has('a')).toBe(true)
    vi.advanceTimersByTime(3250)
    expect(r.highlight.size).toBe(0)
    expect(r.sweep).toBeNull()
  })

  test.each([
    [95, 'minute', '95 dk'],
    [95, 'lesson', '2 ders 5 dk'],
    [40, 'lesson', '1 ders'],
    [35, undefined, '35 dk'],
  ])('%i minutes in %s mode read %s', (min, mode, text) => expect(durationText(min, mode)).toBe(text))

  test('a stay needs more than a minute between first entry and last exit; otherwise the time since the entry counts', () => {
    const short = person('s', [], { first_entry: at(60), last_exit: new Date(NOW - 60 * 60000 + 40000).toISOString() })
    expect(stayMinutes(short)).toBeNull()
    const long = person('l', [], { first_entry: at(100), last_exit: at(5) })
    expect(stayMinutes(long)).toBe(95)
    const root = draw(r, { rows: [short, long], config: { duration_mode: 'minute' } })
    const text = root.textContent
    expect(text).toContain('İlk Girişten İtibaren: 60 dk')
    expect(text).toContain('Kalış: 95 dk')
    // Only a row with a stay flips, and flipping does not open it.
    const button = [...root.querySelectorAll('button.duration')].find((b) => b.textContent.startsWith('Kalış'))
    button.click()
    expect(r.flipped.has('l')).toBe(true)
    expect(r.opened.has('l')).toBe(false)
    expect(root.querySelectorAll('button.duration')).toHaveLength(1)
  })

  test('arrived rows newest movement first, then the expected ones in payload order', () => {
    const rows = [
      person('w1', []),
      person('old', [act(50, 'entry')]),
      person('w2', [], { planned_first_entry: '2026-03-05T11:00:00+03:00', planned_last_exit: '2026-03-05T11:40:00+03:00' }),
      person('new', [act(50, 'entry'), act(2, 'exit')]),
      person('mid', [act(20, 'entry')]),
    ]
    const { arrived, waiting } = orderRows(rows)
    expect(arrived.map((x) => x.uuid)).toEqual(['new', 'mid', 'old'])
    expect(waiting.map((x) => x.uuid)).toEqual(['w1', 'w2'])
    const text = draw(r, { rows, config: {} }).textContent
    expect(text).toContain('Henüz gelmedi')
    expect(text).toContain('Plan: 11:00 → 11:40')
    expect(text).toContain('Plan yok')
  })

  test('a person’s last movement is picked by instant: a text that does not read is never it', () => {
    const odd = { time: '2026-03-05T23:00:00+0300', direction: 'exit' }
    const rows = [
      // 12:00 and a text that sorts after every real time of the day.
      person('noon', [{ time: '2026-03-05T12:00:00+03:00', direction: 'entry' }, odd]),
      person('one', [{ time: '2026-03-05T13:00:00+03:00', direction: 'entry' }]),
      // 09:30 written at another offset, listed after its 09:45.
      person('utc', [{ time: '2026-03-05T09:45:00+03:00', direction: 'entry' }, { time: '2026-03-05T06:30:00Z', direction: 'exit' }]),
    ]
    expect(orderRows(rows).arrived.map((x) => x.uuid)).toEqual(['one', 'noon', 'utc'])
  })

  test("the search folds as every search box does; the count follows it; no match and no rows have their texts", () => {
    const rows = [
      person('a', [], { display_name: 'İSMAİL ILGAZ DOĞAN' }),
      person('b', [], { display_name: 'Ayşe Işık', has_exempt_plan: true }),
      person('c', [], { display_name: 'IŞIK KAYA' }),
    ]
    const shown = (search) => {
      r.search = search
      const root = draw(r, { rows, config: {} })
      return { count: root.querySelector('.count-badge').textContent, text: root.textContent }
    }
    expect(shown('ılgaz').count).toBe('1')
    expect(shown('ILGAZ').count).toBe('1')
    expect(shown('ismail').count).toBe('1')
    expect(shown('IŞIK').count).toBe('2')
    expect(shown('ışık').count).toBe('2')
    expect(shown('isik').count).toBe('2')
    const none = shown('Zeynep')
    expect(none.count).toBe('0')
    expect(none.text).toContain('Eşleşen kayıt yok')
    const all = shown('')
    expect(all.count).toBe('3')
    expect(all.text).toContain('Kamera takibi olmayan ders planlı')
    expect(all.text).toContain('Kamera takibi yok')
    expect(draw(r, { rows: [], config: {} }).textContent).toContain('Bugün kayıt veya plan yok')
  })

  // The table the program's queries and the web interfaces are tested with: the screen finds the
  // same people by the name it shows.
  test.each(table.searches)('the search %j finds %j', (search, want) => {
    const rows = table.people.map((p) => person(p.uuid, [], { display_name: p.full_name_plain || p.full_name_masked_override || p.full_name }))
    expect(rows.filter((row) => matches(row, search)).map((row) => row.uuid)).toEqual(want)
  })

  test('an opened row lists the day\'s movements', () => {
    const row = person('a', [act(30, 'entry'), act(5, 'exit')])
    r.opened.add('a')
    const text = draw(r, { rows: [row, person('b', [])], config: {} }).textContent
    expect(text).toContain('Bugünkü kayıtlar')
    expect(text).toMatch(/↓ \d\d:\d\d:\d\d giriş/)
    expect(text).toMatch(/↑ \d\d:\d\d:\d\d çıkış/)
    r.opened.add('b')
    expect(draw(r, { rows: [row, person('b', [])], config: {} }).textContent).toContain('Kayıt yok')
  })
})
