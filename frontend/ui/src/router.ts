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
  { path: '/outdated', name: 'outdated', component: pending, meta: { skipAll: true } },
  { path: '/setup', name: 'setup', component: pending },
  { path: '/', name: 'live', component: pending },
  { path: '/history', name: 'history', component: pending },
  { path: '/people', name: 'people', component: pending },
  { path: '/plan', name: 'plan', component: pending },
  { path: '/plan/kopyala', name: 'plan-copy', component: pending },
  { path: '/plan/ice-aktar', name: 'plan-import', component: pending },
  { path: '/plan/kontrol', alias: '/plan/kiyasla', name: 'plan-check', component: pending },
  { path: '/plan/tercihler', alias: '/plan/sirala', name: 'plan-educator-prefs', component: pending },
  { path: '/plan/tespit', name: 'plan-detect', component: pending },
  { path: '/plan/ders-turleri', name: 'plan-lesson-kinds', component: pending },
  { path: '/servisler', alias: '/settings/servisler', name: 'services', component: pending },
  { path: '/screens', name: 'screens', component: pending },
  { path: '/screens/yeni', name: 'screen-new', component: pending },
  { path: '/screens/:id', name: 'screen-edit', component: pending },
  { path: '/settings', name: 'settings', component: pending },
  { path: '/mebbis-match', name: 'mebbis-match', component: pending },
  { path: '/bkds', name: 'bkds-compare', component: pending },
  { path: '/report', name: 'report', component: pending },
  { path: '/lock', name: 'lock', component: pending },
  { path: '/lock/recover', name: 'recover', component: pending },
  { path: '/users', name: 'users', component: pending },
  { path: '/mobile', name: 'mobile', component: pending },
]

/** The desktop window routes by the part after "#" (its page stays "/"); browsers by path. */
export function createAppRouter(kind: 'desktop' | 'web'): Router {
  if (kind === 'desktop') return createRouter({ history: createWebHashHistory(), routes: desktopRoutes })
  // The LAN build: the same views on path addresses, anything unknown on the live view.
  return createRouter({
    history: createWebHistory('/'),
    routes: [
      ...desktopRoutes.filter((r) => r.name !== 'outdated'),
      { path: '/:pathMatch(.*)*', name: 'unknown', component: pending },
    ],
  })
}
