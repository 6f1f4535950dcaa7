// The live feed's page 1 as the browser tests read it, and the page's event sockets cut and let
// back, for the tests of what the feed shows once its events are back.
import assert from 'node:assert/strict'
import { until } from './hub.mjs'
import { scaled } from './time.mjs'

/**
 * An init script: the page's event sockets can be cut and kept from coming back. While `__cut` is
 * set, a socket the page asks for is given up before it connects, as one to an unreachable
 * program fails; `__dropEvents()` closes the open ones; `__refused()` counts the given-up ones.
 */
export function cutEvents() {
  const Real = window.WebSocket
  const made = []
  let refused = 0
  window.__cut = false
  window.__dropEvents = () => {
    for (const ws of made) if (ws.readyState === Real.OPEN || ws.readyState === Real.CONNECTING) ws.close()
  }
  window.__refused = () => refused
  window.WebSocket = class extends Real {
    constructor(url, protocols) {
      super(url, protocols)
      made.push(this)
      if (window.__cut) {
        refused++
        this.close()
      }
    }
  }
}

/** The uuids of the feed's rows, top first. */
export const feedRows = (p) => p.locator('[data-testid="live-table"] tbody tr[data-uuid]').evaluateAll((rows) => rows.map((r) => r.dataset.uuid))

const bar = (p) => p.getByTestId('connection')
const connected = (p) => bar(p).getByText('Bağlı', { exact: true })

/**
 * Waits until page 1 shows `top` (uuids, newest first) above every other row the test knows of,
 * then `below` under them. Rows it does not know are left out: a demo Zuv stand-in adds readings
 * of its own at the present time, which rightly go above readings the test stored a while ago.
 */
export async function feedTopIs(p, top, below, what) {
  const known = new Set([...top, ...below])
  const rows = async () => (await feedRows(p)).filter((uuid) => known.has(uuid))
  const want = JSON.stringify(top)
  await until(what, async () => JSON.stringify((await rows()).slice(0, top.length)) === want, 30000).catch(async (e) => {
    throw new Error(`${e.message}: rows ${JSON.stringify(await feedRows(p))}`)
  })
  assert.deepEqual((await rows()).slice(top.length, top.length + below.length), below)
}

/**
 * Cuts the page's event socket while `during()` runs (it makes the program store readings) and
 * until the page has failed twice more to come back, then lets it back and waits until the status
 * bar says "Bağlı" again.
 */
export async function whileEventsAreCut(p, during) {
  await connected(p).waitFor({ timeout: scaled(60000) })
  await p.evaluate(() => {
    window.__cut = true
    window.__dropEvents()
  })
  await bar(p).getByText('Quorel yanıt vermiyor, tekrar deneniyor...', { exact: true }).waitFor({ timeout: scaled(30000) })
  await during()
  await until('two failed reconnects', () => p.evaluate(() => window.__refused() >= 2))
  assert.equal(await connected(p).count(), 0)
  await p.evaluate(() => (window.__cut = false))
  // The next attempt is due within 16 s of the page's clock: the clock goes there at once.
  await p.clock.fastForward(20000)
  await connected(p).waitFor({ timeout: scaled(30000) })
}
