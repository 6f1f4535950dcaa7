// @vitest-environment node
import { createCipheriv, pbkdf2Sync, randomBytes } from 'node:crypto'
import { describe, expect, test } from 'vitest'
import { acceptableHandshake, base64Decode, base64Encode, deriveScreenKey, openSnapshotEnvelope } from './envelope.js'

const hex = (bytes) => Buffer.from(bytes).toString('hex')
const b64 = (text) => Buffer.from(text).toString('base64')

// Sealed as the program seals a snapshot: OpenSSL's AES-256-GCM, tag appended, no associated data.
function seal(key, plaintext, nonce = randomBytes(12)) {
  const c = createCipheriv('aes-256-gcm', key, nonce)
  const body = Buffer.concat([c.update(plaintext), c.final(), c.getAuthTag()])
  return { nonce: nonce.toString('base64'), ciphertext: body.toString('base64') }
}

describe('screen key', () => {
  // RFC 7914 section 11 (PBKDF2-HMAC-SHA-256), first 32 bytes of each.
  test.each([
    ['passwd', 'salt', 1, '55ac046e56e3089fec1691c22544b605f94185216dde0465e68b9d57c20dacbc'],
    ['Password', 'NaCl', 80000, '4ddcd8f60b98be21830cee5ef22701f9641a4418d04c0414aeff08876b34ab56'],
  ])('PBKDF2 of %s with %s, %i rounds', async (password, salt, rounds, want) => {
    expect(hex(await deriveScreenKey(password, b64(salt), rounds))).toBe(want)
  })

  test('long passwords and salts agree with OpenSSL, as the program derives the key', async () => {
    for (const [password, salt] of [
      ['ş'.repeat(40), randomBytes(16)],
      ['p', randomBytes(70)],
      ['', randomBytes(16)],
    ]) {
      const want = pbkdf2Sync(Buffer.from(password), salt, 1000, 32, 'sha256').toString('hex')
      expect(hex(await deriveScreenKey(password, salt.toString('base64'), 1000))).toBe(want)
    }
  })

  test('a salt that is not base64 or a count below 1 fails', async () => {
    await expect(deriveScreenKey('x', 'not base64!', 1000)).rejects.toThrow()
    await expect(deriveScreenKey('x', b64('salt'), 0)).rejects.toThrow()
    await expect(deriveScreenKey('x', b64('salt'), 1.5)).rejects.toThrow()
  })

  test('a handshake is taken only with a 16-byte salt and 100,000 to 2,000,000 rounds', () => {
    const salt16 = randomBytes(16).toString('base64')
    const cases = [
      [salt16, 200000, true],
      [salt16, 100000, true],
      [salt16, 2000000, true],
      [salt16, 99999, false],
      [salt16, 2000001, false],
      [salt16, 200000.5, false],
      [salt16, '200000', false],
      [randomBytes(15).toString('base64'), 200000, false],
      [randomBytes(17).toString('base64'), 200000, false],
      [salt16.replace(/=+$/, ''), 200000, false],
      [42, 200000, false],
    ]
    for (const [salt, rounds, ok] of cases) expect([salt, rounds, acceptableHandshake(salt, rounds)]).toEqual([salt, rounds, ok])
  })
})

describe('snapshot envelope', () => {
  const key = randomBytes(32)
  const snapshot = { recent: [{ uuid: 'a', display_name: 'Ayşe Çelik', time: '2026-03-05T09:00:00+03:00' }], config: {} }

  test('opens what OpenSSL sealed, large or small', () => {
    expect(openSnapshotEnvelope(key, seal(key, JSON.stringify(snapshot)))).toEqual(snapshot)
    const big = { rows: Array.from({ length: 3000 }, (_, i) => ({ i, name: `Öğrenci ${i}` })) }
    expect(openSnapshotEnvelope(key, seal(key, JSON.stringify(big)))).toEqual(big)
  })

  test('a changed byte, another nonce, another key or bad framing fails', () => {
    const env = seal(key, JSON.stringify(snapshot))
    const raw = Buffer.from(env.ciphertext, 'base64')
    const flip = (at) => {
      const b = Buffer.from(raw)
      b[at] ^= 1
      return { ...env, ciphertext: b.toString('base64') }
    }
    expect(() => openSnapshotEnvelope(key, flip(0))).toThrow()
    expect(() => openSnapshotEnvelope(key, flip(raw.length - 1))).toThrow()
    expect(() => openSnapshotEnvelope(key, { ...env, nonce: seal(key, '{}').nonce })).toThrow()
    expect(() => openSnapshotEnvelope(randomBytes(32), env)).toThrow()
    expect(() => openSnapshotEnvelope(key, { ...env, nonce: env.nonce.slice(0, -1) })).toThrow()
    expect(() => openSnapshotEnvelope(key, { nonce: env.nonce })).toThrow()
    expect(() => openSnapshotEnvelope(key, seal(key, 'not json'))).toThrow()
    expect(() => openSnapshotEnvelope(key, seal(key, Buffer.from([0xff, 0xfe])))).toThrow()
  })

  test('base64 is the standard alphabet with padding, both ways', () => {
    for (const n of [0, 1, 2, 3, 16, 31]) {
      const bytes = randomBytes(n)
      expect(base64Encode(bytes)).toBe(bytes.toString('base64'))
      expect(hex(base64Decode(bytes.toString('base64')))).toBe(bytes.toString('hex'))
    }
    for (const bad of ['QQ', 'Q===', 'QQ=A', 'Q-_A', 'QUJD\n']) expect(() => base64Decode(bad)).toThrow()
  })
})
