import { createRouter, createWebHashHistory, createWebHistory, type RouteRecordRaw, type Router } from 'vue-router'

declare module 'vue-router' {
  interface RouteMeta {
    /** The view fills the window alone: no status bar, no sidebar. */
    skipAll?: boolean
  }
}

// Views load on first use. Routes whose view has not been built yet show the placeholder page.
const pending = () => import('./views/HomeView.vue')

/** The routes of the desktop window; the LAN build serves the same views on path addresses. */
export const desktopRoutes: RouteRecordRaw[] = [
  { path: '/outdated', name: 'outdated', component: () => import('./views/OutdatedView.vue'), meta: { skipAll: true } },
  { path: '/setup', name: 'setup', component: () => import('./views/SetupWizardView.vue') },
  { path: '/', name: 'live', component: () => import('./views/LiveView.vue') },
  { path: '/history', name: 'history', component: () => import('./views/HistoryView.vue') },
  { path: '/people', name: 'people', component: () => import('./views/PeopleView.vue') },
  { path: '/plan', name: 'plan', component: () => import('./views/PlanView.vue') },
  { path: '/plan/kopyala', name: 'plan-copy', component: () => import('./views/PlanCopyView.vue') },
  { path: '/plan/ice-aktar', name: 'plan-import', component: () => import('./views/PlanImportView.vue') },
  { path: '/plan/kontrol', alias: '/plan/kiyasla', name: 'plan-check', component: () => import('./views/PlanCheckView.vue') },
  { path: '/plan/tercihler', alias: '/plan/sirala', name: 'plan-educator-prefs', component: () => import('./views/EducatorPrefsView.vue') },
  { path: '/plan/tespit', name: 'plan-detect', component: () => import('./views/PlanDetectView.vue') },
  { path: '/plan/ders-turleri', name: 'plan-lesson-kinds', component: () => import('./views/LessonKindsView.vue') },
  { path: '/servisler', alias: '/settings/servisler', name: 'services', component: () => import('./views/ServicesView.vue') },
  { path: '/screens', name: 'screens', component: () => import('./views/ScreensView.vue') },
  { path: '/screens/yeni', name: 'screen-new', component: () => import('./views/ScreenEditView.vue') },
  { path: '/screens/:id', name: 'screen-edit', component: () => import('./views/ScreenEditView.vue') },
  { path: '/settings', name: 'settings', component: () => import('./views/SettingsView.vue') },
  { path: '/mebbis-match', name: 'mebbis-match', component: () => import('./views/MebbisMatchView.vue') },
  { path: '/bkds', name: 'bkds-compare', component: () => import('./views/BkdsCompareView.vue') },
  { path: '/report', name: 'report', component: () => import('./views/SessionReportView.vue') },
  { path: '/lock', name: 'lock', component: () => import('./views/LockView.vue') },
  { path: '/lock/recover', name: 'recover', component: () => import('./views/RecoveryView.vue') },
  { path: '/users', name: 'users', component: () => import('./views/UsersView.vue') },
  { path: '/mobile', name: 'mobile', component: () => import('./views/MobileAppView.vue') },
]

/** Pages that only make sense on the computer that runs the program. */
const DESKTOP_ONLY: ReadonlySet<string> = new Set(['outdated', 'setup', 'mebbis-match', 'lock', 'recover', 'mobile'])

/** The desktop window routes by the part after "#" (its page stays "/"); browsers by path. */
export function createAppRouter(kind: 'desktop' | 'web'): Router {
  if (kind === 'desktop') return createRouter({ history: createWebHashHistory(), routes: desktopRoutes })
  // The LAN build: its own sign-in, the shared views on path addresses, and an empty page for an
  // address without a view (its layout draws no shell for it either).
  return createRouter({
    history: createWebHistory('/'),
    routes: [
      { path: '/login', name: 'login', component: () => import('./views/WebLoginView.vue') },
      ...desktopRoutes.filter((r) => !DESKTOP_ONLY.has(r.name as string)),
      { path: '/:pathMatch(.*)*', name: 'unknown', component: { render: () => null } },
    ],
  })
}

/**
 * Starts loading the code of the view at an address, so that the first navigation finds it
 * loaded once its guard has answered instead of fetching it only then.
 */
export function preloadView(router: Router, to: string): void {
  try {
    for (const record of router.resolve(to).matched) {
      const view = record.components?.default
      if (typeof view === 'function') (view as () => Promise<unknown>)().catch(() => {})
    }
  } catch {
    // an address the router cannot read: its navigation says so
  }
}
