// The few calls that go to the desktop shell directly, never forwarded to a hub nor reported as
// failures: the updater, the client-mode session watch and the failure report itself.
import { windowBridge, type ShellBridge } from './desktop'

let override: ShellBridge | null = null

function shellBridge(): ShellBridge {
  if (override) return override
  if (__QUOREL_PLATFORM__ !== 'desktop') throw new Error('no desktop shell in this build')
  return windowBridge()
}

export async function shellInvoke<T = unknown>(command: string, args?: Record<string, unknown>): Promise<T> {
  return (await shellBridge().invoke(command, args ?? {})) as T
}

/** Whether the shell says this copy has no update feed, so that no update is ever checked. */
export function updateFeedOff(): boolean {
  try {
    return shellBridge().updateFeed === false
  } catch {
    return false
  }
}

/** Listens through the shell; the handler gets the bare payload. */
export async function shellListen(event: string, handler: (payload: unknown) => void): Promise<() => void> {
  return shellBridge().listen(event, (payload) => {
    try {
      handler(payload)
    } catch (e) {
      console.error('event handler failed:', e)
    }
  })
}

/** Test hook: a bridge standing in for the shell's. */
export function setShellBridgeForTest(bridge: ShellBridge | null): void {
  override = bridge
}
