// The part of an element's vertical extent that can be seen through the boxes that clip it (the
// window and every scrolling ancestor), as an offset from the element's own top and a height.

export interface Extent {
  top: number
  bottom: number
}

/** Below this many pixels in view the whole element is used: nothing sensible fits in less. */
export const MIN_VISIBLE = 48

/**
 * The span in view; when it is lower than `need` (what its content takes at the least), it reaches
 * past the element into what is in view below it, then above it, as far as `need` or the view.
 */
export function visibleSpan(el: Extent, clips: Extent[], need = 0): { top: number; height: number } {
  const viewTop = Math.max(...clips.map((c) => c.top))
  const viewBottom = Math.min(...clips.map((c) => c.bottom))
  let top = Math.max(el.top, viewTop)
  let bottom = Math.min(el.bottom, viewBottom)
  if (bottom - top < MIN_VISIBLE) return { top: 0, height: Math.max(0, el.bottom - el.top) }
  if (bottom - top < need) bottom = Math.min(viewBottom, top + need)
  if (bottom - top < need) top = Math.max(viewTop, bottom - need)
  return { top: top - el.top, height: bottom - top }
}
