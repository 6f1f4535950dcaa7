/// <reference types="vite/client" />

// Which platform implementation this bundle carries: set at build time, one per bundle.
declare const __QUOREL_PLATFORM__: 'desktop' | 'web'

declare module '*.vue' {
  import type { DefineComponent } from 'vue'
  const component: DefineComponent<object, object, unknown>
  export default component
}

interface Window {
  // The desktop shell's command bridge, when the page runs in the main window.
  __QUOREL_IPC__?: {
    invoke(command: string, args?: Record<string, unknown>): Promise<unknown>
    listen(event: string, handler: (payload: unknown) => void): Promise<() => void>
    // A browser's bridge (the program's loopback address) only: its events socket opened or ended.
    watchLink?(handler: (state: 'open' | 'lost') => void): () => void
    // Whether this copy checks for updates (an update feed is configured); a bridge that does not
    // say is asked as if it did.
    readonly updateFeed?: boolean
  }
}
