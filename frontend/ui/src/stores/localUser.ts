import { defineStore } from 'pinia'
import { ref } from 'vue'
import { api } from '../api'
export type { LocalUserSession } from '../api/records'
import type { LocalUserSession } from '../api/records'

/** The local user signed in on this desktop. */
export const useLocalUserStore = defineStore('localUser', () => {
  const loggedIn = ref(false)
  const userId = ref<number | null>(null)
  const username = ref<string | null>(null)
  const rememberedUsername = ref<string | null>(null)

  function apply(s: LocalUserSession | null | undefined) {
    loggedIn.value = s?.id !== null && s?.id !== undefined
    userId.value = s?.id ?? null
    username.value = s?.username ?? null
    rememberedUsername.value = s?.remembered_username ?? null
  }
  function signOutLocally() {
    loggedIn.value = false
    userId.value = null
    username.value = null
  }

  /** Asks who is signed in, or takes `answer`, one asked already. */
  async function refresh(answer?: Promise<LocalUserSession>): Promise<void> {
    try {
      apply(await (answer ?? api.call('local_user_session')))
    } catch {
      signOutLocally()
    }
  }
  async function login(user: string, password: string, remember: boolean, autoLogin: boolean): Promise<void> {
    apply(await api.call('local_user_login', { username: user, password, remember, autoLogin }))
  }
  async function logout(): Promise<void> {
    await api.call('local_user_logout')
    signOutLocally()
  }

  return { loggedIn, userId, username, rememberedUsername, refresh, login, logout }
})
