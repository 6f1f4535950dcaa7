import { createPinia } from 'pinia'
import { createApp, watch } from 'vue'
import App from './App.vue'
import AppWeb from './AppWeb.vue'
import { createDesktopGuard, createWebGuard } from './guard'
import { api } from './api'
import { enableRemoteCommands, platform } from './platform'
import { shellListen } from './platform/shell'
import { createAppRouter, preloadView } from './router'
import { errorText, useAuthStore } from './stores/auth'
import { useLocalUserStore } from './stores/localUser'
import { usePeopleCache } from './stores/peopleCache'
import { useThemeStore } from './stores/theme'
import { useUiPrefsStore } from './stores/uiPrefs'
import { feedMissing, useUpdaterStore } from './stores/updater'
import { useWebAuthStore } from './stores/webAuth'
import { wizardUnfinished } from './views/setup/resume'
import './style.css'

/** A line in the window's debug log; its failures do not matter. */
function debugEvent(event: string, detail = '') {
  api.call('log_window_debug_event', { event, detail }).catch(() => {})
}

/** The page's own context menu only where it helps: text fields and selected text. */
function limitContextMenu() {
  document.addEventListener('contextmenu', (e) => {
    const target = e.target as HTMLElement | null
    if (target?.closest('input, textarea, [contenteditable=""], [contenteditable="true"]')) return
    if ((window.getSelection()?.toString() ?? '') !== '') return
    e.preventDefault()
  })
}

async function bootDesktop() {
  debugEvent('main_start', `href=${location.href}`)
  limitContextMenu()
  const pinia = createPinia()
  const app = createApp(App).use(pinia)
  const router = createAppRouter('desktop')
  preloadView(router, location.hash.slice(1) || '/')
  const auth = useAuthStore(pinia)
  const localUser = useLocalUserStore(pinia)
  const updater = useUpdaterStore(pinia)
  // Once a user is known to be signed in, the people list, which nearly every view shows names
  // from, loads beside the rest of the start instead of after the first view has mounted.
  watch(
    () => localUser.loggedIn,
    (signedIn) => signedIn && usePeopleCache().prefetch(),
    { flush: 'sync' },
  )
  router.beforeEach(
    createDesktopGuard({
      checkForUpdate: () =>
        api.call('check_for_update').catch((e: unknown) => {
          if (feedMissing(e)) updater.checkFailed(e)
          throw e
        }),
      offerUpdate: (info) => updater.setInfo(info),
      refreshStartup: () => auth.refreshStartup(),
      isSetUp: () => auth.loggedIn,
      needsFirstUser: () => auth.startupStatus === 'needs_local_user',
      wizardUnfinished,
      isSignedIn: () => localUser.loggedIn,
      refreshLocalUser: () => localUser.refresh(),
      isRemote: () => platform.remote,
      sleep: (ms) => new Promise((r) => setTimeout(r, ms)),
    }),
  )
  // The mode first: installing the router starts the first navigation, whose guard asks it.
  try {
    if ((await api.call('get_app_mode')) === 'client') enableClientMode()
  } catch (e) {
    debugEvent('app_mode_read_failed', errorText(e))
  }
  app.use(router)
  useThemeStore(pinia).hydrate()
  useUiPrefsStore(pinia).hydrate()
  debugEvent('theme_hydrated')
  app.mount('#app')
  debugEvent('ui_mounted')
}

/** A client of a hub: most commands go to the hub, and a lost hub session locks the window. */
function enableClientMode() {
  enableRemoteCommands()
  shellListen('client_session_expired', () => {
    if (!location.hash.startsWith('#/lock')) location.hash = '#/lock'
  }).catch(() => {})
}

function bootWeb() {
  const pinia = createPinia()
  const router = createAppRouter('web')
  preloadView(router, location.pathname + location.search)
  const webAuth = useWebAuthStore(pinia)
  router.beforeEach(
    createWebGuard({
      checked: () => webAuth.checked,
      checkSession: () => webAuth.checkSession(),
      isSignedIn: () => webAuth.loggedIn,
    }),
  )
  const app = createApp(AppWeb).use(pinia).use(router)
  useThemeStore(pinia).hydrate()
  useUiPrefsStore(pinia).hydrate()
  app.mount('#app')
}

// One boot per build: the LAN build never calls the shell.
if (__QUOREL_PLATFORM__ === 'desktop') {
  void bootDesktop()
} else {
  bootWeb()
}
