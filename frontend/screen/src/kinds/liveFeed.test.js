// @vitest-environment node
import { describe, expect, test, vi } from 'vitest'
import { flashSeconds, LiveFeedRenderer } from './liveFeed.js'

const entry = (uuid, time, extra = {}) => ({ uuid, direction: 'entry', display_name: `K ${uuid}`, role: 1, time, ...extra })

describe('live feed', () => {
  test('the first snapshot is the baseline; a new reading alerts with its flash; an older one is listed silently', () => {
    const sound = { announce: vi.fn() }
    const r = new LiveFeedRenderer(sound)
    const config = { sound_entry: 'tone1', flash_duration_s: 5 }
    const ten = Array.from({ length: 10 }, (_, i) => entry(`e${i}`, `2026-03-05T09:0${i}:00+03:00`))
    expect(r.apply({ recent: ten, config }, 'CODE')).toEqual([])
    const exit = { ...entry('x', '2026-03-05T10:00:00+03:00'), direction: 'exit', first_entry_at: '2026-03-05T09:00:00+03:00' }
    expect(r.apply({ recent: [exit, ...ten], config }, 'CODE').map((e) => e.uuid)).toEqual(['x'])
    expect(sound.announce).toHaveBeenCalledTimes(1)
    expect(r.flash.bands).toEqual([{ direction: 'exit', name: 'K x', lines: [{ text: 'Bugün 1 ders 20 dk', emphasis: 'info' }], time: '10:00:00' }])
    expect(r.apply({ recent: [entry('old', '2026-03-05T08:00:00+03:00'), exit, ...ten], config }, 'CODE')).toEqual([])
    expect(sound.announce).toHaveBeenCalledTimes(1)
  })

  test.each([
    [undefined, 0],
    ['abc', 0],
    [5, 5],
    ['7', 7],
    [-1, 0],
    [99, 30],
  ])('flash seconds of %s', (v, want) => expect(flashSeconds(v)).toBe(want))
})
