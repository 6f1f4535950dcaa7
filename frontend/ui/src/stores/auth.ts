import { defineStore } from 'pinia'
import { computed, ref } from 'vue'
import { api } from '../api'
export type { StartupStatus } from '../api/records'
import type { StartupStatus } from '../api/records'

const SET_UP: ReadonlySet<StartupStatus> = new Set(['ready', 'locked', 'needs_local_user'])

/** Whether the program is set up, from its start-up state. */
export const useAuthStore = defineStore('auth', () => {
  const startupStatus = ref<StartupStatus>('loading')
  const username = ref<string | null>(null)
  const error = ref<string | null>(null)
  const setupComplete = computed(() => SET_UP.has(startupStatus.value))
  const loggedIn = setupComplete

  /** Asks the program's start-up state, or takes `answer`, one asked already. */
  async function refreshStartup(answer?: Promise<{ status: StartupStatus }>): Promise<StartupStatus> {
    const state = await (answer ?? api.call('get_startup_state'))
    startupStatus.value = state.status
    return state.status
  }

  async function refresh(): Promise<StartupStatus> {
    try {
      return await refreshStartup()
    } catch {
      startupStatus.value = 'needs_setup'
      return startupStatus.value
    }
  }

  async function setup(serverUrl: string, user: string, password: string): Promise<void> {
    error.value = null
    try {
      await api.call('setup_credentials', { args: { server_url: serverUrl, username: user, password } })
    } catch (e) {
      error.value = errorText(e) || 'unknown'
      throw e
    }
    username.value = user
    await refresh()
  }

  return { startupStatus, username, error, setupComplete, loggedIn, refreshStartup, refresh, setup }
})

/** The text form of a command's error value: a desktop string or a web error's message. */
export function errorText(e: unknown): string {
  if (typeof e === 'string') return e
  if (e instanceof Error) return e.message
  if (e && typeof e === 'object' && typeof (e as { message?: unknown }).message === 'string') {
    return (e as { message: string }).message
  }
  if (e === null || e === undefined) return ''
  try {
    return typeof e === 'object' ? JSON.stringify(e) : String(e)
  } catch {
    return String(e)
  }
}
