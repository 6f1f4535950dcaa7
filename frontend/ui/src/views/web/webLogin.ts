import { errorText } from '../../stores/auth'
import { texts } from '../../texts'

/** The browser sign-in's text for a refused sign-in. */
export function webLoginErrorMessage(e: unknown): string {
  const t = errorText(e).toLowerCase()
  if (t.includes('rate_limited')) return texts.webLogin.rateLimited
  if (t.includes('invalid_credentials')) return texts.webLogin.invalidCredentials
  return texts.webLogin.unexpected
}
