// Local storage that never throws: a television in private mode, a full quota or a disabled
// storage must not stop the screen, it only forgets.
export const storage = {
  get(key) {
    try {
      return globalThis.localStorage ? globalThis.localStorage.getItem(key) : null
    } catch {
      return null
    }
  },
  set(key, value) {
    try {
      globalThis.localStorage?.setItem(key, value)
    } catch {
      // not kept
    }
  },
  remove(key) {
    try {
      globalThis.localStorage?.removeItem(key)
    } catch {
      // nothing to do
    }
  },
}
