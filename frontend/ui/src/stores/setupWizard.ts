import { defineStore } from 'pinia'
import { reactive } from 'vue'
import type { TenantCandidate } from '../api/records'

/** Why the Zuv credentials were refused, as the form says it. */
export type CredsError = 'invalid_credentials' | 'server_unreachable' | 'unexpected'

export type SetupStep = 'welcome' | 'credentials' | 'loading' | 'local_user' | 'mebbis' | 'client' | 'client_restart'

/** Where the set-up wizard is and what its steps draw. */
export interface WizardState {
  step: SetupStep
  /** Until the program has said how far its set-up went: a choice made before would be overwritten. */
  resuming: boolean
  mode: 'hub' | 'client'
  clientRecovery: boolean
  submitting: boolean
  loadingError: string | null
  loadingCount: unknown
  loadingPhase: 'bulk' | 'tenant'
  credsError: CredsError | null
  pickerCandidates: TenantCandidate[] | null
}

/** A Zuv access as the credentials step submits it. */
export interface PendingCredentials {
  serverUrl: string
  username: string
  password: string
}

const initial = (): WizardState => ({
  step: 'welcome',
  resuming: true,
  mode: 'hub',
  clientRecovery: false,
  submitting: false,
  loadingError: null,
  loadingCount: null,
  loadingPhase: 'bulk',
  credsError: null,
  pickerCandidates: null,
})

/**
 * The set-up wizard of this page: the view and its steps share it; leaving the view clears it. The
 * step a reload comes back to is kept apart, in session storage (views/setup/resume.ts).
 */
export const useSetupWizardStore = defineStore('setupWizard', () => {
  const state = reactive<WizardState>(initial())
  // The last submitted Zuv access, for the retry and the institution picker. Held outside the
  // store's state, so that nothing that reads or keeps the state sees the password.
  let pendingCredentials: PendingCredentials | null = null
  // The user the local-user step already created: a sign-in that failed after it is retried alone,
  // since creating the same name again could only answer "username_taken".
  let createdUser: string | null = null
  // The restart into client mode that is waiting to run.
  let restartTimer: ReturnType<typeof setTimeout> | null = null

  function clearRestart() {
    if (restartTimer) clearTimeout(restartTimer)
    restartTimer = null
  }
  return {
    state,
    pendingCredentials: () => pendingCredentials,
    setPendingCredentials(creds: PendingCredentials | null) {
      pendingCredentials = creds
    },
    createdUser: () => createdUser,
    setCreatedUser(name: string | null) {
      createdUser = name
    },
    /** Runs `run` after `delayMs` unless the wizard is cleared first; a later call replaces it. */
    scheduleRestart(run: () => void, delayMs: number) {
      clearRestart()
      restartTimer = setTimeout(() => {
        restartTimer = null
        run()
      }, delayMs)
    },
    clear() {
      Object.assign(state, initial())
      pendingCredentials = null
      createdUser = null
      clearRestart()
    },
  }
})
