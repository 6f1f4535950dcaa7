// Failures a secretary can act on. A text of a library or of the program that is not Turkish
// ("browser: browser launch: the browser has closed") tells the people who use these views
// nothing: it is shown after a Turkish sentence that says what failed and what to do, smaller, for
// whoever helps them. A Turkish text of the program is shown as it is.
import { texts } from '../texts'

// Letters that English texts and codes do not have; every Turkish failure text of the program
// holds at least one ("…bulunamadı", "…başarısız", "Geçersiz…").
const TURKISH_LETTERS = /[çğıöşüÇĞİÖŞÜ]/

let known: Set<string> | null = null
function dictionary(): Set<string> {
  if (known) return known
  const out = new Set<string>()
  const walk = (v: unknown) => {
    if (typeof v === 'string') out.add(v.trim())
    else if (v && typeof v === 'object') for (const x of Object.values(v)) walk(x)
  }
  walk(texts)
  return (known = out)
}

/** Whether a failure text can stand alone: a Turkish text of the program. */
export function speaksTurkish(text: string): boolean {
  const t = text.trim()
  return t !== '' && (TURKISH_LETTERS.test(t) || dictionary().has(t))
}

export interface FailureParts {
  /** The sentence to read first. */
  lead: string
  /** The text as it came, to show smaller after the sentence; none for a Turkish one. */
  detail: string | null
}

/** What a view shows for the failure text `raw` where `lead` says what failed and what to do. */
export function failureParts(raw: string | null | undefined, lead: string): FailureParts {
  const t = (raw ?? '').trim()
  if (speaksTurkish(t)) return { lead: t, detail: null }
  return { lead, detail: t === '' ? null : t }
}

/** The same as one line of text, for a tooltip: the sentence, then the text as it came. */
export function failureLine(raw: string | null | undefined, lead: string): string {
  const p = failureParts(raw, lead)
  return p.detail ? `${p.lead}\n${p.detail}` : p.lead
}

/**
 * Whether a sign-in's failure is its browser window asked for on a copy that has no display (a
 * service): the program's code for it, after any step's context ("browser: …") or alone (WEÇOS).
 */
export function needsDesktop(raw: string | null | undefined): boolean {
  return /(^|[\s:])masaustu_oturumu_gerekli(:|\s|$)/.test(raw ?? '')
}

/**
 * Whether running a sign-in step again may end otherwise: not where the copy has no display, nor
 * where BKDS is reached with a stored session only and none is stored (bkdsLoginText), which a
 * retry does not give it. The views offer their "Tekrar Dene" on this alone.
 */
export function retryMayHelp(raw: string | null | undefined): boolean {
  return !needsDesktop(raw) && (raw ?? '').trim() !== texts.failure.bkdsStoredSessionOnly
}

/**
 * What a BKDS step that ended wanting a sign-in ("needs_login") says on this computer. Where a
 * sign-in window was shown (the step reached its "login" phase), the sign-in was not finished and
 * another try opens the window again: `unfinished`. Where none was shown and no session is stored,
 * the program reaches this BKDS with a stored session only (its address is on this computer, as a
 * trial's stand-in is): the same step ends the same way however often it is tried.
 */
export function bkdsLoginText(signInShown: boolean, hasStoredSession: boolean, unfinished: string): string {
  return !signInShown && !hasStoredSession ? texts.failure.bkdsStoredSessionOnly : unfinished
}

/**
 * The lead for a failure of the program's own browser window (MEBBİS, BKDS, WEÇOS), else `other`:
 * that the step needs the desktop session where there is no display; that no browser is
 * installed only when none was found; a browser that was found but did not start or answer says so.
 */
export function browserLead(raw: string | null | undefined, other: string): string {
  const t = raw ?? ''
  if (needsDesktop(t)) return texts.failure.browserDesktop
  if (!/^\s*browser:/i.test(t)) return other
  return /^\s*browser:\s*tarayici_bulunamadi\s*$/.test(t) ? texts.failure.browser : texts.failure.browserStart
}
