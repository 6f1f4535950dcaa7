import { onBeforeUnmount, watch, type Ref } from 'vue'

// The one keyboard behaviour of every dialog and menu: when it opens the focus moves into it
// (unless one of its own controls took it already), Tab and Shift+Tab go round its controls and
// never reach the page behind, Escape asks to close it as its close button does, and once it has
// closed the focus goes back to the control that had it before. Open dialogs stack: only the one
// on top hears the keys, so Escape closes a confirm question and not the drawer beneath it.

interface Layer {
  panel: () => HTMLElement | null | undefined
  close: (() => void) | null
  opener: HTMLElement | null
}

const layers: Layer[] = []

// The control that lost the focus by being disabled, the focus going nowhere: a button busy with
// the work it started, which then opens a dialog. That dialog's opener is the button, which
// takes the focus back once the dialog closes (the browser leaves a disabled control's focus on
// the page's body).
let disabledAway: HTMLElement | null = null
if (typeof document !== 'undefined') {
  document.addEventListener(
    'focusout',
    (e) => {
      const t = e.target
      disabledAway = !e.relatedTarget && t instanceof HTMLElement && t.matches(':disabled') ? t : null
    },
    true,
  )
  document.addEventListener('focusin', () => (disabledAway = null), true)
}

function openerNow(): HTMLElement | null {
  const active = document.activeElement
  if (active instanceof HTMLElement && active !== document.body) return active
  return disabledAway?.isConnected ? disabledAway : null
}

const CANDIDATES = 'a[href], area[href], button, input, select, textarea, iframe, summary, [tabindex], [contenteditable="true"]'

function shown(el: HTMLElement): boolean {
  if (typeof el.checkVisibility === 'function') return el.checkVisibility({ visibilityProperty: true })
  return el.getClientRects().length > 0
}

/** The controls of `root` that Tab stops at, in document order. */
export function tabStops(root: HTMLElement): HTMLElement[] {
  const all = [...root.querySelectorAll<HTMLElement>(CANDIDATES)].filter(
    (el) =>
      el.tabIndex >= 0 &&
      !el.matches(':disabled') &&
      !(el instanceof HTMLInputElement && el.type === 'hidden') &&
      !el.closest('[inert]') &&
      shown(el),
  )
  // A group of radio buttons is one stop, as the browser counts it: its checked one, else its first.
  const groups = new Map<string, HTMLInputElement>()
  for (const el of all) {
    if (!(el instanceof HTMLInputElement) || el.type !== 'radio' || !el.name) continue
    const held = groups.get(el.name)
    if (!held || (el.checked && !held.checked)) groups.set(el.name, el)
  }
  return all.filter((el) => !(el instanceof HTMLInputElement && el.type === 'radio' && el.name) || groups.get(el.name) === el)
}

function focusInto(panel: HTMLElement) {
  const active = document.activeElement
  if (active && active !== panel && panel.contains(active)) return
  const first = panel.querySelector<HTMLElement>('[autofocus]') ?? tabStops(panel)[0]
  if (first) first.focus()
  else {
    // Nothing to stop at: the dialog itself holds the focus, so the keys still reach it.
    if (!panel.hasAttribute('tabindex')) panel.tabIndex = -1
    panel.focus()
  }
}

/** The stop after (or before) `from` in document order, going round at the ends. */
function nextStop(stops: HTMLElement[], from: Element | null, back: boolean): HTMLElement {
  if (from) {
    if (back) {
      for (let i = stops.length - 1; i >= 0; i--) if (stops[i]!.compareDocumentPosition(from) & Node.DOCUMENT_POSITION_FOLLOWING) return stops[i]!
    } else {
      for (const s of stops) if (s.compareDocumentPosition(from) & Node.DOCUMENT_POSITION_PRECEDING) return s
    }
  }
  return back ? stops[stops.length - 1]! : stops[0]!
}

function onKey(e: KeyboardEvent) {
  const top = layers[layers.length - 1]
  if (!top || e.isComposing) return
  if (e.key === 'Escape') {
    // A pop-over inside the dialog (a picker's list) closes first and claims the key.
    if (e.defaultPrevented || !top.close) return
    e.preventDefault()
    top.close()
    return
  }
  if (e.key !== 'Tab' || e.altKey || e.ctrlKey || e.metaKey) return
  const panel = top.panel()
  if (!panel) return
  const stops = tabStops(panel)
  const active = document.activeElement
  const inside = !!active && active !== panel && panel.contains(active)
  if (stops.length === 0) {
    e.preventDefault()
    focusInto(panel)
    return
  }
  const at = inside ? stops.indexOf(active as HTMLElement) : -1
  // Between its first and last stop the browser moves the focus as it would anyway.
  if (at >= 0 && (e.shiftKey ? at > 0 : at < stops.length - 1)) return
  e.preventDefault()
  nextStop(stops, inside ? active : null, e.shiftKey).focus()
}

function push(layer: Layer) {
  if (layers.length === 0) window.addEventListener('keydown', onKey)
  layers.push(layer)
}

function remove(layer: Layer) {
  const i = layers.indexOf(layer)
  if (i < 0) return
  layers.splice(i, 1)
  if (layers.length === 0) window.removeEventListener('keydown', onKey)
  // The focus returns only when it is still in the dialog or was lost with it: a click elsewhere
  // that closed a menu keeps the focus where the click put it.
  const active = document.activeElement
  const panel = layer.panel()
  const lost = !active || active === document.body || !active.isConnected || (!!panel && panel.contains(active))
  if (lost && layer.opener?.isConnected) layer.opener.focus({ preventScroll: true })
}

/**
 * Gives the dialog or menu whose element is `panel` the common keyboard behaviour while `open`
 * answers true (by default while the component is mounted). `close` is what its close button
 * does; null where the dialog has no such button (Escape then does nothing).
 */
export function useModal(panel: Readonly<Ref<HTMLElement | null | undefined>>, close: (() => void) | null, open: () => boolean = () => true) {
  let layer: Layer | null = null
  // Opened, and the focus not yet moved in: that waits until the dialog has been drawn.
  let entering = false

  function activate() {
    if (layer) return
    layer = { panel: () => panel.value, close, opener: openerNow() }
    entering = true
    push(layer)
  }
  function deactivate() {
    if (!layer) return
    const l = layer
    layer = null
    entering = false
    remove(l)
  }

  // Synchronous, so the focus leaves while the dialog's elements are still in the page.
  watch(open, (on) => (on ? activate() : deactivate()), { immediate: true, flush: 'sync' })
  watch(
    () => (open() ? panel.value : null),
    (el) => {
      if (!el || !entering || !layer) return
      entering = false
      if (layers[layers.length - 1] === layer) focusInto(el)
    },
    { flush: 'post' },
  )
  onBeforeUnmount(deactivate)
}
