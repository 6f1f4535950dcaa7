// The pure side of the live alerts: which readings are fresh, the flash bands and their lines,
// the sentence to speak and the notification to send.
import { clockHm, instantOf } from '../../../../shared/clock.mjs'
import { spokenName } from '../../../../shared/planControlTexts.mjs'
import type { IndividualRow } from '../../stores/peopleCache'
import { fill, texts } from '../../texts'
import type { NameStyle } from '../../stores/livePrefs'
import { minutesBetween, type Activity, type Direction } from './feed'

export const SEEN_CAP = 500

const instant = (t: string | undefined) => {
  const ms = instantOf(t)
  return Number.isNaN(ms) ? -Infinity : ms
}

/**
 * Tells the readings that are new to this view apart from those it has seen: a reading raises an
 * alert once, and only when it is no older than every reading known before it.
 */
export class FreshReadings {
  private seen: string[] = []
  private seenSet = new Set<string>()
  private newest = -Infinity

  constructor(present: Activity[]) {
    this.remember(present)
    for (const a of present) this.newest = Math.max(this.newest, instant(a.activity_time))
  }

  private remember(list: Activity[]) {
    for (const a of list) {
      if (this.seenSet.has(a.uuid)) continue
      this.seenSet.add(a.uuid)
      this.seen.push(a.uuid)
    }
    if (this.seen.length > SEEN_CAP) {
      for (const old of this.seen.splice(0, this.seen.length - SEEN_CAP)) this.seenSet.delete(old)
    }
  }

  /** The buffer's unseen readings (`unseen`) and, among them, those not older than all known (`fresh`). */
  take(buffer: Activity[]): { unseen: Activity[]; fresh: Activity[] } {
    const unseen = buffer.filter((a) => !this.seenSet.has(a.uuid))
    if (!unseen.length) return { unseen, fresh: [] }
    this.remember(unseen)
    const before = this.newest
    // A reading of the same second as the newest is new too (Zuv's times are whole seconds);
    // only older ones are late.
    const fresh = unseen.filter((a) => instant(a.activity_time) >= before && instant(a.activity_time) > -Infinity)
    for (const a of fresh) this.newest = Math.max(this.newest, instant(a.activity_time))
    return { unseen, fresh }
  }

  get size(): number {
    return this.seen.length
  }
  has(uuid: string): boolean {
    return this.seenSet.has(uuid)
  }
}

/** n minutes as lessons of 40 minutes with 10-minute breaks: "1 ders 5 dk", "0 dk" for none. */
export function lessonText(n: number): string {
  const lessons = Math.floor((n + 10) / 50)
  const rest = lessons > 0 ? n - (50 * lessons - 10) : n
  const parts: string[] = []
  if (lessons) parts.push(`${lessons} ders`)
  if (rest) parts.push(`${rest} dk`)
  return parts.length ? parts.join(' ') : '0 dk'
}

export interface FlashLine {
  text: string
  emphasis: 'info' | 'earlyExit'
}

/** What an exit flash says under the name: the stay today and how it stands against the plan. */
export function exitLines(firstTime: string | undefined, exitTime: string | undefined, plannedEnd: string | undefined): FlashLine[] {
  const stay = minutesBetween(firstTime, exitTime)
  const x = texts.exitFlash
  const stayPart = stay !== null && stay > 0 ? `${x.today} ${lessonText(stay)}` : null
  const lines: FlashLine[] = []
  if (plannedEnd) {
    const remaining = minutesBetween(exitTime, plannedEnd)
    const parts = [stayPart, remaining !== null && remaining > 0 ? `${x.toEnd} ${lessonText(remaining)}` : null].filter(Boolean)
    if (parts.length) lines.push({ text: parts.join(' · '), emphasis: 'info' })
    const hhmm = plannedEnd.slice(11, 16)
    if (remaining !== null && remaining > 5) lines.push({ text: `${x.earlyExit} · ${x.plan} ${hhmm}`, emphasis: 'earlyExit' })
    else lines.push({ text: `${x.plan} ${hhmm} · ${x.onTime}`, emphasis: 'info' })
    return lines
  }
  if (stayPart) lines.push({ text: stayPart, emphasis: 'info' })
  if (stay !== null && stay > 0) {
    const r = stay % 50
    if (r >= 30 && r <= 39) {
      const k = Math.floor(stay / 50) + 1
      lines.push({ text: `${x.earlyExitChance} · ${k}. ${x.lesson} ${x.untilFull} ${40 - r} ${x.minutes}`, emphasis: 'earlyExit' })
    }
  }
  return lines
}

export interface FlashEvent {
  uuid: string
  direction: Direction
  display_name: string
  role: 1 | 2 | null
  time: string
  lines?: FlashLine[]
}

export function flashName(person: IndividualRow | undefined, uuid: string): string {
  const plain = typeof person?.full_name_plain === 'string' ? person.full_name_plain.trim() : ''
  return plain || (typeof person?.full_name === 'string' && person.full_name) || uuid.slice(0, 8)
}

/** The sentence spoken for a reading: the name in its style, else a word for the person's role. */
export function alertSentence(a: Activity, person: IndividualRow | undefined, o: { style?: NameStyle; direction?: Direction } = {}): string {
  const direction = o.direction ?? (a.activity_type === 'exit' ? 'exit' : 'entry')
  const verb = direction === 'exit' ? texts.live.saidExit : texts.live.saidEntry
  const name = spokenName(person?.full_name_plain ?? '', o.style ?? 'full')
  if (name) return `${name} ${verb}`
  const t = person?.individual_type
  return `${t === 1 ? texts.live.someStudent : t === 2 ? texts.live.someEducator : texts.live.somePerson} ${verb}`
}

// The institution's clock, as the table and the grid show the same reading.
const hhmm = (t: string) => clockHm(t) ?? t
export const flashClock = hhmm

/** The notification of a burst: one reading by name, several by count with five names at most. */
export function notificationOf(events: FlashEvent[]): { title: string; body: string } | null {
  if (!events.length) return null
  if (events.length === 1) {
    const e = events[0]
    return { title: `${e.direction === 'entry' ? texts.activity.entry : texts.activity.exit}: ${e.display_name}`, body: hhmm(e.time) }
  }
  return {
    title: fill(texts.live.notifyMany, { n: events.length }),
    body: events
      .slice(0, 5)
      .map((e) => `${e.direction === 'entry' ? '→' : '←'} ${e.display_name}`)
      .join('\n'),
  }
}

/** Whether a flash that waited while the page was hidden is still worth showing. */
export const FLASH_STALE_MS = 60000
export const flashStillDue = (startedAt: number, now: number) => now - startedAt <= FLASH_STALE_MS
