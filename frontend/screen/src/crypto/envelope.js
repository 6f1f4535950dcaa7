// The screen key and the snapshot envelope, computed in page code: a screen page is served over
// plain HTTP from a LAN address, where browsers offer no WebCrypto, and old televisions have none
// at all. AES-GCM comes from @noble/ciphers (no BigInt on its path, so the legacy build runs on
// browsers without it); the key derivation is our own (./pbkdf2.js).
import { gcm } from '@noble/ciphers/aes.js'
import { pbkdf2Sha256 } from './pbkdf2.js'

const ALPHABET = 'ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/'
const DECODE = new Int16Array(128).fill(-1)
for (let i = 0; i < ALPHABET.length; i++) DECODE[ALPHABET.charCodeAt(i)] = i

/** Standard base64 with its padding (RFC 4648); anything else throws. */
export function base64Decode(text) {
  if (typeof text !== 'string' || text.length % 4 !== 0) throw new Error('base64: bad length')
  let pad = 0
  if (text.endsWith('==')) pad = 2
  else if (text.endsWith('=')) pad = 1
  const n = text.length
  const out = new Uint8Array((n / 4) * 3 - pad)
  let o = 0
  for (let i = 0; i < n; i += 4) {
    const last = i + 4 === n
    const c0 = text.charCodeAt(i)
    const c1 = text.charCodeAt(i + 1)
    const c2 = text.charCodeAt(i + 2)
    const c3 = text.charCodeAt(i + 3)
    const a = c0 < 128 ? DECODE[c0] : -1
    const b = c1 < 128 ? DECODE[c1] : -1
    const c = last && pad === 2 ? 0 : c2 < 128 ? DECODE[c2] : -1
    const d = last && pad >= 1 ? 0 : c3 < 128 ? DECODE[c3] : -1
    if ((a | b | c | d) < 0) throw new Error('base64: bad character')
    const v = (a << 18) | (b << 12) | (c << 6) | d
    out[o++] = v >>> 16
    if (o < out.length) out[o++] = (v >>> 8) & 255
    if (o < out.length) out[o++] = v & 255
  }
  return out
}

export function base64Encode(bytes) {
  let s = ''
  let i = 0
  for (; i + 2 < bytes.length; i += 3) {
    const v = (bytes[i] << 16) | (bytes[i + 1] << 8) | bytes[i + 2]
    s += ALPHABET[v >>> 18] + ALPHABET[(v >>> 12) & 63] + ALPHABET[(v >>> 6) & 63] + ALPHABET[v & 63]
  }
  const rest = bytes.length - i
  if (rest === 1) {
    const v = bytes[i] << 16
    s += ALPHABET[v >>> 18] + ALPHABET[(v >>> 12) & 63] + '=='
  } else if (rest === 2) {
    const v = (bytes[i] << 16) | (bytes[i + 1] << 8)
    s += ALPHABET[v >>> 18] + ALPHABET[(v >>> 12) & 63] + ALPHABET[(v >>> 6) & 63] + '='
  }
  return s
}

export function utf8Encode(text) {
  if (typeof TextEncoder === 'function') return new TextEncoder().encode(text)
  const s = unescape(encodeURIComponent(text))
  const out = new Uint8Array(s.length)
  for (let i = 0; i < s.length; i++) out[i] = s.charCodeAt(i)
  return out
}

function utf8Decode(bytes) {
  if (typeof TextDecoder === 'function') return new TextDecoder('utf-8', { fatal: true }).decode(bytes)
  let s = ''
  for (let i = 0; i < bytes.length; i += 8192) s += String.fromCharCode.apply(null, bytes.subarray(i, i + 8192))
  return decodeURIComponent(escape(s))
}

// A producer must not make a screen store a cheap key, nor hang a television with a huge count:
// the desktop gives every screen a 16-byte salt and 200,000 rounds.
export const MIN_ITERATIONS = 100000
export const MAX_ITERATIONS = 2000000

/** Whether a handshake's salt and count are ones this page derives a key for. */
export function acceptableHandshake(salt, iterations) {
  if (!Number.isInteger(iterations) || iterations < MIN_ITERATIONS || iterations > MAX_ITERATIONS) return false
  try {
    return base64Decode(salt).length === 16
  } catch {
    return false
  }
}

/**
 * PBKDF2-HMAC-SHA-256 of the password (UTF-8) with the salt (base64 text), 32 bytes. The loop
 * yields to the page whenever 10 ms of work have passed.
 */
export async function deriveScreenKey(password, salt, iterations) {
  const saltBytes = base64Decode(salt)
  if (!Number.isInteger(iterations) || iterations < 1) throw new Error('pbkdf2: bad iteration count')
  return pbkdf2Sha256(utf8Encode(String(password)), saltBytes, iterations)
}

/** AES-256-GCM of {nonce, ciphertext} (tag last, no associated data) to the JSON it holds. */
export function openSnapshotEnvelope(key, envelope) {
  if (!envelope || typeof envelope !== 'object') throw new Error('envelope: not an object')
  const nonce = base64Decode(envelope.nonce)
  const sealed = base64Decode(envelope.ciphertext)
  if (nonce.length !== 12) throw new Error('envelope: nonce length')
  if (sealed.length < 16) throw new Error('envelope: too short')
  const plain = gcm(key, nonce).decrypt(sealed)
  return JSON.parse(utf8Decode(plain))
}
