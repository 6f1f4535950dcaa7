// The page's one shared state: the route views and the renderers read it, the boot and the
// connection write it. Phase changes go through setPhase so the presence follower hears them.
const fresh = () => ({
  phase: 'login',
  errorCode: '',
  screenKind: '',
  payload: null,
  peerStats: { lastSnapshotAt: 0 },
  reconnect: { attempt: 0, nextRetryAt: 0 },
  connectionEpoch: 0,
  inputCode: '',
  inputPassword: '',
  activeCode: '',
})
export const app = fresh()

let redrawHook = () => {}
const listeners = new Set()

/** The view library's redraw, installed once the router is mounted. */
export function setRedraw(fn) {
  redrawHook = fn
}

export function redraw() {
  try {
    redrawHook()
  } catch {
    // drawing is the view library's business
  }
}

/** Registers a listener of phase changes (next, previous); answers its removal. */
export function onPhaseChange(listener) {
  listeners.add(listener)
  return () => listeners.delete(listener)
}

export function setPhase(phase, errorCode = '') {
  if (app.phase === phase && app.errorCode === errorCode) return
  const previous = app.phase
  app.phase = phase
  app.errorCode = errorCode
  redraw()
  for (const listener of [...listeners]) {
    try {
      listener(phase, previous)
    } catch {
      // one listener's fault stops no other
    }
  }
}

/** Back to the state of a fresh page (tests). */
export function resetApp() {
  Object.assign(app, fresh())
  listeners.clear()
  redrawHook = () => {}
}
