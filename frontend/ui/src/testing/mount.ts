// A small mount for component tests: the component in a fresh element of the page, its emitted
// events recorded by name.
import { createApp, h, nextTick, type Component, type Plugin } from 'vue'

export async function flushPromises(): Promise<void> {
  for (let i = 0; i < 5; i++) {
    await new Promise((r) => setTimeout(r, 0))
    await nextTick()
  }
}

export function mount(
  component: Component,
  options: { props?: Record<string, unknown>; plugins?: Plugin[]; events?: string[] } = {},
) {
  const emitted: Record<string, unknown[][]> = {}
  const listeners = new Proxy({} as Record<string, (...a: unknown[]) => void>, {
    get: (_, key: string) => (...args: unknown[]) => (emitted[key] ??= []).push(args),
  })
  const names = options.events ?? []
  const on: Record<string, (...a: unknown[]) => void> = {}
  for (const n of names) on[`on${n[0].toUpperCase()}${n.slice(1)}`] = listeners[n]
  const el = document.createElement('div')
  document.body.append(el)
  const app = createApp({ render: () => h(component, { ...options.props, ...on }) })
  for (const p of options.plugins ?? []) app.use(p)
  app.mount(el)
  return {
    el,
    emitted: (name: string) => emitted[name],
    buttons: () => [...document.querySelectorAll('button')] as HTMLButtonElement[],
    unmount: () => {
      app.unmount()
      el.remove()
    },
  }
}
