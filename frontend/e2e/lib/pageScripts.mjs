// Init scripts the browser tests install in their pages. Each runs inside the page on its own,
// so each must name nothing outside its body.

/**
 * The test's network namespace has only the loopback interface, which Chromium reports as being
 * offline; the screen app believes the browser, so the page is told it is online.
 */
export function assumeOnline() {
  Object.defineProperty(Navigator.prototype, 'onLine', { get: () => true, configurable: true })
}

/**
 * Records the frequency of each tone started (`window.__tones`) and the text of each sentence
 * spoken (`window.__spoken`), passing both on to the page's real audio and speech.
 */
export function recordSound() {
  window.__tones = []
  window.__spoken = []
  const Base = window.AudioContext
  if (Base) {
    window.AudioContext = class extends Base {
      createOscillator() {
        const osc = super.createOscillator()
        const start = osc.start.bind(osc)
        osc.start = (...a) => {
          window.__tones.push(osc.frequency.value)
          return start(...a)
        }
        return osc
      }
    }
  }
  if (window.speechSynthesis) {
    const speak = window.speechSynthesis.speak.bind(window.speechSynthesis)
    window.speechSynthesis.speak = (u) => {
      window.__spoken.push(u.text)
      return speak(u)
    }
  }
}

/**
 * Writes down each toast the page raises (`window.__toasts`: { kind, message }, in order) as it is
 * put into the document, so a test can see a toast that stood for less time than the test took to
 * look (drawn.mjs: toastShown).
 */
export function recordToasts() {
  window.__toasts = []
  const note = (el) => {
    // The message and, for a failure, the text it came with: every paragraph, not the buttons.
    const parts = [...el.querySelectorAll('p')].map((p) => p.textContent ?? '')
    const message = (parts.length ? parts.join(' ') : (el.textContent ?? '')).replace(/\s+/g, ' ').trim()
    window.__toasts.push({ kind: el.dataset.kind, message, covers: covered(el) })
  }
  // The controls and titles a toast lies over and that the user could reach but for it. Taken as
  // the toast is put in, where it will stand: its place in its column, not its sliding entrance.
  const covered = (el) => {
    const host = el.parentElement
    const h = host.getBoundingClientRect()
    const box = { left: h.left + el.offsetLeft, top: h.top + el.offsetTop }
    box.right = box.left + el.offsetWidth
    box.bottom = box.top + el.offsetHeight
    const out = []
    // Out of the way while the page is probed under it (not hidden: a toast that is coming in
    // would keep its visibility for the length of its transition).
    const was = host.style.display
    host.style.display = 'none'
    try {
      for (const c of document.querySelectorAll('button, a[href], input, select, textarea, summary, [role="button"], h1, h2')) {
        if (host.contains(c) || !c.checkVisibility()) continue
        const r = c.getBoundingClientRect()
        const left = Math.max(r.left, box.left)
        const right = Math.min(r.right, box.right)
        const top = Math.max(r.top, box.top)
        const bottom = Math.min(r.bottom, box.bottom)
        if (right - left < 1 || bottom - top < 1) continue
        // Reachable there: nothing else (a dimmed backdrop, a dialog) lies on it.
        const hit = document.elementFromPoint((left + right) / 2, (top + bottom) / 2)
        if (hit && (hit === c || c.contains(hit))) out.push(c.getAttribute('aria-label') || c.textContent.trim().slice(0, 40))
      }
    } finally {
      host.style.display = was
    }
    return out
  }
  new MutationObserver((changes) => {
    for (const c of changes) {
      for (const n of c.addedNodes) {
        if (!(n instanceof Element)) continue
        if (n.matches('[role="status"][data-kind]')) note(n)
        n.querySelectorAll('[role="status"][data-kind]').forEach(note)
      }
    }
  }).observe(document, { subtree: true, childList: true })
}
