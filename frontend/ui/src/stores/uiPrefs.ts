import { defineStore } from 'pinia'
import { ref } from 'vue'

export const SIDEBAR_KEY = 'zuv.ui.sidebarCollapsed'

/** Remembered layout choices of this browser. */
export const useUiPrefsStore = defineStore('uiPrefs', () => {
  const sidebarCollapsed = ref(false)

  function hydrate() {
    try {
      sidebarCollapsed.value = localStorage.getItem(SIDEBAR_KEY) === '1'
    } catch {
      sidebarCollapsed.value = false
    }
  }
  function setSidebarCollapsed(value: boolean) {
    sidebarCollapsed.value = value
    try {
      localStorage.setItem(SIDEBAR_KEY, value ? '1' : '0')
    } catch {
      // kept for this page only
    }
  }
  const toggleSidebar = () => setSidebarCollapsed(!sidebarCollapsed.value)

  return { sidebarCollapsed, hydrate, setSidebarCollapsed, toggleSidebar }
})
