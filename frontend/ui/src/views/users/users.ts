import { errorText } from '../../stores/auth'
import { texts } from '../../texts'
import { turkishFold } from '../../utils/turkish'

/** A row of `local_user_list`, the members this page reads. */
export interface UserRow {
  id: number
  username: string
  display_name: string
  account_type: string
  created_at: string
}

/** The desktop accounts of a list answer, in its order; phone accounts are managed elsewhere. */
export function desktopUsers(rows: UserRow[] | null | undefined): UserRow[] {
  return (rows ?? []).filter((r) => r.account_type === 'desktop')
}

/** The rows whose shown or sign-in name contains the search, both folded the Turkish way. */
export function filterUsers(rows: UserRow[], search: string): UserRow[] {
  const q = turkishFold(search.trim())
  if (q === '') return rows
  return rows.filter((r) => turkishFold(r.display_name).includes(q) || turkishFold(r.username).includes(q))
}

/**
 * The program's UTC creation time ("YYYY-MM-DD HH:MM:SS") in the viewer's own zone (or the zone
 * given) as "DD.MM.YYYY HH:MM"; a text of another form is shown as it came.
 */
export function formatCreatedAt(text: string | null | undefined, timeZone?: string): string {
  const m = /^(\d{4})-(\d{2})-(\d{2})[ T](\d{2}):(\d{2})(?::(\d{2}))?/.exec(text ?? '')
  if (!m) return text ?? ''
  const d = new Date(Date.UTC(+m[1], +m[2] - 1, +m[3], +m[4], +m[5], +(m[6] ?? 0)))
  if (Number.isNaN(d.getTime())) return text ?? ''
  const parts = new Intl.DateTimeFormat('en-GB', {
    timeZone,
    year: 'numeric',
    month: '2-digit',
    day: '2-digit',
    hour: '2-digit',
    minute: '2-digit',
    hourCycle: 'h23',
  }).formatToParts(d)
  const p = (t: Intl.DateTimeFormatPartTypes) => parts.find((x) => x.type === t)?.value ?? ''
  return `${p('day')}.${p('month')}.${p('year')} ${p('hour')}:${p('minute')}`
}

const lower = (e: unknown) => errorText(e).toLowerCase()

export function deleteErrorMessage(e: unknown): string {
  const t = lower(e)
  if (t.includes('last_user_protected')) return texts.users.lastUserProtected
  if (t.includes('cannot_delete_self')) return texts.users.cannotDeleteSelf
  return t
}

export function createErrorMessage(e: unknown): string {
  const t = lower(e)
  if (t.includes('username_taken')) return texts.users.create.taken
  if (t.includes('invalid_username')) return texts.users.create.invalid
  return t
}

export function changeOwnErrorMessage(e: unknown): string {
  const t = lower(e)
  if (t.includes('wrong_old_password')) return texts.users.changeOwnDialog.wrongOld
  return t
}

export function resetErrorMessage(e: unknown): string {
  return lower(e)
}
