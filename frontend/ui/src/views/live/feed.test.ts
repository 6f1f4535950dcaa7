import { createPinia, setActivePinia } from 'pinia'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { useActivityQuery } from '../../composables/useActivityQuery'
import { platform } from '../../platform'
import { useActivitiesStore } from '../../stores/activities'
import { LIVE_PREFS_KEY, normalizeLivePrefs, useLivePrefsStore } from '../../stores/livePrefs'
import {
  buildPersonGroups,
  buildPlannedLookup,
  dayEndText,
  detectionDelay,
  effectiveDirection,
  feedTypeFrom,
  formatStay,
  ingestFirst,
  LiveIntake,
  liveMatches,
  liveRule,
  mergeLive,
  minutesBetween,
  pageSizeFrom,
  PendingCount,
  toQueryFilter,
  type Activity,
  type ActivityFilter,
} from './feed'
import { activity, person } from '../../testing/records'

const at = (hhmm: string, day = '2026-03-10') => `${day}T${hhmm}:00+03:00`
const act = (uuid: string, person: string, type: Activity['activity_type'], hhmm: string, extra: Partial<Activity> = {}): Activity =>
  activity({ uuid, individual_uuid: person, activity_type: type, activity_time: at(hhmm), ...extra })

afterEach(() => vi.restoreAllMocks())

describe('the activity query filter', () => {
  it.each([
    ['group and all are sent as absent', { activityType: 'group', individualType: 'all', individualUuid: '  ' }, {}],
    ['entry stays, a role number stays', { activityType: 'entry', individualType: 2 }, { activityType: 'entry', individualType: 2 }],
    [
      'texts, dates and the match flag pass unchanged',
      { search: 'ali', startDate: '2026-03-10T00:00:00', endDate: 'x', isMatchedManually: false, individualUuid: 'p-1' },
      { search: 'ali', startDate: '2026-03-10T00:00:00', endDate: 'x', isMatchedManually: false, individualUuid: 'p-1' },
    ],
  ] as const)('%s', (_, filter, sent) => {
    expect(toQueryFilter(filter as never)).toEqual(sent)
  })

  // The program compares the stored texts with the bounds: every written form of the day's last
  // second is inside, the next day's first reading and a later stamp are not.
  it.each([
    ['2026-03-10T23:59:59+03:00', true],
    ['2026-03-10T23:59:59.5+03:00', true],
    ['2026-03-10T23:59:59.999999999+03:00', true],
    ['2026-03-10T23:59:59', true],
    ['2026-03-11T00:00:00+03:00', false],
    ['2026-03-11T09:00:00+03:00', false],
  ])('the day end bound takes %s: %s', (stored, inside) => {
    expect(stored >= '2026-03-10T00:00:00' && stored <= dayEndText('2026-03-10')).toBe(inside)
  })

  it.each([
    [null, 50],
    ['30', 50],
    ['100', 100],
    ['abc', 50],
  ])('a stored page size %j starts as %d', (stored, size) => expect(pageSizeFrom(stored)).toBe(size))

  it('accepts only the four feed types', () => {
    expect([feedTypeFrom('group'), feedTypeFrom('exit'), feedTypeFrom('both'), feedTypeFrom(null)]).toEqual(['group', 'exit', 'all', 'all'])
  })

  it('drops the answer to an older request that comes after a newer one', async () => {
    const answers: ((v: unknown) => void)[] = []
    vi.spyOn(platform, 'call').mockImplementation(() => new Promise((resolve) => answers.push(resolve)) as never)
    const q = useActivityQuery()
    const first = q.query({ search: 'a' }, 1, 50)
    const second = q.query({ search: 'ab' }, 1, 50)
    expect(q.loading.value).toBe(true)
    answers[1]({ items: [{ uuid: 'new' }], total: 1 })
    answers[0]({ items: [{ uuid: 'old' }], total: 1 })
    expect(await second).toEqual({ items: [{ uuid: 'new' }], total: 1 })
    expect(await first).toBeNull()
    expect(q.loading.value).toBe(false)
  })
})

describe('person groups', () => {
  it('takes first and last reading whatever their type, counts by type, newest person first', () => {
    const groups = buildPersonGroups([
      act('a1', 'A', 'exit', '08:00'),
      act('b1', 'B', 'entry', '09:00'),
      act('a2', 'A', 'entry', '10:30'),
      act('a3', 'A', 'exit', '09:15'),
    ])
    expect(groups.map((g) => g.individual_uuid)).toEqual(['A', 'B'])
    const a = groups[0]
    expect([a.first_entry.uuid, a.last_exit.uuid, a.entry_count, a.exit_count]).toEqual(['a1', 'a2', 1, 2])
    expect(a.activities.map((x) => x.uuid)).toEqual(['a2', 'a3', 'a1'])
    expect(a.last_activity_time).toBe(at('10:30'))
  })
})

// A time that does not read ("+0300", minute 60, a day that is none, trailing text, no offset)
// stored beside real readings: the groups pick as the program does, so the real 09:00 is the first
// entry and the real 12:00 the last exit, whatever order the readings come in, and the stay runs
// between them.
describe('person groups beside a time that does not read', () => {
  const real = [act('in', 'A', 'entry', '09:00'), act('mid', 'A', 'exit', '10:30'), act('out', 'A', 'exit', '12:00')]
  it.each([
    ['an offset without its colon', '2026-03-10T08:00:00+0300'],
    ['minute 60', '2026-03-10T08:60:00+03:00'],
    ['a day that is none', '2026-02-30T08:00:00+03:00'],
    ['text after it', '2026-03-10T12:30:00+03:00 sabah'],
    ['no offset', '2026-03-10T08:00:00'],
  ])('%s', (_, bad) => {
    const odd = act('odd', 'A', 'entry', '00:00', { activity_time: bad })
    for (const items of [[odd, ...real], [...real, odd], [real[2], odd, real[0], real[1]]]) {
      const [g] = buildPersonGroups(items)
      expect([g.first_entry.uuid, g.last_exit.uuid, g.last_activity_time]).toEqual(['in', 'out', at('12:00')])
      expect(formatStay(minutesBetween(g.first_entry.activity_time, g.last_exit.activity_time), 'minute')).toBe('180 dk')
      const firsts = new Map<string, string>()
      for (const a of items) ingestFirst(firsts, a, '2026-03-10T00:00:00')
      expect(effectiveDirection(real[0], firsts)).toBe('entry')
      expect(effectiveDirection(odd, firsts)).toBe('exit')
    }
  })

  it('picks by instant across offsets, equal instants by text then uuid, and a day of only odd times by text', () => {
    const [g] = buildPersonGroups([
      act('z', 'A', 'entry', '09:00'),
      act('b', 'A', 'exit', '00:00', { activity_time: '2026-03-10T06:00:00Z' }),
      act('a', 'A', 'exit', '00:00', { activity_time: '2026-03-10T06:00:00Z' }),
      act('late', 'A', 'exit', '00:00', { activity_time: '2026-03-10T10:00:00+01:00' }),
    ])
    // 06:00Z is 09:00 here: the lower text of that instant, and of its two readings the lower uuid.
    expect([g.first_entry.uuid, g.last_exit.uuid]).toEqual(['a', 'late'])
    const [odd] = buildPersonGroups([
      act('o2', 'B', 'exit', '00:00', { activity_time: '2026-03-10T11:00:00+0300' }),
      act('o1', 'B', 'entry', '00:00', { activity_time: '2026-03-10T10:00:00+0300' }),
    ])
    expect([odd.first_entry.uuid, odd.last_exit.uuid]).toEqual(['o1', 'o2'])
  })

  it('orders people by their last reading that reads', () => {
    const groups = buildPersonGroups([
      act('a1', 'A', 'entry', '09:00'),
      act('a2', 'A', 'exit', '00:00', { activity_time: '2026-03-10T23:00:00+0300' }),
      act('b1', 'B', 'entry', '10:00'),
    ])
    expect(groups.map((g) => g.individual_uuid)).toEqual(['B', 'A'])
  })
})

describe('the stay of a person', () => {
  it.each([
    [45, 'lesson', '1 ders 5 dk'],
    [90, 'lesson', '2 ders'],
    [30, 'lesson', '30 dk'],
    [40, 'lesson', '1 ders'],
    [39, 'lesson', '39 dk'],
    [45, 'minute', '45 dk'],
    [0, 'lesson', null],
    [-5, 'minute', null],
    [null, 'lesson', null],
  ] as const)('%j minutes in %s form read %j', (m, mode, shown) => expect(formatStay(m, mode)).toBe(shown))

  it('has none for a single reading, and none for a time that does not parse', () => {
    const [g] = buildPersonGroups([act('a', 'A', 'entry', '08:00')])
    expect(formatStay(minutesBetween(g.first_entry.activity_time, g.last_exit.activity_time), 'lesson')).toBeNull()
    expect(minutesBetween('bozuk', at('08:00'))).toBeNull()
  })

  it.each([
    [{ local_inserted_at: '2026-03-10T08:00:12.4+03:00' }, false, '+12s'],
    [{ local_inserted_at: '2026-03-10T07:59:50+03:00' }, false, '+0s'],
    [{ local_inserted_at: '2026-03-10T08:01:00+03:00' }, false, null],
    [{ local_inserted_at: '2026-03-10T08:01:00+03:00' }, true, '+60s'],
    [{ local_inserted_at: null }, true, null],
  ])('detection delay %j (no limit %s) reads %j', (extra, noLimit, shown) => {
    expect(detectionDelay(act('a', 'A', 'entry', '08:00', extra), noLimit)).toBe(shown)
  })
})

describe('planned times and first readings', () => {
  it('takes each person earliest start and latest ends over their lessons, skipping empty uuids', () => {
    const lookup = buildPlannedLookup([
      { start_at: at('10:00'), end_at: at('10:40'), effective_end_at: at('10:50'), educator: { zuv_uuid: 'E' }, students: [{ zuv_uuid: 'S' }, { zuv_uuid: '' }] },
      { start_at: at('09:00'), end_at: at('09:40'), effective_end_at: at('09:40'), educator: { zuv_uuid: 'E' }, students: [] },
    ])
    expect(lookup.get('E')).toEqual({ firstEntry: at('09:00'), lastExit: at('10:40'), effectiveLastExit: at('10:50') })
    expect(lookup.get('S')?.firstEntry).toBe(at('10:00'))
    expect([...lookup.keys()].sort()).toEqual(['E', 'S'])
  })

  it('counts a second reading of the day as an exit, whatever the camera said', () => {
    const firsts = new Map<string, string>()
    const day = '2026-03-10T00:00:00'
    ingestFirst(firsts, act('y', 'A', 'entry', '07:00', { activity_time: '2026-03-09T23:00:00+03:00' }), day)
    ingestFirst(firsts, act('b', 'A', 'entry', '09:00'), day)
    ingestFirst(firsts, act('a', 'A', 'exit', '08:00'), day)
    expect(firsts.get('A')).toBe(at('08:00'))
    expect(effectiveDirection(act('a', 'A', 'exit', '08:00'), firsts)).toBe('entry')
    expect(effectiveDirection(act('b', 'A', 'entry', '09:00'), firsts)).toBe('exit')
    expect(effectiveDirection(act('c', 'Z', 'exit', '09:00'), firsts)).toBe('entry')
    expect(effectiveDirection(act('b', 'A', 'exit', '09:00'), null)).toBe('exit')
  })
})

// The rule of a filter record, for readings whose people the page does not need to know.
const keepBy = (f: ActivityFilter, day: string | null) => {
  const rule = liveRule(f, { day, byDirection: true })
  return (a: Activity) => liveMatches(a, rule, () => undefined)
}

describe('the live merge', () => {
  const rows = [act('r1', 'A', 'entry', '08:00'), act('r2', 'B', 'entry', '07:00')]
  it('prepends only unseen readings, of today and the chosen person, cut to the limit', () => {
    const buffer = [
      act('n2', 'A', 'exit', '09:10'),
      act('n1', 'B', 'exit', '09:00'),
      act('r1', 'A', 'entry', '08:00'),
      act('old', 'A', 'entry', '08:00', { activity_time: '2026-03-09T20:00:00+03:00' }),
    ]
    const all = mergeLive(rows, buffer, { keep: keepBy({}, '2026-03-10'), limit: 3 })
    expect(all.added.map((a) => a.uuid)).toEqual(['n2', 'n1'])
    expect(all.rows.map((a) => a.uuid)).toEqual(['n2', 'n1', 'r1'])
    const one = mergeLive(rows, buffer, { keep: keepBy({ individualUuid: 'A' }, null), limit: 50 })
    expect(one.added.map((a) => a.uuid)).toEqual(['n2', 'old'])
    expect(mergeLive(rows, [rows[0]], { keep: keepBy({}, null), limit: 50 }).rows).toBe(rows)
  })
})

describe('which live readings the filters in force let in', () => {
  const people = new Map([
    ['S', person({ uuid: 'S', full_name: 'AY** KA**', full_name_plain: 'Ayşe Kaya', individual_type: 1 })],
    ['E', person({ uuid: 'E', full_name: 'Mehmet Işık', individual_type: 2 })],
    ['O', person({ uuid: 'O', full_name: 'ZE*** AK', full_name_masked_override: 'Zeynep Çağ', individual_type: 1 })],
  ])
  const who = (uuid: string) => people.get(uuid)
  const readings = [
    act('s-in', 'S', 'entry', '09:00'),
    act('s-out', 'S', 'exit', '09:10'),
    act('e-in', 'E', 'entry', '09:20'),
    act('o-out', 'O', 'exit', '09:30'),
    // A person the page does not know yet: no role, no name.
    act('x-in', 'X', 'entry', '09:40'),
    act('old', 'S', 'entry', '08:00', { activity_time: '2026-03-09T20:00:00+03:00' }),
  ]
  it.each<[string, ActivityFilter, string[]]>([
    ['no filter', { activityType: 'all', individualType: 'all', search: '' }, ['s-in', 's-out', 'e-in', 'o-out', 'x-in', 'old']],
    ['"Giriş"', { activityType: 'entry' }, ['s-in', 'e-in', 'x-in', 'old']],
    ['"Çıkış"', { activityType: 'exit' }, ['s-out', 'o-out']],
    ['grouped: both directions', { activityType: 'group' }, ['s-in', 's-out', 'e-in', 'o-out', 'x-in', 'old']],
    ['"Öğrenci"', { individualType: 1 }, ['s-in', 's-out', 'o-out', 'old']],
    ['"Eğitimci"', { individualType: 2 }, ['e-in']],
    ['a search of the plain name, Turkish letters folded', { search: '  AYSE ' }, ['s-in', 's-out', 'old']],
    ['a search of the Zuv name', { search: 'ışı' }, ['e-in']],
    ['a search of the name set by hand', { search: 'çağ' }, ['o-out']],
    ['a search that is only blanks', { search: '   ' }, ['s-in', 's-out', 'e-in', 'o-out', 'x-in', 'old']],
    ['a search of the masked text', { search: 'ay**' }, ['s-in', 's-out', 'old']],
    ['"Giriş", "Öğrenci" and a search at once', { activityType: 'entry', individualType: 1, search: 'kaya' }, ['s-in', 'old']],
    ['a person', { individualUuid: 'O' }, ['o-out']],
  ])('%s', (_, f, want) => {
    const rule = liveRule(f, { day: null, byDirection: true })
    expect(readings.filter((a) => liveMatches(a, rule, who)).map((a) => a.uuid)).toEqual(want)
  })

  it("keeps out another day's readings, and leaves the direction to first-entry mode", () => {
    const f: ActivityFilter = { activityType: 'exit' }
    const day = liveRule(f, { day: '2026-03-10', byDirection: false })
    expect(readings.filter((a) => liveMatches(a, day, who)).map((a) => a.uuid)).toEqual(['s-in', 's-out', 'e-in', 'o-out', 'x-in'])
    // The banner asks with the direction the table shows: S's second reading counts as the exit.
    const firsts = new Map([['S', at('09:00')]])
    const shown = liveRule(f, { day: '2026-03-10', byDirection: true })
    const first = (a: Activity) => effectiveDirection(a, firsts)
    expect(readings.filter((a) => a.individual_uuid === 'S' && liveMatches(a, shown, who, first)).map((a) => a.uuid)).toEqual(['s-out'])
  })

  it('an exit arriving under "Giriş" stays off page 1 and out of its total', () => {
    const rows = [act('r1', 'S', 'entry', '08:30')]
    const keep = keepBy({ activityType: 'entry' }, null)
    const r = mergeLive(rows, [act('n-out', 'E', 'exit', '09:50'), act('n-in', 'E', 'entry', '09:51')], { keep, limit: 50 })
    expect(r.rows.map((a) => a.uuid)).toEqual(['n-in', 'r1'])
    expect(r.added.map((a) => a.uuid)).toEqual(['n-in'])
  })
})

describe('the day in force and the banner of the later pages', () => {
  beforeEach(() => setActivePinia(createPinia()))
  const DAY = '2026-03-10'
  const people = new Map([['S', person({ uuid: 'S', full_name: 'Ayşe Kaya', individual_type: 1 })]])
  const who = (uuid: string) => people.get(uuid)
  const at = (uuid: string, time: string, extra: Partial<Activity> = {}) =>
    activity({ uuid, individual_uuid: 'S', activity_time: time, ...extra })
  // 600 readings of the morning in one event, oldest first, every other one an exit.
  const many = Array.from({ length: 600 }, (_, i) =>
    at(`m${i}`, `${DAY}T08:${String(Math.floor(i / 60)).padStart(2, '0')}:${String(i % 60).padStart(2, '0')}+03:00`, {
      activity_type: i % 2 ? 'exit' : 'entry',
    }),
  )
  const lateMatch = at('y', '2026-03-09T23:50:00+03:00', { is_matched_manually: true })
  const pastMidnightUtc = at('u', '2026-03-09T21:10:00Z')
  const nextDayUtc = at('n', `${DAY}T21:10:00Z`)
  const early = at('e', `${DAY}T00:05:00+03:00`)

  it.each<[string, ActivityFilter, Activity[][], Activity[], number]>([
    ['one event of 600 readings under "Tümü"', { activityType: 'all' }, [many], [], 600],
    ['one event of 600 readings under "Giriş"', { activityType: 'entry' }, [many], [], 300],
    ['600 readings under a search of the person', { activityType: 'all', search: 'AYŞE' }, [many], [], 600],
    ['600 readings under a search of somebody else', { activityType: 'all', search: 'mehmet' }, [many], [], 0],
    ["yesterday's 23:50, matched by hand today", { activityType: 'all' }, [[lateMatch]], [], 0],
    ['00:10 of the day written in UTC, and 00:10 of the next day', { activityType: 'all' }, [[pastMidnightUtc, nextDayUtc]], [], 1],
    ['a reading announced twice', { activityType: 'all' }, [[early], [early, lateMatch]], [], 1],
    ['a reading the buffer held when the view opened', { activityType: 'all' }, [[early]], [early], 0],
  ])('%s', (_, filter, events, held, want) => {
    const store = useActivitiesStore()
    store.take(held)
    const count = new PendingCount()
    count.know(store.liveBuffer as Activity[])
    const rule = liveRule(filter, { day: DAY, byDirection: true })
    const stop = store.onArrival((rows) => count.arrive(rows, (a) => liveMatches(a, rule, who), true))
    for (const payload of events) store.take(payload)
    stop()
    expect(count.count).toBe(want)
    // The store's own counter counts every row, the buffer keeps the newest 500.
    expect(store.pendingNewCount).toBe(held.length + events.flat().length)
    expect(store.liveBuffer.length).toBe(Math.min(500, held.length + events.flat().length))
    count.consume()
    expect(count.count).toBe(0)
  })

  it('readings that came on page 1 are not counted when they are announced again on page 2', () => {
    const count = new PendingCount()
    count.arrive([early], () => true, false)
    expect(count.count).toBe(0)
    count.arrive([early, pastMidnightUtc], () => true, true)
    expect(count.count).toBe(1)
  })

  it("page 1 under \"Tümü\" takes in today's readings only, as its next load lists them", () => {
    const rows = [at('r', `${DAY}T08:00:00+03:00`)]
    const r = mergeLive(rows, [lateMatch, early, pastMidnightUtc, nextDayUtc], { keep: keepBy({ activityType: 'all' }, DAY), limit: 50 })
    expect(r.added.map((a) => a.uuid)).toEqual(['e', 'u'])
    expect(r.rows.map((a) => a.uuid)).toEqual(['r', 'e', 'u'])
  })
})

describe('page 1 of the live feed while readings arrive out of order', () => {
  // 36 readings from 08:00 to 12:05, seven minutes apart; r00 is the oldest.
  const day = Array.from({ length: 36 }, (_, i) => {
    const m = 8 * 60 + i * 7
    const hhmm = `${String(Math.floor(m / 60)).padStart(2, '0')}:${String(m % 60).padStart(2, '0')}`
    return act(`r${String(i).padStart(2, '0')}`, `p${i % 5}`, i % 2 ? 'exit' : 'entry', hhmm)
  })
  const oldestFirst = (list: Activity[]) => [...list].sort((x, y) => (x.activity_time! < y.activity_time! ? -1 : 1))
  const newestFirst = (list: Activity[]) => oldestFirst(list).reverse()
  // The program sends each event's readings oldest first; pages come from the newest page on.
  const pagesNewestFirst = (size: number) => {
    const out: Activity[][] = []
    const desc = newestFirst(day)
    for (let i = 0; i < desc.length; i += size) out.push(oldestFirst(desc.slice(i, i + size)))
    return out
  }
  const byParity = (odd: boolean) => day.filter((_, i) => (i % 2 === 1) === odd)

  beforeEach(() => setActivePinia(createPinia()))

  // As the view does it: the store's buffer changes, page 1 takes in what it has not seen.
  function page1(limit: number) {
    const store = useActivitiesStore()
    const intake = new LiveIntake()
    let rows: Activity[] = []
    let total = 0
    const stop = store.onArrival((payload) => {
      const r = mergeLive(rows, intake.fresh(payload), { keep: () => true, limit })
      rows = r.rows
      total += r.added.length
    })
    return {
      arrive(payload: Activity[]) {
        store.take(payload)
      },
      load(answer: Activity[], count: number, during: Activity[][] = []) {
        intake.ask()
        for (const payload of during) store.take(payload)
        rows = answer
        total = count
        const r = mergeLive(rows, intake.answered(), { keep: () => true, limit })
        rows = r.rows
        total += r.added.length
      },
      stop,
      get ids() {
        return rows.map((a) => a.uuid)
      },
      get total() {
        return total
      },
    }
  }

  it.each([
    ['a day in pages of 10, oldest page last', pagesNewestFirst(10)],
    ['a day in pages of 25, oldest page last', pagesNewestFirst(25)],
    // A first sync sends the manually matched readings and the others as two runs in one event.
    ['one event of two runs', [oldestFirst(byParity(true)).concat(oldestFirst(byParity(false)))]],
    ['one reading at a time, in order', oldestFirst(day).map((a) => [a])],
  ])('%s: the newest readings by time, each counted once', (_, events) => {
    const feed = page1(25)
    const seen: Activity[] = []
    for (const payload of events) {
      feed.arrive(payload)
      seen.push(...payload)
      expect(feed.ids).toEqual(newestFirst(seen).slice(0, 25).map((a) => a.uuid))
      expect(feed.total).toBe(seen.length)
    }
  })

  it('one event of 600 readings joins a day-loaded page 1 whole, though the buffer keeps 500', () => {
    const feed = page1(5000)
    const many = Array.from({ length: 600 }, (_, i) => act(`m${i}`, 'p1', 'entry', '09:00', { activity_time: `2026-03-10T09:${String(Math.floor(i / 60)).padStart(2, '0')}:${String(i % 60).padStart(2, '0')}+03:00` }))
    feed.arrive(many)
    expect(feed.ids).toEqual(newestFirst(many).map((a) => a.uuid))
    expect(feed.total).toBe(600)
    // Announced again (a manual match changed), they are not counted twice.
    feed.arrive(many.slice(0, 10))
    expect(feed.total).toBe(600)
  })

  it('readings that come while a load runs join its answer', () => {
    const feed = page1(10)
    const answer = newestFirst(day).slice(0, 3)
    const late = act('late', 'p1', 'exit', '12:30')
    feed.load(answer, 3, [[late]])
    expect(feed.ids).toEqual(['late', ...answer.map((a) => a.uuid)])
    expect(feed.total).toBe(4)
  })

  it('after a load only what comes later is merged and counted', () => {
    const feed = page1(10)
    for (const payload of pagesNewestFirst(10)) feed.arrive(payload)
    // The load's answer (a search, say) holds fewer rows than the buffer: the rest stay out.
    const answer = newestFirst(day).slice(0, 3)
    feed.load(answer, 3)
    const late = act('late', 'p1', 'exit', '12:30')
    feed.arrive([late])
    expect(feed.ids).toEqual(['late', ...answer.map((a) => a.uuid)])
    expect(feed.total).toBe(4)
  })
})

describe('live preferences', () => {
  beforeEach(() => {
    localStorage.clear()
    setActivePinia(createPinia())
  })
  it.each([
    ['defaults for nothing', undefined, {}],
    ['numbers from text, rounded and clamped', { flash_duration_s: '45', sound_volume: 33.6 }, { flash_duration_s: 30, sound_volume: 34 }],
    ['a non-boolean flag and a bad sound take their defaults', { flash_enabled: 'true', sound_entry: 'bell' }, {}],
    ['a style the older flag contradicts', { tts_name_style_entry: 'first', tts_named_entry: true }, { tts_name_style_entry: 'full' }],
    ['a full style the older flag turns off', { tts_name_style_exit: 'full', tts_named_exit: false }, { tts_name_style_exit: 'generic' }],
    ['a missing style after a false flag', { tts_named_entry: false }, { tts_name_style_entry: 'generic' }],
    ['a style the flag agrees with stays', { tts_name_style_entry: 'generic', tts_named_entry: false }, { tts_name_style_entry: 'generic' }],
    ['a direction source', { direction_source: 'first_entry' }, { direction_source: 'first_entry' }],
  ])('%s', (_, raw, changed) => {
    const defaults = normalizeLivePrefs(undefined)
    expect(normalizeLivePrefs(raw)).toEqual({ ...defaults, ...changed })
  })

  it('reads unparsable storage as defaults and saves the whole merged record', () => {
    localStorage.setItem(LIVE_PREFS_KEY, '{broken')
    const store = useLivePrefsStore()
    expect(store.prefs.flash_enabled).toBe(false)
    store.save({ flash_enabled: true, sound_volume: 500 as never })
    expect(JSON.parse(localStorage.getItem(LIVE_PREFS_KEY) ?? '')).toEqual({ ...normalizeLivePrefs({}), flash_enabled: true, sound_volume: 100 })
    expect(store.saving).toBe(false)
  })
})
