// A one-line text field that shows all of its text: a textarea as tall as the lines its text wraps
// to at the field's width, whatever that width is (a narrow column, a resized window). A field of
// one line would scroll the end of a long name out of sight. The text stays on one line of its
// own: Enter adds no line break and a pasted one becomes a blank (`oneLine`).
import type { Directive } from 'vue'

/** A field's text without line breaks: each run of them is one blank. */
export const oneLine = (text: string): string => text.replace(/[\r\n]+/g, ' ')

function fit(el: HTMLTextAreaElement) {
  // The borders are outside the scroll height; `auto` first, so that a shorter text shrinks it.
  el.style.height = 'auto'
  el.style.height = `${el.scrollHeight + el.offsetHeight - el.clientHeight}px`
}

const observers = new WeakMap<HTMLTextAreaElement, ResizeObserver>()

/** `v-fit-height` on a textarea: its height follows its text and its width. */
export const vFitHeight: Directive<HTMLTextAreaElement> = {
  mounted(el) {
    fit(el)
    el.addEventListener('input', () => fit(el))
    if (typeof ResizeObserver === 'undefined') return
    let width = el.clientWidth
    // Only a change of width changes the lines; the height set here is not one. The fit waits for
    // the next frame, so that it does not resize what the observer is reporting on.
    const observer = new ResizeObserver(() => {
      if (el.clientWidth === width) return
      width = el.clientWidth
      requestAnimationFrame(() => fit(el))
    })
    observer.observe(el)
    observers.set(el, observer)
  },
  // The text set by the program (a row drawn again for another person, a reset).
  updated(el) {
    fit(el)
  },
  beforeUnmount(el) {
    observers.get(el)?.disconnect()
    observers.delete(el)
  },
}
