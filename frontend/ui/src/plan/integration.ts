// The management-system connection as the provider dialog edits it: the fields of each provider,
// the stored sign-ins read back into them, and the sign-in request built from them.
import { fill, texts } from '../texts'
export type { ProviderKey, SignInRequest, StoredCredentials } from '../api/planRecords'
import type { ProviderKey, SignInRequest, StoredCredentials } from '../api/planRecords'

export const PROVIDERS: readonly ProviderKey[] = ['lila', 'ecop', 'yopeck']

export const isProvider = (v: unknown): v is ProviderKey => v === 'lila' || v === 'ecop' || v === 'yopeck'

export interface ProviderFields {
  lila: { url: string; username: string; password: string }
  ecop: { host: string; port: string; username: string; password: string; database: string }
  yopeck: { host: string; port: string; database: string; username: string; password: string; windowsAuth: boolean }
}

// No default eÇop password ships with the page: the LAN build would hand it to every browser, and a
// re-save with it would overwrite the password the program keeps sealed. An empty field lets the
// program use the stored one (only for the stored address and user name).
export function defaultFields(): ProviderFields {
  return {
    lila: { url: '', username: '', password: '' },
    ecop: { host: '127.0.0.1', port: '3541', username: 'root', password: '', database: 'ecop' },
    yopeck: { host: '127.0.0.1', port: '1433', database: '', username: 'sa', password: '', windowsAuth: false },
  }
}

/** "host:port/database" split into its pieces; a missing piece is empty. */
export function splitServerUrl(serverUrl: string): { host: string; port: string; database: string } {
  const slash = serverUrl.indexOf('/')
  const address = slash < 0 ? serverUrl : serverUrl.slice(0, slash)
  const database = slash < 0 ? '' : serverUrl.slice(slash + 1)
  const colon = address.indexOf(':')
  return {
    host: colon < 0 ? address : address.slice(0, colon),
    port: colon < 0 ? '' : address.slice(colon + 1),
    database,
  }
}

/** Fills one provider's fields from its stored sign-in (never a password). */
export function applyStored(fields: ProviderFields, provider: ProviderKey, stored: StoredCredentials): void {
  const url = stored.server_url ?? ''
  const user = stored.username ?? ''
  if (provider === 'lila') {
    fields.lila.url = url
    fields.lila.username = user
    return
  }
  const parts = splitServerUrl(url)
  const f = fields[provider]
  if (parts.host) f.host = parts.host
  if (parts.port) f.port = parts.port
  if (parts.database) f.database = parts.database
  f.username = user
  if (provider === 'yopeck') fields.yopeck.windowsAuth = user === ''
}

export function signInRequest(provider: ProviderKey, fields: ProviderFields): SignInRequest {
  if (provider === 'lila') {
    const f = fields.lila
    return { provider, serverUrl: f.url.trim(), username: f.username.trim(), password: f.password }
  }
  if (provider === 'yopeck') {
    const f = fields.yopeck
    return {
      provider,
      serverUrl: `${f.host.trim()}:${f.port.trim()}/${f.database.trim()}`,
      username: f.windowsAuth ? '' : f.username.trim(),
      password: f.windowsAuth ? '' : f.password,
    }
  }
  const f = fields.ecop
  return { provider, serverUrl: `${f.host.trim()}:${f.port.trim()}/${f.database.trim()}`, username: f.username.trim(), password: f.password }
}

/** What the Yo-Peck database search sends: the server without a database. */
export function discoverRequest(fields: ProviderFields): { serverUrl: string; username: string; password: string } {
  const r = signInRequest('yopeck', fields)
  return { serverUrl: `${fields.yopeck.host.trim()}:${fields.yopeck.port.trim()}`, username: r.username, password: r.password }
}

/** The outcome of a database search: the name to take, and the message with its colour. */
export function discoverOutcome(names: unknown): { database: string | null; message: string | null; good: boolean } {
  const list = Array.isArray(names) ? names.filter((n): n is string => typeof n === 'string') : []
  const t = texts.plan.integration
  if (!list.length) return { database: null, message: t.discoverNone, good: false }
  if (list.length > 1) return { database: list[0], message: fill(texts.plan.integration.discoverMany, { list: list.join(', ') }), good: true }
  return { database: list[0], message: null, good: true }
}

export function connectFailureText(provider: ProviderKey): string {
  const t = texts.plan.integration
  return provider === 'ecop' ? t.failEcop : provider === 'yopeck' ? t.failYopeck : t.failLila
}

/** A failure as text: itself when it is one, else its text form. */
export function failureText(e: unknown): string {
  if (typeof e === 'string') return e
  if (e instanceof Error) return e.message
  if (e && typeof e === 'object') {
    const m = (e as { message?: unknown }).message
    if (typeof m === 'string') return m
    try {
      return JSON.stringify(e)
    } catch {
      return String(e)
    }
  }
  return String(e)
}
