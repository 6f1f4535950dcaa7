import type { Platform } from './types'

function bridge() {
  const ipc = window.__QUOREL_IPC__
  if (!ipc) throw new Error('desktop command bridge unavailable')
  return ipc
}

/** The main window: commands and shell commands go through the shell's command bridge. */
export function createDesktopPlatform(): Platform {
  return {
    kind: 'desktop',
    call: <T>(command: string, args: Record<string, unknown> = {}) => bridge().invoke(command, args) as Promise<T>,
    version: async () => String(await bridge().invoke('plugin:app|version', {})),
  }
}
