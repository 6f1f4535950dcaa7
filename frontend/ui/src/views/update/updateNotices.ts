import { fill, texts } from '../../texts'

/** "Son kontrol" of the updates card: how long ago the last answered check was, or "Hiç". */
export function lastCheckedText(lastCheckedAt: number | null, now: number): string {
  if (lastCheckedAt === null) return texts.update.neverChecked
  const s = Math.max(0, Math.round((now - lastCheckedAt) / 1000))
  if (s < 60) return fill(texts.update.secondsAgo, { n: s })
  const m = Math.round(s / 60)
  if (m < 60) return fill(texts.update.minutesAgo, { n: m })
  return fill(texts.update.hoursAgo, { n: Math.round(m / 60) })
}

export const MENU_WIDTH = 256
const MARGIN = 8

/**
 * Where the help-video panel opens: 8 px below the trigger, its right side on the trigger's right
 * side, kept 8 px inside the window on both edges.
 */
export function placeMenu(trigger: { bottom: number; right: number }, windowWidth: number): { top: number; left: number } {
  const maxLeft = Math.max(MARGIN, windowWidth - MENU_WIDTH - MARGIN)
  const left = Math.min(Math.max(trigger.right - MENU_WIDTH, MARGIN), maxLeft)
  return { top: trigger.bottom + MARGIN, left }
}
