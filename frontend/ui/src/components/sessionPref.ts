/** What the program remembers after a sign-in on this computer. */
export type SessionPref = 'none' | 'username' | 'auto'

export const SESSION_PREFS: readonly SessionPref[] = ['none', 'username', 'auto']

/** The flags of `local_user_login` for a choice: auto-login implies remembering the name. */
export function sessionPrefToFlags(pref: SessionPref): { remember: boolean; autoLogin: boolean } {
  switch (pref) {
    case 'auto':
      return { remember: true, autoLogin: true }
    case 'username':
      return { remember: true, autoLogin: false }
    default:
      return { remember: false, autoLogin: false }
  }
}
