// The remembered screen key, per access code, in local storage ("pwd:<code>", "pwd:<code>_at")
// and in the browser database "quorel-pwa" (store "pwd"), which survives a cleared local storage.
// Only the derived key is kept, bound to the salt and count it was made with; a password stored by
// an older version of the page is read once and then removed.
import { storage } from './storage.js'

const DB_NAME = 'quorel-pwa'
const STORE = 'pwd'
let opening = null

function openDb() {
  if (!opening) {
    opening = new Promise((resolve) => {
      try {
        const idb = globalThis.indexedDB
        if (!idb) return resolve(null)
        const req = idb.open(DB_NAME, 1)
        req.onupgradeneeded = () => {
          const db = req.result
          if (!db.objectStoreNames.contains(STORE)) db.createObjectStore(STORE)
        }
        req.onsuccess = () => resolve(req.result)
        req.onerror = () => resolve(null)
        req.onblocked = () => resolve(null)
      } catch {
        resolve(null)
      }
    })
  }
  return opening
}

/** Forget the database opening (tests start each case with a fresh database). */
export function resetCredentialDb() {
  opening = null
}

function isRecord(v) {
  return (
    v !== null &&
    typeof v === 'object' &&
    typeof v.key === 'string' &&
    typeof v.salt === 'string' &&
    typeof v.iterations === 'number'
  )
}

/** A stored local-storage value as a key record, or as the password of the older form. */
export function parseStoredCredential(text) {
  try {
    const v = JSON.parse(text)
    if (isRecord(v)) return { record: { key: v.key, salt: v.salt, iterations: v.iterations } }
  } catch {
    // the older form: the password itself
  }
  return { password: text, legacy: true }
}

async function withStore(mode, work) {
  const db = await openDb()
  if (!db) return undefined
  return new Promise((resolve) => {
    try {
      const tx = db.transaction(STORE, mode)
      let result
      const req = work(tx.objectStore(STORE))
      if (req) req.onsuccess = () => (result = req.result)
      tx.oncomplete = () => resolve(result)
      tx.onerror = () => resolve(undefined)
      tx.onabort = () => resolve(undefined)
    } catch {
      resolve(undefined)
    }
  })
}

/**
 * The remembered credential of a code: { credential: {record} or {password, legacy},
 * pwd_source, at }, or null.
 */
export async function recallCredential(code) {
  const local = storage.get(`pwd:${code}`)
  if (local !== null) {
    return { credential: parseStoredCredential(local), pwd_source: 'localStorage', at: storage.get(`pwd:${code}_at`) }
  }
  const entry = await withStore('readonly', (s) => s.get(code))
  if (isRecord(entry)) {
    const record = { key: entry.key, salt: entry.salt, iterations: entry.iterations }
    storage.set(`pwd:${code}`, JSON.stringify(record))
    if (typeof entry.at === 'string') storage.set(`pwd:${code}_at`, entry.at)
    return { credential: { record }, pwd_source: 'indexedDB', at: entry.at ?? null }
  }
  if (entry && typeof entry.pwd === 'string') {
    // Read into memory only: the password is not copied back anywhere.
    return { credential: { password: entry.pwd, legacy: true }, pwd_source: 'indexedDB', at: entry.at ?? null }
  }
  return null
}

/** Writes the record for the code in both places; never fails. */
export async function rememberCredential(code, record) {
  const at = new Date().toISOString()
  const kept = { key: record.key, salt: record.salt, iterations: record.iterations }
  storage.set(`pwd:${code}`, JSON.stringify(kept))
  storage.set(`pwd:${code}_at`, at)
  await withStore('readwrite', (s) => s.put({ ...kept, at }, code))
}

/** Removes whatever is remembered for the code, in both places; never fails. */
export async function forgetCredential(code) {
  storage.remove(`pwd:${code}`)
  storage.remove(`pwd:${code}_at`)
  await withStore('readwrite', (s) => s.delete(code))
}

/** The record or older-form password remembered in local storage for the code, read at once. */
export function rememberedNow(code) {
  const local = storage.get(`pwd:${code}`)
  return local === null ? null : parseStoredCredential(local)
}
