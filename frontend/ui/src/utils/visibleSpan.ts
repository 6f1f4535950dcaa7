// The part of an element's vertical extent that can be seen through the boxes that clip it (the
// window and every scrolling ancestor), as an offset from the element's own top and a height.

export interface Extent {
  top: number
  bottom: number
}

/** Below this many pixels in view the whole element is used: nothing sensible fits in less. */
export const MIN_VISIBLE = 48

export function visibleSpan(el: Extent, clips: Extent[]): { top: number; height: number } {
  const top = Math.max(el.top, ...clips.map((c) => c.top))
  const bottom = Math.min(el.bottom, ...clips.map((c) => c.bottom))
  if (bottom - top < MIN_VISIBLE) return { top: 0, height: Math.max(0, el.bottom - el.top) }
  return { top: top - el.top, height: bottom - top }
}
