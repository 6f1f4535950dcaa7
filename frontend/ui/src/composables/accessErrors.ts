import { fill, texts } from '../texts'

/** The message for a failed update of the stored Zuv access, from the error's text. */
export function accessErrorMessage(text: string): string {
  const marker = text.indexOf('tenant_mismatch:')
  if (marker >= 0) {
    const brace = text.indexOf('{', marker)
    try {
      if (brace < 0) throw new Error('no object')
      const o = JSON.parse(text.slice(brace)) as { existing?: unknown; new?: unknown }
      if (!o || typeof o !== 'object') throw new Error('not an object')
      return fill(texts.recovery.tenantMismatch, { existing: String(o.existing ?? ''), new: String(o.new ?? '') })
    } catch {
      return texts.recovery.unexpected
    }
  }
  const lower = text.toLowerCase()
  if (lower.includes('invalid_credentials')) return texts.recovery.invalidCredentials
  if (lower.includes('http') || lower.includes('request')) return texts.recovery.unreachable
  return texts.recovery.unexpected
}
