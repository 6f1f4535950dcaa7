// The page of the screen crypto benchmark: the display-screen app's own key derivation and
// envelope opening against the browser's WebCrypto doing the same work, in turns, same page.
import { base64Decode, base64Encode, deriveScreenKey, openSnapshotEnvelope } from '../screen/src/crypto/envelope.js'

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)]
const same = (a, b) => a.length === b.length && a.every((v, i) => v === b[i])

async function timed(fn) {
  const t = performance.now()
  const out = await fn()
  return [performance.now() - t, out]
}

window.runScreenCryptoBench = async ({ deriveRounds, openRounds, iterations, payloadBytes }) => {
  const password = 'Ekran-Şifresi-1'
  const salt = crypto.getRandomValues(new Uint8Array(16))
  const saltText = base64Encode(salt)
  const subtleDerive = async () => {
    const base = await crypto.subtle.importKey('raw', new TextEncoder().encode(password), 'PBKDF2', false, ['deriveBits'])
    return new Uint8Array(await crypto.subtle.deriveBits({ name: 'PBKDF2', hash: 'SHA-256', salt, iterations }, base, 256))
  }
  const ours = []
  const theirs = []
  let key
  for (let i = 0; i < deriveRounds; i++) {
    const [a, k1] = await timed(() => deriveScreenKey(password, saltText, iterations))
    const [b, k2] = await timed(subtleDerive)
    if (!same([...k1], [...k2])) throw new Error('the derived keys differ')
    ours.push(a)
    theirs.push(b)
    key = k1
  }

  // A snapshot of about payloadBytes of JSON, sealed as the program seals one.
  const rows = []
  let text = ''
  for (let i = 0; text.length < payloadBytes; i++) {
    rows.push({ uuid: `00000000-0000-4000-8000-${String(i).padStart(12, '0')}`, display_name: `Öğrenci ${i}`, direction: i % 2 ? 'exit' : 'entry', time: '2026-03-05T09:00:00+03:00' })
    if (i % 100 === 0) text = JSON.stringify({ recent: rows })
  }
  text = JSON.stringify({ recent: rows })
  const nonce = crypto.getRandomValues(new Uint8Array(12))
  const cryptoKey = await crypto.subtle.importKey('raw', key, 'AES-GCM', false, ['encrypt', 'decrypt'])
  const sealed = new Uint8Array(await crypto.subtle.encrypt({ name: 'AES-GCM', iv: nonce }, cryptoKey, new TextEncoder().encode(text)))
  const envelope = { nonce: base64Encode(nonce), ciphertext: base64Encode(sealed) }
  // The same opening with WebCrypto's AES-GCM in place of the page's own.
  const subtleOpen = async () => {
    const plain = await crypto.subtle.decrypt({ name: 'AES-GCM', iv: base64Decode(envelope.nonce) }, cryptoKey, base64Decode(envelope.ciphertext))
    return JSON.parse(new TextDecoder('utf-8', { fatal: true }).decode(plain))
  }
  const openOurs = []
  const openTheirs = []
  for (let i = 0; i < openRounds; i++) {
    const [a, x] = await timed(async () => openSnapshotEnvelope(key, envelope))
    const [b, y] = await timed(subtleOpen)
    if (x.recent.length !== rows.length || y.recent.length !== rows.length) throw new Error('the snapshot did not open')
    openOurs.push(a)
    openTheirs.push(b)
  }
  return {
    deriveMs: median(ours),
    subtleDeriveMs: median(theirs),
    openMs: median(openOurs),
    subtleOpenMs: median(openTheirs),
    envelopeBytes: envelope.ciphertext.length,
    plainBytes: text.length,
  }
}
