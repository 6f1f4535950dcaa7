import { defineStore } from 'pinia'
import { ref } from 'vue'
import { api } from '../api'

/** The browser's session with the LAN web server. */
export const useWebAuthStore = defineStore('webAuth', () => {
  const loggedIn = ref(false)
  const username = ref<string | null>(null)
  const userId = ref<number | null>(null)
  const checked = ref(false)

  function signOutLocally() {
    loggedIn.value = false
    username.value = null
    userId.value = null
  }

  async function checkSession(): Promise<boolean> {
    // Only the LAN build has a web session; the desktop bundle carries no such request.
    if (__QUOREL_PLATFORM__ === 'web') {
      try {
        const res = await fetch('/api/session', { credentials: 'same-origin' })
        const s = (await res.json()) as { authenticated?: boolean; username?: string; user_id?: number }
        loggedIn.value = s.authenticated === true
        username.value = s.username ?? null
        userId.value = s.user_id ?? null
      } catch {
        signOutLocally()
      }
    } else {
      signOutLocally()
    }
    checked.value = true
    return loggedIn.value
  }

  async function login(user: string, password: string, remember: boolean): Promise<void> {
    const r = await api.call('login', { username: user, password, remember })
    loggedIn.value = true
    username.value = r?.username ?? null
    userId.value = r?.user_id ?? null
    checked.value = true
  }

  async function logout(): Promise<void> {
    try {
      await api.call('logout')
    } catch {
      // signed out here whatever the server says
    }
    signOutLocally()
    checked.value = true
  }

  return { loggedIn, username, userId, checked, checkSession, login, logout }
})
