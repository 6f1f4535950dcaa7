// @vitest-environment node
import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest'
import { announce, chooseStyle, duration, exitFlashLines, NewEventDetector, spokenName } from './alerts.js'
import { playTone, resetAudio } from './audio.js'

describe('exit flash lines', () => {
  test.each([
    // A 45-minute stay leaving 5 minutes after the plan's end: on time.
    [
      { first_entry_at: '2026-03-05T11:50:00+03:00', exit_at: '2026-03-05T12:35:00+03:00', planned_exit_at: '2026-03-05T12:30:00+03:00' },
      [['Bugün 1 ders 5 dk', 'info'], ['Plan 12:30 · Zamanında', 'info']],
    ],
    // Leaving 50 minutes before the plan's end.
    [
      { first_entry_at: '2026-03-05T09:00:00+03:00', exit_at: '2026-03-05T09:40:00+03:00', planned_exit_at: '2026-03-05T10:30:00+03:00' },
      [['Bugün 1 ders · Bitişe 1 ders 10 dk', 'info'], ['Erken çıkış · Plan 10:30', 'earlyExit']],
    ],
    // Five minutes early is still on time.
    [
      { first_entry_at: null, exit_at: '2026-03-05T10:25:00+03:00', planned_exit_at: '2026-03-05T10:30:00+03:00' },
      [['Bitişe 5 dk', 'info'], ['Plan 10:30 · Zamanında', 'info']],
    ],
    // No plan: a stay of 37 minutes is 3 short of the first lesson.
    [{ first_entry_at: '2026-03-05T09:00:00+03:00', exit_at: '2026-03-05T09:37:00+03:00' }, [['Bugün 37 dk', 'info'], ['Erken çıkış ihtimali · 1. ders dolmasına 3 dk', 'earlyExit']]],
    [{ first_entry_at: '2026-03-05T09:00:00+03:00', exit_at: '2026-03-05T10:22:00+03:00' }, [['Bugün 1 ders 42 dk', 'info'], ['Erken çıkış ihtimali · 2. ders dolmasına 8 dk', 'earlyExit']]],
    [{ first_entry_at: '2026-03-05T09:00:00+03:00', exit_at: '2026-03-05T09:37:00+03:00', has_exempt_plan: true }, [['Bugün 37 dk', 'info']]],
    [{ first_entry_at: '2026-03-05T09:00:00+03:00', exit_at: '2026-03-05T09:45:00+03:00' }, [['Bugün 1 ders 5 dk', 'info']]],
    [{ first_entry_at: 'bozuk', exit_at: '2026-03-05T09:45:00+03:00' }, []],
  ])('%o', (facts, want) => {
    expect(exitFlashLines(facts).map((l) => [l.text, l.emphasis])).toEqual(want)
  })

  test.each([
    [0, '0 dk'],
    [-3, '0 dk'],
    [35, '35 dk'],
    [40, '1 ders'],
    [85, '1 ders 45 dk'],
    [90, '2 ders'],
  ])('duration of %i minutes', (min, text) => expect(duration(min)).toBe(text))
})

describe('new-event detection', () => {
  const ev = (id, time) => ({ id, time })
  test('the baseline alerts nothing; a new event alerts once; one older than the newest known does not', () => {
    const d = new NewEventDetector()
    const first = [ev('a', '2026-03-05T09:00:00+03:00'), ev('b', '2026-03-05T09:05:00+03:00')]
    expect(d.process('K', {}, first)).toEqual([])
    const second = {}
    const alerts = d.process('K', second, [ev('c', '2026-03-05T09:06:00+03:00'), ...first])
    expect(alerts.map((e) => e.id)).toEqual(['c'])
    expect(d.process('K', second, [ev('c', '2026-03-05T09:06:00+03:00')])).toEqual([])
    expect(d.process('K', {}, [ev('old', '2026-03-05T08:00:00+03:00')])).toEqual([])
    expect(d.process('K', {}, [ev('bad', 'bozuk')])).toEqual([])
    expect(d.process('other', {}, [ev('d', '2026-03-05T10:00:00+03:00')])).toEqual([])
  })

  test('a capped seen set forgets the oldest identifiers', () => {
    const d = new NewEventDetector(2)
    d.process('K', {}, [ev('a', 1), ev('b', 2)])
    d.process('K', {}, [ev('c', '2026-03-05T09:06:00+03:00')])
    expect([...d.seen]).toEqual(['b', 'c'])
  })
})

describe('announcements', () => {
  test.each([
    ['full', undefined, 'full'],
    ['first', true, 'full'],
    ['full', false, 'generic'],
    ['generic', undefined, 'generic'],
    ['first', 'yes', 'first'],
    [undefined, false, 'generic'],
    ['loud', undefined, 'full'],
  ])('style %s with flag %s gives %s', (style, flag, want) => expect(chooseStyle(style, flag)).toBe(want))

  test.each([
    ['Ayşe Nur Kaya', 'first', 'Ayşe Nur'],
    ['Kaya', 'first', 'Kaya'],
    ['  Ayşe Kaya ', 'full', 'Ayşe Kaya'],
    ['A•••• K••••', 'full', null],
    ['A*** K***', 'first', null],
    ['Ayşe Kaya', 'generic', null],
    ['', 'full', null],
  ])('spoken name of %s in style %s', (name, style, want) => expect(spokenName(name, style)).toBe(want))

  test('the first three events sound; masked names get the role sentence', () => {
    const play = { playTone: vi.fn(), speak: vi.fn() }
    const events = [
      { direction: 'entry', display_name: 'A•••• K••••', role: 2 },
      { direction: 'exit', display_name: 'Ali Veli', role: 1 },
      { direction: 'entry', display_name: 'Can', role: 1 },
      { direction: 'exit', display_name: 'Dördüncü', role: 1 },
    ]
    announce(events, { sound_entry: 'tts', sound_exit: 'tone2', sound_volume: 50, tts_name_style_entry: 'full' }, play)
    expect(play.speak.mock.calls).toEqual([
      ['Bir eğitimci giriş yaptı', 0.5],
      ['Can giriş yaptı', 0.5],
    ])
    expect(play.playTone.mock.calls).toEqual([['exit', 'tone2', 0.5]])
    announce([{ direction: 'exit', display_name: 'X', role: 9 }], { sound_exit: 'tts', tts_name_style_exit: 'generic', sound_volume: 250 }, play)
    expect(play.speak).toHaveBeenLastCalledWith('Bir kişi çıkış yaptı', 1)
  })
})

describe('tones', () => {
  let started
  beforeEach(() => {
    vi.useFakeTimers()
    resetAudio()
    started = []
    const param = () => ({ setValueAtTime() {}, linearRampToValueAtTime() {}, exponentialRampToValueAtTime() {} })
    globalThis.AudioContext = class {
      state = 'running'
      currentTime = 0
      destination = {}
      createGain() {
        return { gain: param(), connect() {} }
      }
      createOscillator() {
        const osc = { frequency: { value: 0 }, connect() {}, stop() {}, start: () => started.push(osc.frequency.value) }
        return osc
      }
    }
  })
  afterEach(() => {
    vi.useRealTimers()
    delete globalThis.AudioContext
  })

  test('a fourth sequence while three sound is dropped; the count frees after length + 50 ms', () => {
    expect([1, 2, 3, 4].map(() => playTone('entry', 'tone1', 1))).toEqual([true, true, true, false])
    expect(started).toEqual([660, 880, 660, 880, 660, 880])
    // tone1 lasts 90 + 20 + 140 ms.
    vi.advanceTimersByTime(299)
    expect(playTone('exit', 'tone3', 1)).toBe(false)
    vi.advanceTimersByTime(1)
    expect(playTone('exit', 'tone3', 1)).toBe(true)
    expect(started.at(-1)).toBe(349)
  })
})
