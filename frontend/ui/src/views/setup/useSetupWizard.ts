// The set-up wizard's steps: what each submit calls and which step follows. Its state is the
// page's set-up wizard store (stores/setupWizard.ts), shared by the view and its steps.
import { useRouter } from 'vue-router'
import { sessionPrefToFlags, type SessionPref } from '../../components/sessionPref'
import { api } from '../../api'
import { platform } from '../../platform'
import { errorText, useAuthStore } from '../../stores/auth'
import { useLocalUserStore } from '../../stores/localUser'
import { useSetupWizardStore, type PendingCredentials } from '../../stores/setupWizard'
import { forgetStep, rememberedStep, resumeStep } from './resume'
import { classifySetupError, type SetupFailure } from './setupErrors'

export type { SetupStep } from '../../stores/setupWizard'

/** The pause between writing the client set-up and restarting into it. */
const RESTART_DELAY_MS = 800

export function useSetupWizard() {
  const router = useRouter()
  const auth = useAuthStore()
  const localUser = useLocalUserStore()
  const wizard = useSetupWizardStore()
  const state = wizard.state

  function reset() {
    forgetStep()
    wizard.clear()
  }

  /** Shows the restart step, then restarts the program in place into client mode. */
  function restartIntoClientMode() {
    state.step = 'client_restart'
    wizard.scheduleRestart(() => {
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
    try {
      await resume()
    } finally {
      state.resuming = false
    }
  }

  async function resume() {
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

  /** Stores the access with `store`; once it is taken, the people are downloaded. */
  async function storeAccess(store: () => Promise<unknown>) {
    state.credsError = null
    state.loadingError = null
    state.submitting = true
    try {
      await store()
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

  async function submitCredentials(creds: PendingCredentials) {
    wizard.setPendingCredentials({ ...creds })
    await storeAccess(() => auth.setup(creds.serverUrl, creds.username, creds.password))
  }

  async function confirmTenant(choice: { kurum_adi: string; mernis_kodu: string }) {
    const creds = wizard.pendingCredentials()
    if (!creds) return
    state.pickerCandidates = null
    await storeAccess(async () => {
      await api.call('setup_credentials', {
        args: { server_url: creds.serverUrl, username: creds.username, password: creds.password, tenant_picker_choice: choice },
      })
      await auth.refresh()
    })
  }

  async function retryLoading() {
    if (state.loadingPhase === 'tenant') return rereadTenant()
    const creds = wizard.pendingCredentials()
    if (creds) return submitCredentials(creds)
    return downloadPeople()
  }

  /** Creates the first user (unless this name was created already) and signs it in. */
  async function createLocalUser(name: string, password: string, pref: SessionPref) {
    if (wizard.createdUser() !== name) {
      await api.call('local_user_create', { displayName: name, password })
      wizard.setCreatedUser(name)
    }
    const { remember, autoLogin } = sessionPrefToFlags(pref)
    await localUser.login(name, password, remember, autoLogin)
    await auth.refresh()
    await localUser.refresh()
    state.step = 'mebbis'
  }

  /** Editing the name forgets a user created under the old one. */
  function localUserNameChanged(name: string) {
    const created = wizard.createdUser()
    if (created !== null && created !== name) wizard.setCreatedUser(null)
  }

  return {
    state,
    pendingCredentials: wizard.pendingCredentials,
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
