import type { TenantCandidate } from '../../api/records'
import { errorText } from '../../stores/auth'
import type { CredsError } from '../../stores/setupWizard'
import { texts } from '../../texts'

/** Where a failed Zuv set-up is shown: the institution picker, the loading step, or the form. */
export type SetupFailure =
  | { kind: 'picker'; candidates: TenantCandidate[] }
  | { kind: 'loading'; code: string }
  | { kind: 'creds'; error: CredsError }

const PICKER_PREFIX = 'tenant_picker_required:'

export function classifySetupError(e: unknown): SetupFailure {
  const text = errorText(e)
  if (text.startsWith(PICKER_PREFIX)) {
    try {
      const list = JSON.parse(text.slice(PICKER_PREFIX.length)) as unknown
      if (Array.isArray(list)) return { kind: 'picker', candidates: list as TenantCandidate[] }
    } catch {
      // unreadable list below
    }
    return { kind: 'creds', error: 'unexpected' }
  }
  const lower = text.toLowerCase()
  if (lower.includes('zuv_rem_name_missing')) return { kind: 'loading', code: 'zuv_rem_name_missing' }
  if (lower.includes('tenant_check_unreachable')) return { kind: 'loading', code: 'tenant_check_unreachable' }
  if (lower.includes('invalid_credentials')) return { kind: 'creds', error: 'invalid_credentials' }
  if (lower.includes('http') || lower.includes('request')) return { kind: 'creds', error: 'server_unreachable' }
  return { kind: 'creds', error: 'unexpected' }
}

export function credsErrorText(e: CredsError): string {
  const t = texts.setup.credentials
  return e === 'invalid_credentials' ? t.invalidCredentials : e === 'server_unreachable' ? t.serverUnreachable : t.unexpected
}

export function loadingErrorText(code: string): string {
  if (code === 'zuv_rem_name_missing') return texts.setup.loading.remNameMissing
  if (code === 'tenant_check_unreachable') return texts.setup.loading.tenantCheckUnreachable
  return code
}

export function localUserErrorText(e: unknown): string {
  const t = errorText(e).toLowerCase()
  if (t.includes('username_taken')) return texts.setup.localUser.taken
  if (t.includes('invalid_username')) return texts.setup.localUser.invalid
  return t
}

export function clientErrorText(e: unknown): string {
  const t = errorText(e).toLowerCase()
  const c = texts.setup.client
  if (t.includes('invalid_url') || t.includes('empty_url')) return c.invalidUrl
  if (t.includes('network_error')) return c.networkError
  if (t.includes('invalid_credentials')) return c.invalidCredentials
  if (t.includes('rate_limited')) return c.rateLimited
  return c.unexpected
}
