// @vitest-environment node
import { describe, expect, it } from 'vitest'
import {
  actualShifted,
  autoScrollStep,
  columnsInView,
  dropMinute,
  fitScale,
  formatHhmm,
  gridScale,
  gridSlots,
  hoverSlot,
  slotAt,
  isoWeekday,
  layoutLanes,
  namesLinesIn,
  overlaps,
  parseHhmm,
  presenceBands,
  roomBelow,
  rowHeight,
  slotFraction,
  snapDown,
  snapRound,
  weekdayOpen,
  type PlanComparison,
} from './planGrid'

describe('time functions', () => {
  it.each([
    ['08:05', 485],
    ['8:05', 485],
    ['2026-03-02T19:30:00+03:00'.slice(11), 1170],
    ['', NaN],
    ['x', NaN],
  ])('parses %s', (text, minutes) => expect(parseHhmm(text)).toBe(minutes))

  it('formats two digits each', () => {
    expect([0, 65, 1170].map(formatHhmm)).toEqual(['00:00', '01:05', '19:30'])
  })

  it('starts a row at every step inside the window', () => {
    expect(gridSlots(480, 1200, 60).map(formatHhmm)).toEqual(
      ['08', '09', '10', '11', '12', '13', '14', '15', '16', '17', '18', '19'].map((h) => `${h}:00`),
    )
    expect(gridSlots(480, 500, 15)).toEqual([480, 495])
    expect(gridSlots(480, 490, 15)).toEqual([480])
    expect(gridSlots(480, 480, 15)).toEqual([])
  })

  it.each([
    // t, start, step, round, down
    [487, 480, 15, 480, 480],
    [488, 480, 15, 495, 480],
    [487.5, 480, 15, 495, 480],
    [470, 480, 15, 465, 465],
  ])('snaps %s on a %s grid of %s', (t, start, step, round, down) => {
    expect(snapRound(t, start, step)).toBe(round)
    expect(snapDown(t, start, step)).toBe(down)
  })

  it('clamps fractions and answers 0 for an empty window', () => {
    expect(slotFraction(1170, 480, 1200)).toBeCloseTo(690 / 720)
    expect(slotFraction(400, 480, 1200)).toBe(0)
    expect(slotFraction(1300, 480, 1200)).toBe(1)
    expect(slotFraction(500, 480, 480)).toBe(0)
  })

  it('finds overlaps with a 40-minute lesson, touching ends excluded', () => {
    const w = [{ start: 600, end: 640 }]
    expect([559, 560, 561, 639, 640].map((t) => overlaps(t, w))).toEqual([false, false, true, true, false])
  })

  it('reads ISO weekdays and the weekday mask', () => {
    expect(isoWeekday('2026-03-02')).toBe(1) // a Monday
    expect(isoWeekday('2026-03-08')).toBe(7)
    expect(weekdayOpen(127, 7)).toBe(true)
    expect(weekdayOpen(0b0011111, 6)).toBe(false)
    expect(weekdayOpen(0b0011111, 5)).toBe(true)
  })

  it('has a row height for each grid step', () => {
    expect([5, 10, 15, 20, 30, 60].map(rowHeight)).toEqual([16, 20, 24, 28, 36, 56])
  })
})

describe('the grid scale', () => {
  // window, step and row height; the rows drawn (first, last, count, the last one's height); a card
  // at 12:04; clicks as [row, minutes into it, the slot it opens].
  it.each([
    ['08:00–17:30 on 60 minutes', '08:00', '17:30', 60, 56, ['08:00', '17:00', 10, 28], [['12:00', 4, '12:00'], ['12:00', 50, '12:00'], ['16:00', 45, '16:00'], ['17:00', 10, null]]],
    ['00:00–23:59 on 60 minutes', '00:00', '23:59', 60, 56, ['00:00', '23:00', 24, (59 / 60) * 56], [['12:00', 4, '12:00'], ['20:00', 40, '20:00'], ['23:00', 10, '23:00']]],
    ['08:00–20:00 on 30 minutes', '08:00', '20:00', 30, 36, ['08:00', '19:30', 24, 36], [['12:00', 4, '12:00'], ['19:00', 25, '19:00'], ['19:30', 15, null]]],
  ] as const)('%s', (_, from, to, step, rowPx, [first, last, count, lastPx], clicks) => {
    const g = gridScale(parseHhmm(from), parseHhmm(to), step, rowPx)
    const labels = g.rows.map((r) => formatHhmm(r.minute))
    expect([labels[0], labels.at(-1), labels.length]).toEqual([first, last, count])
    expect(g.rows.at(-1)!.px).toBeCloseTo(lastPx)
    expect(g.rows.slice(0, -1).every((r) => r.px === rowPx)).toBe(true)
    // Each row's line is where the scale puts its minute, and the column ends with the last row.
    let top = 0
    for (const r of g.rows) {
      expect(g.fraction(r.minute) * g.px).toBeCloseTo(top)
      top += r.px
    }
    expect(g.px).toBeCloseTo(top)
    expect(g.fraction(parseHhmm(to)) * g.px).toBeCloseTo(top)

    const rowTop = (label: string) => g.rows.slice(0, labels.indexOf(label)).reduce((s, r) => s + r.px, 0)
    // A 12:04 card starts 4 minutes' worth of its row below the 12:00 line.
    expect(g.fraction(parseHhmm('12:04')) * g.px).toBeCloseTo(rowTop('12:00') + (4 / step) * rowPx)
    for (const [row, into, opens] of clicks) {
      const y = rowTop(row) + (into / step) * rowPx
      const slot = hoverSlot(y / g.px, g, [])
      expect(slot === null ? null : formatHhmm(slot), `${row} + ${into} min`).toBe(opens)
    }
  })

  it('has no rows and no height for an empty window', () => {
    const g = gridScale(600, 600, 60, 56)
    expect([g.rows, g.px, g.fraction(600)]).toEqual([[], 0, 0])
  })
})

describe('lane layout', () => {
  it.each([
    ['single', [[600, 640]], [[0, 1]]],
    [
      'two overlapping, then one starting when both end',
      [
        [600, 640],
        [610, 650],
        [650, 690],
      ],
      [
        [0, 2],
        [1, 2],
        [0, 1],
      ],
    ],
    [
      'a chain shares one cluster; a freed lane is taken again',
      [
        [600, 640],
        [620, 660],
        [645, 685],
      ],
      [
        [0, 2],
        [1, 2],
        [0, 2],
      ],
    ],
    [
      'input order kept, sorted by start',
      [
        [700, 740],
        [600, 640],
        [600, 630],
      ],
      [
        [0, 1],
        [1, 2],
        [0, 2],
      ],
    ],
  ])('%s', (_, windows, expected) => {
    const got = layoutLanes(windows.map(([start, end]) => ({ start, end })))
    expect(got.map((l) => [l.lane, l.laneCount])).toEqual(expected)
  })
})

describe('room below a lesson card', () => {
  it.each([
    ['alone: to the column end', [[20, 0, 1]], [80]],
    [
      'the next card of the column stops the one above, in any input order',
      [
        [50, 0, 1],
        [20, 0, 1],
        [80, 0, 1],
      ],
      [30, 30, 20],
    ],
    [
      'a card beside it (another lane) is no obstacle; one below across both lanes is',
      [
        [20, 0, 2],
        [25, 1, 2],
        [40, 0, 1],
      ],
      [20, 15, 60],
    ],
    [
      'the same start in another lane does not stop it',
      [
        [20, 0, 2],
        [20, 1, 2],
      ],
      [80, 80],
    ],
  ])('%s', (_, cards, expected) => {
    const got = roomBelow(cards.map(([top, lane, laneCount]) => ({ top, lane, laneCount })))
    got.forEach((g, i) => expect(g).toBeCloseTo(expected[i]))
  })

  it.each([
    // A lesson's slot on the hourly grid (37 px) holds the time only; the hour to the next one holds a line of names.
    [37, 16, 0],
    [56, 16, 1],
    [58, 16, 2],
    [200, 16, 10],
    [74, 20, 2],
    [10, 16, 0],
  ])('%d px at a %d px font hold %d lines of names', (room, font, lines) => {
    expect(namesLinesIn(room, font)).toBe(lines)
  })
})

describe('zoom and drag helpers', () => {
  it('fits the columns in the container within 0.3 and 1.5', () => {
    // (4 + 10 + 20) rem * 16 px + 2 columns + 1 = 547 px
    expect(fitScale(547, [1, 2], 16)).toBeCloseTo(1)
    expect(fitScale(100, [1, 2], 16)).toBe(0.3)
    expect(fitScale(5000, [1], 16)).toBe(1.5)
    expect(fitScale(0, [1], 16)).toBe(1)
    expect(fitScale(500, [], 16)).toBe(1)
    expect(fitScale(547 - 34 * 16 + 34 * 10, [1, 2], 0)).toBeLessThan(1) // unreadable font: 16 px
  })

  it('draws cards only for the columns near the visible part of a wide grid', () => {
    // 16 px font: time column 64 px, each one-lane column 161 px with its border.
    const ten = Array(10).fill(1)
    const o = { containerWidth: 400, scrollLeft: 0, scale: 1, fontPx: 16 }
    expect(columnsInView(ten, o)).toEqual([0, 2]) // up to 500 px: columns starting before it
    expect(columnsInView(ten, { ...o, scrollLeft: 1000 })).toEqual([5, 8]) // 900 to 1500 px
    expect(columnsInView(ten, { ...o, scale: 0.5 })).toEqual([0, 5]) // up to 1000 px unscaled
    expect(columnsInView([1, 1], o)).toBeNull() // everything fits
    expect(columnsInView(ten, { ...o, containerWidth: 0 })).toBeNull() // not measured
  })

  it('scrolls 3 px a frame at the edge zone border and 14 px at the edge', () => {
    expect([32, 40, 16, 0, -5].map(autoScrollStep)).toEqual([3, 3, 8.5, 14, 14])
  })

  it('drops on the nearest slot and refuses a lesson that would pass the window end', () => {
    const p = gridScale(480, 1200, 30, 36)
    expect(dropMinute((1130 - 480) / 720, p)).toEqual({ minute: 1140, valid: true })
    expect(dropMinute((1160 - 480) / 720, p)).toEqual({ minute: 1170, valid: false })
    expect(dropMinute(-0.1, p).valid).toBe(false)
  })

  it('hovers only on free slots that fit whole', () => {
    const p = gridScale(480, 1200, 60, 56)
    const planned = [{ start: 600, end: 640 }]
    expect(hoverSlot((500 - 480) / 720, p, planned)).toBe(480)
    expect(hoverSlot((610 - 480) / 720, p, planned)).toBeNull()
    expect(hoverSlot((1195 - 480) / 720, p, planned)).toBe(1140) // 19:00 still fits before 20:00
    const short = gridScale(480, 1170, 60, 56)
    expect(hoverSlot((1150 - 480) / 690, short, [])).toBeNull() // 19:00 + 40 passes 19:30
  })
})

describe('why a lesson does not fit a row', () => {
  // 08:00–20:00 in rows of 15 minutes; the educator teaches 10:00–10:40.
  const p = gridScale(480, 1200, 15, 24)
  const lesson = { start: 600, end: 640 }
  const at = (minute: number) => (minute - 480) / 720
  it.each([
    ['a free row', 540, { minute: 540, fits: true }],
    ['the last row a lesson fits', 1160, { minute: 1155, fits: true }],
    ['a row whose lesson runs past the day', 1170, { minute: 1170, fits: false, why: 'late' }],
    ['the day’s last row', 1199, { minute: 1185, fits: false, why: 'late' }],
    ['a row whose lesson would run into the next', 575, { minute: 570, fits: false, why: 'busy', lesson }],
    ['a row inside the lesson', 620, { minute: 615, fits: false, why: 'busy', lesson }],
    ['the first row after the lesson', 645, { minute: 645, fits: true }],
    ['above the grid', 470, { minute: 465, fits: false, why: 'outside' }],
  ])('%s', (_, minute, slot) => {
    expect(slotAt(at(minute), p, [lesson])).toEqual(slot)
  })
})

describe('presence bands', () => {
  const w = { windowStart: 480, windowEnd: 1200, latestEnd: 0 }
  it.each([
    ['in and out, past day', { first_entry_at: 'xxxxxxxxxxx09:00', last_exit_at: 'xxxxxxxxxxx12:00' }, false, 900, [[540, 720, 'present']]],
    [
      'in and out, today, now later',
      { first_entry_at: 'xxxxxxxxxxx09:00', last_exit_at: 'xxxxxxxxxxx12:00' },
      true,
      900,
      [
        [540, 720, 'present'],
        [720, 900, 'gone'],
      ],
    ],
    ['entry only, today', { first_entry_at: 'xxxxxxxxxxx09:00', last_exit_at: null }, true, 900, [[540, 900, 'gone']]],
    ['entry only, past day', { first_entry_at: 'xxxxxxxxxxx09:00', last_exit_at: null }, false, 900, []],
    ['now line clamped to the window end', { first_entry_at: 'xxxxxxxxxxx09:00', last_exit_at: null }, true, 1400, [[540, 1200, 'gone']]],
    ['no entry', { first_entry_at: null, last_exit_at: null }, true, 900, []],
  ])('%s', (_, presence, isToday, now, expected) => {
    const bands = presenceBands(presence, { ...w, isToday, nowMinutes: now })
    expect(bands.map((b) => [b.from, b.to, b.kind])).toEqual(expected)
  })

  it('draws the now line at least at the latest lesson end', () => {
    const bands = presenceBands({ first_entry_at: 'xxxxxxxxxxx09:00', last_exit_at: null }, { ...w, latestEnd: 1000, isToday: true, nowMinutes: 500 })
    expect(bands).toEqual([{ from: 540, to: 1000, kind: 'gone' }])
  })
})

describe('actual shift', () => {
  const base = {
    start_at: '2026-03-02T10:00:00+03:00',
    end_at: '2026-03-02T10:40:00+03:00',
    actual_computed_at: '2026-03-02T11:00:00Z',
    actual_start_at: null,
    actual_end_at: null,
  } as PlanComparison
  it.each([
    ['not computed', { actual_computed_at: null, actual_start_at: '2026-03-02T10:05:00+03:00' }, false],
    ['no actual times', { actual_start_at: null, actual_end_at: null }, false],
    ['same to the minute', { actual_start_at: '2026-03-02T10:00:30+03:00', actual_end_at: '2026-03-02T10:40:00+03:00' }, false],
    ['start moved', { actual_start_at: '2026-03-02T10:05:00+03:00', actual_end_at: '2026-03-02T10:40:00+03:00' }, true],
    ['end moved', { actual_start_at: '2026-03-02T10:00:00+03:00', actual_end_at: '2026-03-02T10:35:00+03:00' }, true],
  ])('%s', (_, patch, expected) => {
    expect(actualShifted({ ...base, ...patch } as PlanComparison)).toBe(expected)
  })
})
