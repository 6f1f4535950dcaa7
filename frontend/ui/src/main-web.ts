// The LAN page's start: the browser signs in to this computer's web server, and every command goes
// over HTTP to /api/. The desktop page starts from main.ts.
import { createPinia } from 'pinia'
import { createApp } from 'vue'
import AppWeb from './AppWeb.vue'
import { createWebGuard } from './guard'
import { createAppRouter, preloadView } from './router'
import { useThemeStore } from './stores/theme'
import { useUiPrefsStore } from './stores/uiPrefs'
import { useWebAuthStore } from './stores/webAuth'
import './style.css'
import './plan/planTints.css'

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

bootWeb()
