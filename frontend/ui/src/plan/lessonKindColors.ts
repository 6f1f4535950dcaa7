// The named colours of lesson kinds and services, and the badge look they give.
import { PALETTE } from '../../../shared/palette.mjs'

export { PALETTE }
export const PALETTE_NAMES = Object.keys(PALETTE)

export function paletteColor(name: string | null | undefined): string | null {
  if (!name || !Object.prototype.hasOwnProperty.call(PALETTE, name)) return null
  return PALETTE[name]
}

/** Inline style of a badge in a palette colour; null means the neutral ghost badge. */
export function badgeStyle(name: string | null | undefined): Record<string, string> | null {
  const hex = paletteColor(name)
  if (!hex) return null
  return { backgroundColor: `${hex}22`, color: hex, borderColor: `${hex}55` }
}
