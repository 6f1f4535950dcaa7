import { createPinia } from 'pinia'
import { afterEach, describe, expect, it, vi } from 'vitest'
import { createApp, nextTick } from 'vue'
import App from './App.vue'
import { platform } from './platform'
import { createAppRouter } from './router'
import { useUpdaterStore } from './stores/updater'
import { flushPromises } from './testing/mount'

afterEach(() => vi.restoreAllMocks())

/** Mounts the whole page with every call to the program left unanswered. */
async function mountPage() {
  document.body.innerHTML = '<div id="app"></div>'
  // The start page asks the program for its readings; here nothing answers.
  vi.spyOn(platform, 'call').mockImplementation(() => new Promise(() => {}))
  vi.spyOn(platform, 'subscribe').mockImplementation(() => new Promise(() => {}))
  const pinia = createPinia()
  const router = createAppRouter(platform.kind)
  const app = createApp(App).use(pinia).use(router)
  app.mount('#app')
  await router.isReady()
  await nextTick()
  return { app, pinia }
}

describe('the page', () => {
  it('mounts into #app with the build platform of its bundle', async () => {
    const { app } = await mountPage()
    const main = document.querySelector('#app main')
    expect(main?.getAttribute('data-platform')).toBe('web')
    expect(main?.textContent).toContain('Canlı Akış')
    app.unmount()
  })

  it("a desktop window's update dialog, whose code loads when an update is offered, opens and closes", async () => {
    // The dialog is the desktop window's; the test build is the LAN one.
    const kind = platform.kind
    Object.defineProperty(platform, 'kind', { value: 'desktop', configurable: true })
    try {
      const { app, pinia } = await mountPage()
      const dialog = () => document.querySelector('[role="dialog"][aria-label="Yeni sürüm mevcut"]')
      await flushPromises()
      expect(dialog()).toBeNull()
      const updater = useUpdaterStore(pinia)
      updater.phase = { kind: 'available', info: { version: '2.0.0', current_version: '1.0.0', notes: '', pub_date: '', mandatory: false } }
      updater.openModal()
      await vi.waitFor(() => expect(dialog()?.textContent).toContain('2.0.0'))
      updater.closeModal()
      await flushPromises()
      expect(dialog()).toBeNull()
      app.unmount()
    } finally {
      Object.defineProperty(platform, 'kind', { value: kind, configurable: true })
    }
  })
})
