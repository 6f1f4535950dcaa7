import { describe, expect, it } from 'vitest'
import { createAppRouter } from './router'

describe('createAppRouter', () => {
  it('routes the desktop window by fragment and browsers by path', async () => {
    const desktop = createAppRouter('desktop')
    const web = createAppRouter('web')
    expect(desktop.options.history.createHref('/plan/kontrol')).toBe('#/plan/kontrol')
    expect(web.options.history.createHref('/plan/kontrol')).toBe('/plan/kontrol')
  })

  it('sends every path to the shell view', async () => {
    const router = createAppRouter('web')
    await router.push('/any/path')
    expect(router.currentRoute.value.name).toBe('home')
  })
})
