import { createPinia } from 'pinia'
import { describe, expect, it, vi } from 'vitest'
import { createApp, nextTick } from 'vue'
import App from './App.vue'
import { platform } from './platform'
import { createAppRouter } from './router'

describe('the page', () => {
  it('mounts into #app with the build platform of its bundle', async () => {
    document.body.innerHTML = '<div id="app"></div>'
    // The start page asks the program for its readings; here nothing answers.
    vi.spyOn(platform, 'call').mockImplementation(() => new Promise(() => {}))
    vi.spyOn(platform, 'subscribe').mockImplementation(() => new Promise(() => {}))
    const router = createAppRouter(platform.kind)
    createApp(App).use(createPinia()).use(router).mount('#app')
    await router.isReady()
    await nextTick()
    const main = document.querySelector('#app main')
    expect(main?.getAttribute('data-platform')).toBe('web')
    expect(main?.textContent).toContain('Canlı Akış')
  })
})
