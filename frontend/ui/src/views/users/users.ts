import { clockHm, dayDmy, utcInstantOf } from '../../../../shared/clock.mjs'
import type { LocalUserView } from '../../api/records'
import { errorText } from '../../stores/auth'
import { texts } from '../../texts'
import { turkishFold } from '../../utils/turkish'

/** The desktop accounts of a list answer, in its order; phone accounts are managed elsewhere. */
export function desktopUsers(rows: LocalUserView[] | null | undefined): LocalUserView[] {
  return (rows ?? []).filter((r) => r.account_type === 'desktop')
}

/** The rows whose shown or sign-in name contains the search, both folded the Turkish way. */
export function filterUsers(rows: LocalUserView[], search: string): LocalUserView[] {
  const q = turkishFold(search.trim())
  if (q === '') return rows
  return rows.filter((r) => turkishFold(r.display_name).includes(q) || turkishFold(r.username).includes(q))
}

/**
 * The program's UTC creation time ("YYYY-MM-DD HH:MM:SS") on the institution's clock as
 * "DD.MM.YYYY HH:MM", whatever the viewer's zone; a text of another form is shown as it came.
 */
export function formatCreatedAt(text: string | null | undefined): string {
  if (!/^\d{4}-\d{2}-\d{2}[ T]\d{2}:\d{2}/.test(text ?? '')) return text ?? ''
  const at = utcInstantOf(text)
  const day = dayDmy(at)
  return day === null ? (text ?? '') : `${day} ${clockHm(at)}`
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
