import { afterEach, describe, expect, it, vi } from 'vitest'
import { defineComponent, h, nextTick, ref } from 'vue'
import { mount } from '../testing/mount'
import { tabStops, useModal } from './useModal'

// A dialog of three buttons that opens while `open` is set; its close is recorded.
function dialog(name: string, open = ref(true), close: (() => void) | null = vi.fn()) {
  const component = defineComponent({
    setup() {
      const panel = ref<HTMLElement | null>(null)
      useModal(panel, close, () => open.value)
      return () =>
        open.value
          ? h('div', { ref: panel, role: 'dialog', 'aria-label': name }, [
              h('button', `${name} 1`),
              h('button', { disabled: true }, `${name} off`),
              h('button', `${name} 2`),
              h('button', `${name} 3`),
            ])
          : null
    },
  })
  return { component, open, close }
}

const button = (text: string) => [...document.querySelectorAll('button')].find((b) => b.textContent === text) as HTMLButtonElement
const focused = () => document.activeElement?.textContent
const press = (key: string, shiftKey = false) => {
  const e = new KeyboardEvent('keydown', { key, shiftKey, bubbles: true, cancelable: true })
  ;(document.activeElement ?? document.body).dispatchEvent(e)
  return e
}

function opener(text: string) {
  const b = document.createElement('button')
  b.textContent = text
  document.body.append(b)
  b.focus()
  return b
}

afterEach(() => {
  document.body.innerHTML = ''
})

describe('the common dialog keys', () => {
  it('take the focus in, go round at both ends, close on Escape and give the focus back', async () => {
    const start = opener('open')
    const d = dialog('A')
    const m = mount(d.component)
    await nextTick()
    expect(focused()).toBe('A 1')
    button('A 3').focus()
    expect(press('Tab').defaultPrevented).toBe(true)
    expect(focused()).toBe('A 1')
    press('Tab', true)
    expect(focused()).toBe('A 3')
    // Between the ends the browser moves the focus itself.
    button('A 2').focus()
    expect(press('Tab').defaultPrevented).toBe(false)
    // A focus that escaped (a click on the page behind) is brought back by the next Tab.
    start.focus()
    press('Tab')
    expect(focused()).toBe('A 1')

    press('Escape')
    expect(d.close).toHaveBeenCalledTimes(1)
    d.open.value = false
    await nextTick()
    expect(document.activeElement).toBe(start)
    m.unmount()
  })

  it('stack: only the dialog on top hears the keys, and each gives the focus back to its opener', async () => {
    const start = opener('open')
    const a = dialog('A')
    const ma = mount(a.component)
    await nextTick()
    button('A 2').focus()
    const b = dialog('B')
    const mb = mount(b.component)
    await nextTick()
    expect(focused()).toBe('B 1')
    press('Tab', true)
    expect(focused()).toBe('B 3')
    press('Escape')
    expect(b.close).toHaveBeenCalledTimes(1)
    expect(a.close).not.toHaveBeenCalled()
    mb.unmount()
    expect(focused()).toBe('A 2')
    press('Escape')
    expect(a.close).toHaveBeenCalledTimes(1)
    ma.unmount()
    expect(document.activeElement).toBe(start)
  })

  it('leave Escape to a pop-over that claimed it, and do nothing without a close', async () => {
    opener('open')
    const d = dialog('A')
    const m = mount(d.component)
    await nextTick()
    const claim = (e: KeyboardEvent) => e.key === 'Escape' && e.preventDefault()
    window.addEventListener('keydown', claim, true)
    press('Escape')
    window.removeEventListener('keydown', claim, true)
    expect(d.close).not.toHaveBeenCalled()
    m.unmount()

    const question = dialog('Q', ref(true), null)
    const mq = mount(question.component)
    await nextTick()
    expect(press('Escape').defaultPrevented).toBe(false)
    expect(focused()).toBe('Q 1')
    mq.unmount()
  })

  it('keep the focus where a click put it when that click closed the dialog', async () => {
    const start = opener('open')
    const elsewhere = opener('elsewhere')
    start.focus()
    const d = dialog('A')
    const m = mount(d.component)
    await nextTick()
    elsewhere.focus()
    d.open.value = false
    await nextTick()
    expect(document.activeElement).toBe(elsewhere)
    // Opened again, it takes the focus again.
    d.open.value = true
    await nextTick()
    await nextTick()
    expect(focused()).toBe('A 1')
    m.unmount()
    expect(document.activeElement).toBe(elsewhere)
  })

  it('give the focus back to a button disabled while its work opened the dialog, not to one merely left', async () => {
    for (const disabled of [true, false]) {
      const start = opener('Bağlan')
      start.blur()
      start.disabled = disabled
      // Chromium takes the focus from a control it disables, to the page's body, and says so with a
      // focusout of the control; the test's page does neither by itself.
      start.dispatchEvent(new FocusEvent('focusout', { bubbles: true }))
      const d = dialog('A')
      const m = mount(d.component)
      await nextTick()
      expect(focused()).toBe('A 1')
      start.disabled = false
      d.open.value = false
      await nextTick()
      expect(document.activeElement).toBe(disabled ? start : document.body)
      m.unmount()
      start.remove()
    }
  })

  it('count a group of radio buttons as one stop: its checked one, else its first', () => {
    const root = document.createElement('div')
    root.innerHTML =
      '<button>a</button><input type="radio" name="g" value="1"><input type="radio" name="g" value="2" checked>' +
      '<input type="radio" name="h" value="1"><input type="radio" name="h" value="2"><input type="hidden"><a>no link</a>'
    document.body.append(root)
    const stops = tabStops(root).map((el) => (el instanceof HTMLInputElement ? `${el.name}${el.value}` : el.textContent))
    expect(stops).toEqual(['a', 'g2', 'h1'])
  })
})
