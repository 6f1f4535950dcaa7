import { createDesktopPlatform } from './desktop'
import type { Platform } from './types'
import { createWebPlatform } from './web'

export type { EventHandler, EventLinkHandler, EventMessage, Platform, Unsubscribe } from './types'

// The define is a constant of the build: the other implementation is dead code and is dropped.
export const platform: Platform = __QUOREL_PLATFORM__ === 'desktop' ? createDesktopPlatform() : createWebPlatform()

/** Called once at boot when the program answers that it runs as a client of a hub. */
export function enableRemoteCommands(): void {
  platform.remote = true
}
