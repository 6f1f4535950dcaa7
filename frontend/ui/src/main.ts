import { createPinia } from 'pinia'
import { createApp, watch } from 'vue'
import type { Router } from 'vue-router'
import App from './App.vue'
import { dropPlanDayPrefetch, prefetchPlanDay } from './composables/usePlanDay'
import { EARLY_PEOPLE_KEY } from './early'
import { createDesktopGuard, EarlyAnswer } from './guard'
import { api } from './api'
import { enableRemoteCommands, platform } from './platform'
import { releaseEarlyHold } from './platform/early'
import { shellListen, updateFeedOff } from './platform/shell'
import { createAppRouter, preloadView } from './router'
import { errorText, useAuthStore, type StartupStatus } from './stores/auth'
import { useLocalUserStore, type LocalUserSession } from './stores/localUser'
import { usePeopleCache } from './stores/peopleCache'
import { useThemeStore } from './stores/theme'
import { useUiPrefsStore } from './stores/uiPrefs'
import { feedMissing, useUpdaterStore } from './stores/updater'
import { todayYmd } from './utils/day'
import { wizardUnfinished } from './views/setup/resume'
import './style.css'
// In the page's one style sheet: added later by the plan grid's code, its root variables made the
// browser style the whole document again.
import './plan/planTints.css'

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
  // The start's four questions at once, each a round trip through the shell: the mode, the
  // update, the start-up state and the signed-in user. All four are answered by this computer in
  // client mode too, so none waits on the mode; the guard takes the answers as its first asks.
  // The page's inline script (early.ts) has sent them already: these calls take its answers.
  const mode = api.call('get_app_mode')
  // A copy without an update feed asks no check: the program could only refuse it (the updater
  // store starts off then).
  const update = updateFeedOff() ? null : new EarlyAnswer(api.call('check_for_update'))
  const startup = new EarlyAnswer(api.call('get_startup_state'))
  const session = new EarlyAnswer(api.call('local_user_session'))
  const pinia = createPinia()
  const app = createApp(App).use(pinia)
  const router = createAppRouter('desktop')
  const firstPath = location.hash.slice(1) || '/'
  preloadView(router, firstPath)
  // The first view's own first questions go with them: a window that is not signed in or is a
  // client does not take their answers, one that opened while the program started asks again.
  prefetchFirstView(router.resolve(firstPath))
  // After the questions: the browser sends six requests to the shell at a time, and the start's
  // line in the debug log can wait its turn.
  debugEvent('main_start', `href=${location.href}`)
  limitContextMenu()
  const auth = useAuthStore(pinia)
  const localUser = useLocalUserStore(pinia)
  const updater = useUpdaterStore(pinia)
  // Once a user is known to be signed in, the people list, which nearly every view shows names
  // from, loads beside the rest of the start instead of after the first view has mounted.
  // The page's next start asks it before its own script has loaded when this one had a user of
  // its own (a client asks its hub).
  watch(
    () => localUser.loggedIn,
    (signedIn) => {
      if (signedIn) usePeopleCache().prefetch()
      rememberEarlyPeople(signedIn && !platform.remote)
    },
    { flush: 'sync' },
  )
  // The start-up state the early question found: a session read while the program was still
  // starting may predate its automatic sign-in.
  let startupSeen: StartupStatus | null = null
  router.beforeEach(
    createDesktopGuard({
      checkForUpdate: async () =>
        update === null
          ? null
          : (update.take() ?? api.call('check_for_update')).catch((e: unknown) => {
              if (feedMissing(e)) updater.checkFailed(e)
              throw e
            }),
      offerUpdate: (info) => updater.setInfo(info),
      refreshStartup: async () => {
        const early = startup.take()
        const status = await auth.refreshStartup(early ?? undefined)
        if (early) startupSeen = status
        return status
      },
      isSetUp: () => auth.loggedIn,
      needsFirstUser: () => auth.startupStatus === 'needs_local_user',
      wizardUnfinished,
      isSignedIn: () => localUser.loggedIn,
      // The early answer counts only when it names a user and the program had started when it
      // was asked; "nobody" is asked again, since the sign-in may have come after it.
      refreshLocalUser: async () => {
        const early = session.take()
        if (early && startupSeen !== null && startupSeen !== 'loading') {
          const answer = await early.catch(() => null)
          if (answer?.id !== null && answer?.id !== undefined) return localUser.refresh(Promise.resolve(answer))
        }
        await localUser.refresh()
        if (!localUser.loggedIn) dropPlanDayPrefetch()
      },
      isRemote: () => platform.remote,
      sleep: (ms) => new Promise((r) => setTimeout(r, ms)),
    }),
  )
  // The mode first: installing the router starts the first navigation, whose guard asks it.
  try {
    if ((await mode) === 'client') {
      dropPlanDayPrefetch()
      enableClientMode()
    }
  } catch (e) {
    debugEvent('app_mode_read_failed', errorText(e))
  }
  app.use(router)
  // The page's other commands wait for the plan view's or the people view's first frame
  // (platform/early.ts); a window that opens on another view, or is sent to one, has none to wait for.
  router.isReady().then(
    () => !['plan', 'people'].includes(String(router.currentRoute.value.name)) && releaseEarlyHold(),
    () => releaseEarlyHold(),
  )
  useThemeStore(pinia).hydrate()
  useUiPrefsStore(pinia).hydrate()
  debugEvent('theme_hydrated')
  app.mount('#app')
  debugEvent('ui_mounted')
}

/** The hint for the next start's early questions (see early.ts); storage may be unavailable. */
function rememberEarlyPeople(on: boolean) {
  try {
    if (on) localStorage.setItem(EARLY_PEOPLE_KEY, '1')
    else localStorage.removeItem(EARLY_PEOPLE_KEY)
  } catch {
    // no storage: the next start asks the list once it knows the user
  }
}

/** The first view's own first questions, asked at the start (only the plan view has them). */
function prefetchFirstView(to: ReturnType<Router['resolve']>) {
  if (to.name !== 'plan') return
  const day = to.query.day
  prefetchPlanDay(typeof day === 'string' && day !== '' ? day : todayYmd())
}

/** A client of a hub: most commands go to the hub, and a lost hub session locks the window. */
function enableClientMode() {
  enableRemoteCommands()
  rememberEarlyPeople(false)
  shellListen('client_session_expired', () => {
    if (!location.hash.startsWith('#/lock')) location.hash = '#/lock'
  }).catch(() => {})
}

// The desktop page's start; the LAN page has its own (main-web.ts), so that neither build's first
// script carries the other's start and what only it imports.
void bootDesktop()
