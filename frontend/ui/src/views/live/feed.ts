// The pure side of the live feed and the history list: how a filter becomes a query, how
// readings become person groups, stays, planned times and live merges. No Vue, no program.
import { clockHms, dayDmy, dayYmd, instantOf, utcInstantOf } from '../../../../shared/clock.mjs'
import { dayEnds, pickedOver, readingOf, type Reading } from '../../../../shared/dayReadings.mjs'
import type { IndividualRow } from '../../stores/peopleCache'
import { turkishFold } from '../../utils/turkish'
export type { Activity } from '../../api/records'
import type { Activity } from '../../api/records'

export type FeedType = 'all' | 'entry' | 'exit' | 'group'
export type Direction = 'entry' | 'exit'
export type DurationMode = 'lesson' | 'minute'

/** The filter record the live toolbar and the history panel edit. */
export interface ActivityFilter {
  activityType?: FeedType
  individualType?: 'all' | 1 | 2
  individualUuid?: string
  search?: string
  startDate?: string
  endDate?: string
  isMatchedManually?: boolean
}

export const PAGE_SIZES = [25, 50, 100, 200] as const
export const DEFAULT_PAGE_SIZE = 50
export const DAY_LIMIT = 5000

/**
 * The last moment of a calendar day (YYYY-MM-DD) at the institution's offset, as the activity
 * query's end bound. The query compares stored texts, and as text too every written form of a time
 * on that day ("…T23:59:59+03:00", a fraction of up to nine digits) is at or below it and the next
 * day's first reading above.
 */
export const dayEndText = (day: string) => `${day}T23:59:59.999999999+03:00`

/** The filter as the activity command takes it: camelCase keys, the empty ones left out. */
export function toQueryFilter(f: ActivityFilter): Record<string, unknown> {
  const out: Record<string, unknown> = {}
  if (f.activityType === 'entry' || f.activityType === 'exit') out.activityType = f.activityType
  if (typeof f.individualType === 'number') out.individualType = f.individualType
  if (f.search !== undefined) out.search = f.search
  if (f.startDate !== undefined) out.startDate = f.startDate
  if (f.endDate !== undefined) out.endDate = f.endDate
  if (f.isMatchedManually !== undefined) out.isMatchedManually = f.isMatchedManually
  if (typeof f.individualUuid === 'string' && f.individualUuid.trim() !== '') out.individualUuid = f.individualUuid
  return out
}

/** A stored page size when it is one of the offered sizes, else 50. */
export function pageSizeFrom(stored: string | null): number {
  const n = Number(stored)
  return stored !== null && (PAGE_SIZES as readonly number[]).includes(n) ? n : DEFAULT_PAGE_SIZE
}
export function feedTypeFrom(stored: string | null): FeedType {
  return stored === 'entry' || stored === 'exit' || stored === 'group' ? stored : 'all'
}
export function durationModeFrom(stored: string | null): DurationMode {
  return stored === 'minute' ? 'minute' : 'lesson'
}

export const pageCount = (n: number, size: number) => Math.max(1, Math.ceil(n / size))
export const clampPage = (p: number, count: number) => Math.min(Math.max(1, Math.floor(p) || 1), count)

/** The name of a reading's person as the feed shows it. */
export function personName(person: IndividualRow | undefined, uuid: string): string {
  const plain = typeof person?.full_name_plain === 'string' ? person.full_name_plain.trim() : ''
  if (plain) return plain
  if (typeof person?.full_name === 'string' && person.full_name !== '') return person.full_name
  return uuid.slice(0, 8)
}

export interface PersonGroup {
  individual_uuid: string
  first_entry: Activity
  last_exit: Activity
  entry_count: number
  exit_count: number
  last_activity_time: string
  activities: Activity[]
}

const timeOf = (a: Activity) => a.activity_time ?? ''

/**
 * One group per person, newest last reading first. The first and last readings are picked as the
 * program picks them, so a time that does not read is neither while the person has one that does.
 */
export function buildPersonGroups(items: Activity[]): PersonGroup[] {
  const by = new Map<string, Activity[]>()
  for (const a of items) {
    const id = a.individual_uuid ?? ''
    const list = by.get(id)
    if (list) list.push(a)
    else by.set(id, [a])
  }
  const held: { group: PersonGroup; last: Reading }[] = []
  for (const [id, activities] of by) {
    const ends = dayEnds(activities, timeOf, (a) => a.uuid)!
    let entries = 0
    let exits = 0
    for (const a of activities) {
      if (a.activity_type === 'entry') entries++
      else if (a.activity_type === 'exit') exits++
    }
    activities.sort((x, y) => (timeOf(x) < timeOf(y) ? 1 : timeOf(x) > timeOf(y) ? -1 : 0))
    const group = {
      individual_uuid: id,
      first_entry: ends.first,
      last_exit: ends.last,
      entry_count: entries,
      exit_count: exits,
      last_activity_time: timeOf(ends.last),
      activities,
    }
    held.push({ group, last: ends.lastReading })
  }
  held.sort((x, y) => (pickedOver('last', x.last, y.last) ? -1 : pickedOver('last', y.last, x.last) ? 1 : 0))
  return held.map((h) => h.group)
}

const parse = (t: string | null | undefined) => instantOf(t)

/** Whole minutes from the first to the last time, or null when either does not parse. */
export function minutesBetween(from: string | null | undefined, to: string | null | undefined): number | null {
  const a = parse(from)
  const b = parse(to)
  if (Number.isNaN(a) || Number.isNaN(b)) return null
  return Math.floor((b - a) / 60000)
}

/** A stay of m minutes as the grouped table writes it; null ("—") when there is no stay. */
export function formatStay(m: number | null, mode: DurationMode): string | null {
  if (m === null || m <= 0) return null
  if (mode === 'minute') return `${m} dk`
  const lessons = Math.floor((m + 10) / 50)
  const used = lessons > 0 ? 50 * lessons - 10 : 0
  const rest = Math.max(0, m - used)
  const parts: string[] = []
  if (lessons) parts.push(`${lessons} ders`)
  if (rest) parts.push(`${rest} dk`)
  return parts.length ? parts.join(' ') : null
}

/** Seconds from the reading to its storing, as "+Ns" under 60 s (unbounded with `noLimit`). */
export function detectionDelay(a: Activity, noLimit = false): string | null {
  const at = parse(a.activity_time)
  const stored = utcInstantOf(a.local_inserted_at)
  if (Number.isNaN(at) || Number.isNaN(stored)) return null
  const n = Math.max(0, Math.round((stored - at) / 1000))
  return noLimit || n < 60 ? `+${n}s` : null
}

/** The clock time of a reading on the institution's clock, HH:MM:SS; null when it does not parse. */
export const clockTime = (t: string | null | undefined): string | null => clockHms(t)
/** The institution's calendar date of a reading, DD.MM.YYYY; null when it does not parse. */
export const dateLine = (t: string | null | undefined): string | null => dayDmy(t)
/** The institution's calendar date of a reading, YYYY-MM-DD; null when it does not parse. */
export const readingDay = (t: string | null | undefined): string | null => dayYmd(t)
/** When the program stored the reading (a UTC stamp), HH:MM:SS on the institution's clock. */
export const storedClock = (a: Activity): string | null => clockHms(utcInstantOf(a.local_inserted_at))

export interface PlannedTimes {
  firstEntry: string
  lastExit: string
  effectiveLastExit: string
}

interface LessonPerson {
  zuv_uuid?: string | null
}
export interface LessonComparison {
  start_at: string
  end_at: string
  effective_end_at?: string | null
  educator?: LessonPerson | null
  students?: LessonPerson[] | null
}

/** Each person's earliest planned start and latest planned (and effective) end today. */
export function buildPlannedLookup(lessons: LessonComparison[]): Map<string, PlannedTimes> {
  const out = new Map<string, PlannedTimes>()
  for (const l of lessons ?? []) {
    const people = [l.educator, ...(l.students ?? [])]
    const effective = l.effective_end_at ?? l.end_at
    for (const p of people) {
      const id = p?.zuv_uuid
      if (!id) continue
      const cur = out.get(id)
      if (!cur) {
        out.set(id, { firstEntry: l.start_at, lastExit: l.end_at, effectiveLastExit: effective })
        continue
      }
      if (l.start_at < cur.firstEntry) cur.firstEntry = l.start_at
      if (l.end_at > cur.lastExit) cur.lastExit = l.end_at
      if (effective > cur.effectiveLastExit) cur.effectiveLastExit = effective
    }
  }
  return out
}

/** HH:MM of a planned time text, as the lesson times are written (characters 12 to 16). */
export const plannedClock = (t: string | undefined) => (t && t.length >= 16 ? t.slice(11, 16) : null)

/** Each person's first reading time among the readings. */
export function firstTimes(items: Activity[]): Map<string, string> {
  const out = new Map<string, string>()
  for (const g of buildPersonGroups(items)) out.set(g.individual_uuid, timeOf(g.first_entry))
  return out
}

/**
 * Records a new reading in the first-reading map, picked as the groups pick their first; readings
 * before the day's start are ignored.
 */
export function ingestFirst(map: Map<string, string>, a: Activity, dayStart: string): void {
  const t = timeOf(a)
  const id = a.individual_uuid
  if (!id || t < dayStart) return
  const cur = map.get(id)
  if (cur === undefined || pickedOver('first', readingOf(t), readingOf(cur)))
    map.set(id, t)
}

/** The direction a reading counts as: first of the day is the entry, else the camera's type. */
export function effectiveDirection(a: Activity, firsts: Map<string, string> | null): Direction {
  if (firsts) {
    const first = firsts.get(a.individual_uuid ?? '')
    return first === undefined || first === a.activity_time ? 'entry' : 'exit'
  }
  return a.activity_type === 'exit' ? 'exit' : 'entry'
}

/**
 * What a live reading must be to join the table (or the banner's count): the filters in force, as
 * the program's activity query applies them, so that a reading shows live exactly when the next
 * load would list it.
 */
export interface LiveRule {
  /**
   * The day in force, YYYY-MM-DD: a reading joins only when its time falls on it at UTC+03:00 (the
   * feed lists one day); null: any day.
   */
  day: string | null
  /** The chosen person, or '' for everybody. */
  person: string
  /** The direction asked for, or null for both. */
  direction: Direction | null
  role: 1 | 2 | null
  /** The search text folded the Turkish way and trimmed; '' for none. */
  search: string
}

/**
 * The rule of a filter record. `byDirection` false leaves the direction to the caller (first-entry
 * mode loads both and picks the direction it shows itself).
 */
export function liveRule(f: ActivityFilter, o: { day: string | null; byDirection: boolean }): LiveRule {
  const t = f.activityType
  return {
    day: o.day,
    person: typeof f.individualUuid === 'string' ? f.individualUuid.trim() : '',
    direction: o.byDirection && (t === 'entry' || t === 'exit') ? t : null,
    role: f.individualType === 1 || f.individualType === 2 ? f.individualType : null,
    search: turkishFold((f.search ?? '').trim()),
  }
}

/**
 * Whether a reading passes the rule. Its person's role and names come from `who`; a person the page
 * does not know has neither, as the program's query finds no row for it. `direction` tells the
 * reading's direction (the camera's unless first-entry mode says otherwise).
 */
export function liveMatches(
  a: Activity,
  r: LiveRule,
  who: (uuid: string) => IndividualRow | undefined,
  direction: (a: Activity) => Direction = (x) => effectiveDirection(x, null),
): boolean {
  if (r.day !== null && readingDay(a.activity_time) !== r.day) return false
  if (r.person !== '' && a.individual_uuid !== r.person) return false
  if (r.direction !== null && direction(a) !== r.direction) return false
  if (r.role === null && r.search === '') return true
  const p = who(a.individual_uuid ?? '')
  if (!p) return false
  if (r.role !== null && p.individual_type !== r.role) return false
  if (r.search === '') return true
  return [p.full_name, p.full_name_plain, p.full_name_masked_override].some((n) => turkishFold(n).includes(r.search))
}

export interface MergeOptions {
  /** Which of the arrived readings the table takes in. */
  keep: (a: Activity) => boolean
  limit: number
}

const newestFirst = (x: Activity, y: Activity) => (timeOf(x) < timeOf(y) ? 1 : timeOf(x) > timeOf(y) ? -1 : 0)

/**
 * Newly arrived readings merged into the loaded rows (newest first), cut to the limit; answers the
 * ones taken in. Readings do not arrive in time order (a first sync delivers whole days, page by
 * page), so each goes where its time puts it: one newer than the top row is prepended, an older
 * one sits among the rows or falls below the cut, and never pushes newer rows off the page.
 */
export function mergeLive(rows: Activity[], arrived: Activity[], o: MergeOptions): { rows: Activity[]; added: Activity[] } {
  const held = new Set(rows.map((r) => r.uuid))
  const added: Activity[] = []
  for (const a of arrived) {
    if (held.has(a.uuid) || !o.keep(a)) continue
    held.add(a.uuid)
    added.push(a)
  }
  if (added.length === 0) return { rows, added }
  const incoming = [...added].sort(newestFirst)
  const out: Activity[] = []
  let i = 0
  let j = 0
  while (out.length < o.limit && (i < incoming.length || j < rows.length)) {
    if (j >= rows.length || (i < incoming.length && timeOf(incoming[i]) >= timeOf(rows[j]))) out.push(incoming[i++])
    else out.push(rows[j++])
  }
  return { rows: out, added }
}

/**
 * Which of the events' readings page 1 has still to take in: each reading once, however often it
 * is announced and however many the live buffer keeps; and those that came while a load was asked
 * for, which its answer may lack.
 */
export class LiveIntake {
  private known = new Set<string>()
  private asking = 0
  private sinceAsk: Activity[] = []

  /** Readings the page has had before it looked (the buffer when the view opens). */
  know(rows: readonly Activity[]): void {
    for (const a of rows) this.known.add(a.uuid)
  }

  /** One event's readings not seen before; from now on they count as seen. */
  fresh(rows: readonly Activity[]): Activity[] {
    const out: Activity[] = []
    for (const a of rows) {
      if (this.known.has(a.uuid)) continue
      this.known.add(a.uuid)
      out.push(a)
    }
    if (this.asking > 0) this.sinceAsk = this.sinceAsk.concat(out)
    return out
  }

  /** A load is asked for: what comes from now on may be missing from its answer. */
  ask(): void {
    this.asking++
    this.sinceAsk = []
  }

  /** A load answered (or failed): the readings that came since the latest load was asked for. */
  answered(): Activity[] {
    this.asking = Math.max(0, this.asking - 1)
    const out = this.sinceAsk
    if (this.asking === 0) this.sinceAsk = []
    return out
  }
}

/**
 * The banner's count on the pages after the first: the readings that arrived since page 1 was last
 * shown and that page 1 would list. It counts each event's rows themselves, however many the live
 * buffer keeps, and each reading once, however often it is announced.
 */
export class PendingCount {
  private known = new Set<string>()
  private n = 0

  get count(): number {
    return this.n
  }

  /** Readings the page has already had (the buffer when the view opens): never counted. */
  know(rows: readonly Activity[]): void {
    for (const a of rows) this.known.add(a.uuid)
  }

  /** One event's rows; `keep` tells which ones page 1 would list. */
  arrive(rows: readonly Activity[], keep: (a: Activity) => boolean, counting: boolean): void {
    for (const a of rows) {
      if (this.known.has(a.uuid)) continue
      this.known.add(a.uuid)
      if (counting && keep(a)) this.n++
    }
  }

  /** Page 1 has been shown: the count starts again. */
  consume(): void {
    this.n = 0
  }
}
