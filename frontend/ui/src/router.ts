import { createRouter, createWebHashHistory, createWebHistory, type Router } from 'vue-router'
import HomeView from './views/HomeView.vue'

/** The desktop window routes by the part after "#" (its page stays "/"); browsers by path. */
export function createAppRouter(kind: 'desktop' | 'web'): Router {
  return createRouter({
    history: kind === 'desktop' ? createWebHashHistory() : createWebHistory('/'),
    routes: [{ path: '/:pathMatch(.*)*', name: 'home', component: HomeView }],
  })
}
