// Keeps each flash band's text inside its band: the band's type is made smaller (down to a floor
// that stays readable) until the text fits, and a name still too long for the smallest type is cut
// to the lines that fit, with an ellipsis. Bands share the overlay's height equally, so six
// readings at once, or one 200-character name, would otherwise spill over the neighbouring band.
//
// A band is an element with `data-fit-band`; inside it `data-fit-content` holds the texts and
// `data-fit-name` the name. The band scales its type with the CSS variable `--fit` (1 at full size).
import { nextTick, onBeforeUnmount, onMounted, watch, type Ref } from 'vue'

// The smallest scale tried; the band's own styles keep every text above a pixel floor.
const MIN_FIT = 0.2
// Halvings of the scale's range: the fit is found to within 1 % of the full size.
const STEPS = 7

function clampName(name: HTMLElement | null, lines: number) {
  if (!name) return
  const s = name.style
  if (lines <= 0) {
    s.removeProperty('display')
    s.removeProperty('-webkit-box-orient')
    s.removeProperty('-webkit-line-clamp')
    s.removeProperty('overflow')
    name.removeAttribute('data-cut')
    return
  }
  s.setProperty('display', '-webkit-box')
  s.setProperty('-webkit-box-orient', 'vertical')
  s.setProperty('-webkit-line-clamp', String(lines))
  s.setProperty('overflow', 'hidden')
  name.setAttribute('data-cut', String(lines))
}

function lineHeightOf(el: HTMLElement): number {
  const cs = getComputedStyle(el)
  const lh = parseFloat(cs.lineHeight)
  const size = parseFloat(cs.fontSize) || 16
  if (!Number.isFinite(lh)) return size * 1.2
  // A bare factor ("1.05") where a browser answers the specified value.
  return lh < 4 ? lh * size : lh
}

/** Fits one band's texts into it; answers whether they fit. */
export function fitBand(band: HTMLElement): boolean {
  const content = band.querySelector<HTMLElement>('[data-fit-content]')
  if (!content) return true
  const name = band.querySelector<HTMLElement>('[data-fit-name]')
  const cs = getComputedStyle(band)
  const room = () => band.clientHeight - (parseFloat(cs.paddingTop) || 0) - (parseFloat(cs.paddingBottom) || 0)
  const fits = () => content.offsetHeight <= room() + 0.5 && content.scrollWidth <= content.clientWidth + 0.5
  const scale = (s: number) => band.style.setProperty('--fit', String(s))

  clampName(name, 0)
  scale(1)
  if (fits()) return true
  scale(MIN_FIT)
  if (fits()) {
    let lo = MIN_FIT
    let hi = 1
    for (let i = 0; i < STEPS; i++) {
      const mid = (lo + hi) / 2
      scale(mid)
      if (fits()) lo = mid
      else hi = mid
    }
    scale(lo)
    return true
  }
  if (!name) return false
  // The smallest type does not hold the whole name: as many of its lines as there is room for.
  const others = content.offsetHeight - name.offsetHeight
  let lines = Math.max(1, Math.floor((room() - others) / lineHeightOf(name)))
  clampName(name, lines)
  while (!fits() && lines > 1) clampName(name, --lines)
  return fits()
}

/** Fits every band under `root` now, when `changes` changes and when the overlay is resized. */
export function useFitBands(root: Readonly<Ref<HTMLElement | null>>, changes: () => unknown) {
  const fitAll = () => {
    for (const band of root.value?.querySelectorAll<HTMLElement>('[data-fit-band]') ?? []) fitBand(band)
  }
  let frame = 0
  const schedule = () => {
    if (frame || typeof requestAnimationFrame === 'undefined') return
    frame = requestAnimationFrame(() => {
      frame = 0
      fitAll()
    })
  }
  let observer: ResizeObserver | null = null
  onMounted(() => {
    fitAll()
    if (root.value && typeof ResizeObserver !== 'undefined') {
      observer = new ResizeObserver(schedule)
      observer.observe(root.value)
    }
  })
  watch(changes, () => void nextTick(fitAll), { flush: 'post' })
  onBeforeUnmount(() => {
    observer?.disconnect()
    if (frame) cancelAnimationFrame(frame)
  })
  return { fitAll }
}
