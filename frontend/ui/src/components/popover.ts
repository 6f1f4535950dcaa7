// Where a picker's pop-over opens: under its button, clamped inside the window, or above the
// button when too little room is left below and more above.
export interface PopoverBox {
  left: number
  top: number
}

export function placePopover(
  button: { left: number; top: number; bottom: number },
  window: { width: number; height: number },
  o: { width: number; gap: number; margin: number; needBelow: number; height?: number },
): PopoverBox {
  const left = Math.min(Math.max(o.margin, button.left), Math.max(o.margin, window.width - o.width - o.margin))
  const below = window.height - button.bottom
  const above = button.top
  if (below < o.needBelow && above > below) {
    return { left, top: Math.max(o.margin, button.top - o.gap - (o.height ?? o.needBelow)) }
  }
  return { left, top: button.bottom + o.gap }
}
