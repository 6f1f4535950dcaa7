import { createDesktopPlatform } from './desktop'
import type { Platform } from './types'
import { createWebPlatform } from './web'

export type { Platform } from './types'

// The define is a constant of the build: the other implementation is dead code and is dropped.
export const platform: Platform = __QUOREL_PLATFORM__ === 'desktop' ? createDesktopPlatform() : createWebPlatform()
