// What a page drew against what the program did. A page draws only some of the states it passes
// through (two events in one task, an answer that overtakes an event, a timer that runs out before
// the test looks), so a test asserts what happened (the program's events, the stored result) and
// that every state the page drew is one of them, in order: never that it drew one it only passed
// through.
import assert from 'node:assert/strict'
import { until } from './hub.mjs'
import { scaled } from './time.mjs'

/**
 * Starts writing down, on `page`, each state `state` reads from its document (a text; nothing,
 * null or '' is no state), whenever the document changes and the state differs from the last one
 * written. `state` runs inside the page and names nothing outside its body. `drawn(page, name)`
 * answers the list.
 */
export async function watchDrawn(page, name, state) {
  await page.evaluate(`(${install})(${JSON.stringify(name)}, ${state})`)
}

function install(name, state) {
  window.__drawn ??= {}
  const seen = (window.__drawn[name] = [])
  const note = () => {
    const s = state()
    if (s !== undefined && s !== null && s !== '' && seen.at(-1) !== s) seen.push(s)
  }
  note()
  new MutationObserver(note).observe(document, { subtree: true, childList: true, characterData: true, attributes: true })
}

/** The states of `name` that `page` drew since watchDrawn, in order. */
export const drawn = (page, name) => page.evaluate((n) => window.__drawn?.[n] ?? null, name)

/**
 * Asserts that `seen` is a subsequence of `happened`: each entry of `seen` is an entry of
 * `happened`, in the same order (entries of `happened` may be left out, none added or moved).
 */
export function assertSubsequence(seen, happened, what = 'what was drawn') {
  let i = 0
  for (const s of seen) {
    while (i < happened.length && happened[i] !== s) i++
    assert.ok(
      i < happened.length,
      `${what} is not a subsequence of what happened: ${JSON.stringify(s)} out of place\n` +
        `drawn:    ${JSON.stringify(seen)}\nhappened: ${JSON.stringify(happened)}`,
    )
    i++
  }
}

/**
 * Starts writing down, on a desktop page (one on the program's command bridge), the payload of each
 * `event` the program sends it; once this answers, the page follows the event. `heard(page,
 * event)` answers the payloads in the order they came.
 */
export async function listenFor(page, event) {
  await page.evaluate(async (e) => {
    window.__heard ??= {}
    const list = (window.__heard[e] = [])
    await window.__QUOREL_IPC__.listen(e, (payload) => list.push(payload))
  }, event)
}

/** The payloads of `event` that `page` was sent since listenFor, in order. */
export const heard = (page, event) => page.evaluate((e) => window.__heard?.[e] ?? null, event)

/**
 * Waits until the page has raised a toast whose message holds `text` (is `text` with exact), as
 * the recordToasts init script wrote it down, however briefly it stood; answers its message. Each
 * toast counts once: a later wait for the same text needs a toast raised again.
 */
export async function toastShown(page, text, { exact = false, ms = 30000 } = {}) {
  const found = await until(
    `the toast "${text}"`,
    () =>
      page.evaluate(
        ([t, ex]) => {
          const hit = (window.__toasts ?? []).find((x) => !x.taken && (ex ? x.message === t : x.message.includes(t)))
          if (!hit) return null
          hit.taken = true
          return hit.message
        },
        [text, exact],
      ),
    ms,
  ).catch(async (e) => {
    const raised = await page.evaluate(() => (window.__toasts ?? []).map((x) => x.message)).catch(() => [])
    throw new Error(`${e.message}; the page raised ${JSON.stringify(raised)}`)
  })
  return found
}

/**
 * The controls and titles the first toast holding `text` lay over when it came, by their labels
 * (pageScripts.mjs: recordToasts); waits for the toast as `toastShown` does.
 */
export async function toastCovers(page, text, ms = 30000) {
  return until(
    `the toast "${text}"`,
    () => page.evaluate((t) => (window.__toasts ?? []).find((x) => x.message.includes(t))?.covers ?? null, text),
    ms,
  )
}

/**
 * Waits until an alert on `page` holds `text`, failing after the suite's deadline with the texts
 * of the alerts that did stand then: a wrong message fails as itself, not as a bare timeout.
 */
export async function alertShown(page, text, ms = 60000) {
  const alerts = page.getByRole('alert')
  return until(`the alert "${text}"`, async () => (await alerts.allTextContents()).some((t) => t.includes(text)), ms).catch(
    async (e) => {
      const standing = await alerts.allTextContents().catch(() => [])
      throw new Error(`${e.message}; the alerts standing: ${JSON.stringify(standing)}`)
    },
  )
}

/**
 * Asserts that beside a name too long for its lines, within one list button, the times keep one
 * line at their own width while the name gives way (cut, whole in its title), and the button stays
 * inside its list.
 */
export async function assertTimesBesideLongName(button, fullName, timesText) {
  const look = await button.evaluate((el, [full, times]) => {
    const name = [...el.querySelectorAll('*')].find((n) => n.textContent === full)
    const time = [...el.querySelectorAll('*')].find((n) => n.textContent === times)
    const range = document.createRange()
    range.selectNodeContents(time)
    // The width the times take on one line of their own, in their own type.
    const alone = time.cloneNode(true)
    alone.style.cssText = 'position: absolute; white-space: nowrap; visibility: hidden'
    el.append(alone)
    const natural = alone.getBoundingClientRect().width
    alone.remove()
    return {
      lines: new Set([...range.getClientRects()].map((r) => Math.round(r.top))).size,
      width: time.getBoundingClientRect().width,
      natural,
      // Cut at the end of its line, or below the lines it may take.
      cut: name.scrollWidth > name.clientWidth || name.scrollHeight > name.clientHeight,
      title: name.title,
      inside: el.getBoundingClientRect().right <= el.closest('ul').getBoundingClientRect().right + 0.5,
    }
  }, [fullName, timesText])
  assert.equal(look.lines, 1, JSON.stringify(look))
  assert.ok(look.width >= look.natural - 0.5, JSON.stringify(look))
  assert.equal(look.cut, true, JSON.stringify(look))
  assert.equal(look.title, fullName)
  assert.equal(look.inside, true, JSON.stringify(look))
}

/**
 * The box of the element `locator` finds, once it is drawn and has stood still for a frame: what a
 * test moves the mouse to or measures. A locator waits for its element to exist, not to be drawn
 * (`boundingBox()` answers null for one not laid out, or replaced in the meantime), and a box read
 * while the page still lays out is not where the element stands a moment later. The frames are
 * Playwright's own, so a page whose clock the test holds still is measured all the same.
 */
export async function steadyBox(locator, ms = 30000) {
  return until(
    `a still box of ${locator}`,
    async () => {
      await locator.waitFor({ state: 'visible', timeout: scaled(ms) })
      const el = await locator.elementHandle({ timeout: scaled(ms) })
      try {
        await el.evaluate((e) => delete e.__steadyBox)
        const still = await locator.page().waitForFunction(
          (e) => {
            if (!e.isConnected) return 'replaced'
            const r = e.getBoundingClientRect()
            const box = `${r.x} ${r.y} ${r.width} ${r.height}`
            const same = r.width > 0 && r.height > 0 && e.__steadyBox === box
            e.__steadyBox = box
            return same && 'still'
          },
          el,
          { polling: 'raf', timeout: scaled(ms) },
        )
        if ((await still.jsonValue()) !== 'still') return null
        return await el.boundingBox()
      } finally {
        await el.dispose()
      }
    },
    ms,
  )
}
