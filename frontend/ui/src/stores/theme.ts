import { defineStore } from 'pinia'
import { ref } from 'vue'
import { platform } from '../platform'

export type ThemeName = 'zuv-light' | 'zuv-dark'
export const THEME_KEY = 'zuv-theme'

interface ViewTransitionDocument {
  startViewTransition?: (update: () => void) => { ready: Promise<void> }
}

/** Whether a theme change may be animated on this page. */
export function themeChangeAnimates(): boolean {
  const doc = document as unknown as ViewTransitionDocument
  if (typeof doc.startViewTransition !== 'function') return false
  // WebKitGTK draws view transitions badly; the Linux window switches at once.
  if (navigator.userAgent.toLowerCase().includes('linux')) return false
  return !window.matchMedia?.('(prefers-reduced-motion: reduce)').matches
}

/** The light or dark theme, remembered by this browser. */
export const useThemeStore = defineStore('theme', () => {
  const current = ref<ThemeName>('zuv-light')

  function apply(theme: ThemeName) {
    current.value = theme
    document.documentElement.setAttribute('data-theme', theme)
    try {
      localStorage.setItem(THEME_KEY, theme)
    } catch {
      // kept for this page only
    }
    void platform.setWindowBackground(theme === 'zuv-dark' ? 'dark' : 'light')
  }

  function hydrate() {
    let stored: string | null = null
    try {
      stored = localStorage.getItem(THEME_KEY)
    } catch {
      stored = null
    }
    apply(stored === 'zuv-dark' ? 'zuv-dark' : 'zuv-light')
  }

  function toggle(event?: MouseEvent) {
    const next: ThemeName = current.value === 'zuv-dark' ? 'zuv-light' : 'zuv-dark'
    if (!themeChangeAnimates()) {
      apply(next)
      return
    }
    const x = event ? event.clientX : window.innerWidth / 2
    const y = event ? event.clientY : window.innerHeight / 2
    const radius = Math.hypot(Math.max(x, window.innerWidth - x), Math.max(y, window.innerHeight - y))
    const transition = (document as unknown as Required<ViewTransitionDocument>).startViewTransition(() => apply(next))
    transition.ready
      .then(() => {
        document.documentElement.animate(
          { clipPath: [`circle(0px at ${x}px ${y}px)`, `circle(${radius}px at ${x}px ${y}px)`] },
          { duration: 400, easing: 'ease-in-out', pseudoElement: '::view-transition-new(root)' },
        )
      })
      .catch(() => {})
  }

  return { current, hydrate, apply, toggle }
})
