// The lesson drawer's form rules: the start, back-to-back sessions with their break, and whether
// the form holds changes worth asking about before it closes.
import { fill, texts } from '../texts'
import { DEFAULT_LESSON_KIND_ID, PLAN_GAP_MINUTES } from './plan'
import { formatHhmm, LESSON_MINUTES, parseHhmm } from './planGrid'
import { picksEqual, type StudentServicePick } from './returnPick'

export const DEFAULT_BREAK = PLAN_GAP_MINUTES
export const MIN_BREAK = PLAN_GAP_MINUTES
export const MAX_BREAK = 240
export const MAX_SESSIONS = 3
const DAY_END = 24 * 60

export const startValid = (text: string) => /^\d{2}:\d{2}$/.test(text)

/** A whole number of minutes from 10 to 240. */
export function breakValid(value: unknown): boolean {
  const n = typeof value === 'number' ? value : typeof value === 'string' && value.trim() !== '' ? Number(value) : NaN
  return Number.isInteger(n) && n >= MIN_BREAK && n <= MAX_BREAK
}

export interface Session {
  start: number
  end: number
}

export function sessionList(start: number, count: number, breakMinutes: number): Session[] {
  const out: Session[] = []
  for (let k = 0; k < count; k++) {
    const s = start + k * (LESSON_MINUTES + breakMinutes)
    out.push({ start: s, end: s + LESSON_MINUTES })
  }
  return out
}

export const sessionsFit = (list: Session[]) => list.every((s) => s.end < DAY_END)

/** The line under the sessions: the overflow warning, or where sessions 2 and on fall. */
export function sessionHint(list: Session[]): { overflow: boolean; text: string } | null {
  if (list.length < 2) return null
  if (!sessionsFit(list)) return { overflow: true, text: texts.plan.drawer.overflow }
  const text = list
    .slice(1)
    .map((s, i) => fill(texts.plan.drawer.sessionItem, { n: i + 2, start: formatHhmm(s.start), end: formatHhmm(s.end) }))
    .join(' · ')
  return { overflow: false, text }
}

/** The sessions of a form, or none when the start cannot be read. */
export function formSessions(startText: string, count: number, breakMinutes: unknown): Session[] {
  if (!startValid(startText)) return []
  const start = parseHhmm(startText)
  if (Number.isNaN(start)) return []
  const brk = count > 1 && breakValid(breakMinutes) ? Number(breakMinutes) : DEFAULT_BREAK
  return sessionList(start, count, brk)
}

export interface DrawerFields {
  educator: string
  students: string[]
  start: string
  kindId: number | null
}

export interface PickState {
  picks: Map<string, StudentServicePick>
  pinned: Set<string>
  initial: Map<string, StudentServicePick>
}

/** Whether closing should ask first. */
export function drawerDirty(
  now: DrawerFields & { mode: 'create' | 'edit'; sessionCount: number },
  opened: DrawerFields,
  picks: PickState,
): boolean {
  if (now.educator !== opened.educator) return true
  if (now.students.length !== opened.students.length || now.students.some((u, i) => u !== opened.students[i])) return true
  if (now.start !== opened.start) return true
  if ((now.kindId ?? DEFAULT_LESSON_KIND_ID) !== (opened.kindId ?? DEFAULT_LESSON_KIND_ID)) return true
  if (now.mode === 'create' && now.sessionCount > 1) return true
  return now.students.some((u) => {
    if (!picks.pinned.has(u)) return false
    const pick = picks.picks.get(u)
    return !!pick && !picksEqual(picks.initial.get(u), pick)
  })
}

/** The end beside the start: past midnight it is the next day's clock time. */
export function endLabel(startText: string): { end: string; note: string } {
  const t = texts.plan.drawer
  if (!startValid(startText) || Number.isNaN(parseHhmm(startText))) return { end: '—', note: t.lessonLength }
  const end = parseHhmm(startText) + LESSON_MINUTES
  return end >= DAY_END ? { end: formatHhmm(end - DAY_END), note: t.nextDay } : { end: formatHhmm(end), note: t.lessonLength }
}

/** Why the form cannot be saved, or null when it can (a running save aside). */
export function saveBlocker(form: { educator: string; start: string; count: number; breakMinutes: unknown }): string | null {
  const t = texts.plan.drawer
  if (!form.educator) return t.needEducator
  if (!startValid(form.start) || Number.isNaN(parseHhmm(form.start))) return t.needStart
  if (form.count > 1 && !breakValid(form.breakMinutes)) return t.needBreak
  if (!sessionsFit(formSessions(form.start, form.count, form.breakMinutes))) return t.overflow
  return null
}
