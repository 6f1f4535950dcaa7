import { reactive } from 'vue'
import { useRouter } from 'vue-router'
import { sessionPrefToFlags, type SessionPref } from '../../components/sessionPref'
import { api } from '../../api'
import { platform } from '../../platform'
import { errorText, useAuthStore } from '../../stores/auth'
import { useLocalUserStore } from '../../stores/localUser'
import { forgetStep, rememberedStep, resumeStep } from './resume'
import { classifySetupError, type CredsError, type SetupFailure, type TenantCandidate } from './setupErrors'

export type SetupStep = 'welcome' | 'credentials' | 'loading' | 'local_user' | 'mebbis' | 'client' | 'client_restart'

interface WizardState {
  step: SetupStep
  mode: 'hub' | 'client'
  clientRecovery: boolean
  submitting: boolean
  loadingError: string | null
  loadingCount: unknown
  loadingPhase: 'bulk' | 'tenant'
  credsError: CredsError | null
  pickerCandidates: TenantCandidate[] | null
}

interface PendingCredentials {
  serverUrl: string
  username: string
  password: string
}

const initial = (): WizardState => ({
  step: 'welcome',
  mode: 'hub',
  clientRecovery: false,
  submitting: false,
  loadingError: null,
  loadingCount: null,
  loadingPhase: 'bulk',
  credsError: null,
  pickerCandidates: null,
})

// One wizard per page: the view and its steps share it; leaving the view resets it.
const state = reactive<WizardState>(initial())
// The last submitted Zuv access, for the retry and the institution picker; memory only.
let pendingCredentials: PendingCredentials | null = null
// The user the local-user step already created: a sign-in that failed after it is retried alone,
// since creating the same name again could only answer "username_taken".
let createdUser: string | null = null
let restartTimer: ReturnType<typeof setTimeout> | null = null

/** The pause between writing the client set-up and restarting into it. */
const RESTART_DELAY_MS = 800

export function useSetupWizard() {
  const router = useRouter()
  const auth = useAuthStore()
  const localUser = useLocalUserStore()

  function reset() {
    forgetStep()
    Object.assign(state, initial())
    pendingCredentials = null
    createdUser = null
    if (restartTimer) clearTimeout(restartTimer)
    restartTimer = null
  }

  /** Shows the restart step, then restarts the program in place into client mode. */
  function restartIntoClientMode() {
    state.step = 'client_restart'
    restartTimer = setTimeout(() => {
      restartTimer = null
      api.call('restart_app').catch(() => {})
    }, RESTART_DELAY_MS)
  }

  function fail(f: SetupFailure) {
    if (f.kind === 'picker') {
      state.pickerCandidates = f.candidates
      state.step = 'credentials'
    } else if (f.kind === 'loading') {
      state.step = 'loading'
      state.loadingPhase = 'bulk'
      state.loadingError = f.code
    } else {
      state.credsError = f.error
    }
  }

  async function start() {
    if (platform.kind === 'desktop' && platform.remote) {
      state.mode = 'client'
      state.clientRecovery = true
      state.step = 'client'
      return
    }
    const remembered = rememberedStep()
    let stored = { access: false, tenant: '' }
    try {
      const [meta, config] = await Promise.all([
        api.call('get_stored_credentials_meta'),
        api.call('get_tenant_config'),
      ])
      stored = { access: !!meta, tenant: config?.tenant ?? '' }
    } catch {
      // nothing known of a stored access
    }
    // A reload comes back to the step it left, or to the first one that still has work.
    const resume = resumeStep(await auth.refresh(), remembered, stored)
    if (resume === 'reread') return rereadTenant()
    if (resume === 'client') state.mode = 'client'
    if (resume === 'loading') {
      state.loadingPhase = 'bulk'
      state.step = 'loading'
      return downloadPeople()
    }
    if (resume !== null) state.step = resume
  }

  async function rereadTenant() {
    state.loadingPhase = 'tenant'
    state.loadingError = null
    state.step = 'loading'
    try {
      await api.call('sync_tenant_from_api')
      await auth.refresh()
      if (auth.setupComplete) await router.replace('/')
      else state.step = 'credentials'
    } catch (e) {
      state.loadingError = errorText(e)
    }
  }

  async function downloadPeople() {
    state.loadingError = null
    try {
      state.loadingCount = await api.call('sync_all_individuals')
      await auth.refresh()
      state.step = 'local_user'
    } catch (e) {
      state.loadingError = errorText(e)
    }
  }

  async function submitCredentials(creds: PendingCredentials) {
    state.credsError = null
    state.loadingError = null
    state.submitting = true
    pendingCredentials = { ...creds }
    try {
      await auth.setup(creds.serverUrl, creds.username, creds.password)
    } catch (e) {
      fail(classifySetupError(e))
      return
    } finally {
      state.submitting = false
    }
    state.loadingPhase = 'bulk'
    state.step = 'loading'
    await downloadPeople()
  }

  async function confirmTenant(choice: { kurum_adi: string; mernis_kodu: string }) {
    const creds = pendingCredentials
    if (!creds) return
    state.pickerCandidates = null
    state.credsError = null
    state.loadingError = null
    state.submitting = true
    try {
      await api.call('setup_credentials', {
        args: { server_url: creds.serverUrl, username: creds.username, password: creds.password, tenant_picker_choice: choice },
      })
      await auth.refresh()
    } catch (e) {
      fail(classifySetupError(e))
      return
    } finally {
      state.submitting = false
    }
    state.loadingPhase = 'bulk'
    state.step = 'loading'
    await downloadPeople()
  }

  async function retryLoading() {
    if (state.loadingPhase === 'tenant') return rereadTenant()
    if (pendingCredentials) return submitCredentials(pendingCredentials)
    return downloadPeople()
  }

  /** Creates the first user (unless this name was created already) and signs it in. */
  async function createLocalUser(name: string, password: string, pref: SessionPref) {
    if (createdUser !== name) {
      await api.call('local_user_create', { displayName: name, password })
      createdUser = name
    }
    const { remember, autoLogin } = sessionPrefToFlags(pref)
    await localUser.login(name, password, remember, autoLogin)
    await auth.refresh()
    await localUser.refresh()
    state.step = 'mebbis'
  }

  /** Editing the name forgets a user created under the old one. */
  function localUserNameChanged(name: string) {
    if (createdUser !== null && createdUser !== name) createdUser = null
  }

  return {
    state,
    pendingCredentials: () => pendingCredentials,
    reset,
    start,
    rereadTenant,
    submitCredentials,
    confirmTenant,
    retryLoading,
    createLocalUser,
    localUserNameChanged,
    restartIntoClientMode,
  }
}
