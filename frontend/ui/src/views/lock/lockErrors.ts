import { errorText } from '../../stores/auth'
import { texts } from '../../texts'

/** The lock screen's text for a refused sign-in. */
export function lockErrorMessage(e: unknown): string {
  const t = errorText(e).toLowerCase()
  if (t.includes('unknown_user')) return texts.lock.unknownUser
  if (t.includes('invalid_credentials')) return texts.lock.invalidCredentials
  if (t.includes('rate_limited')) return texts.lock.rateLimited
  if (t.includes('network_error')) return texts.lock.networkError
  return texts.lock.unexpected
}

/** The message of a command's error, else its text form, in lower case. */
function message(e: unknown): string {
  const m = e && typeof e === 'object' ? (e as { message?: unknown }).message : undefined
  return (typeof m === 'string' ? m : errorText(e)).toLowerCase()
}

/** The recovery page's text for a refused code. */
export function verifyErrorMessage(e: unknown): string {
  return message(e).includes('rate_limited') ? texts.passwordRecovery.rateLimited : texts.passwordRecovery.badCode
}

/** The recovery page's text for a refused reset: an aged grant means starting again. */
export function resetErrorMessage(e: unknown): string {
  return message(e).includes('expired') ? texts.passwordRecovery.expired : texts.passwordRecovery.resetFailed
}

