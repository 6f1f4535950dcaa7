// The page of the screen render benchmark: the display-screen app takes a daily-attendance
// snapshot from the real producer's feed, then opening its envelope is timed against applying the
// opened snapshot (movement differences against the previous one, ordering) and drawing it, in
// turns, same page.
import m from 'mithril'
import { deriveScreenKey, openSnapshotEnvelope } from '../screen/src/crypto/envelope.js'
import { DailyAttendanceRenderer } from '../screen/src/kinds/dailyAttendance.js'

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)]

/** The key and the first snapshot message of the screen's feed, as the app's connection gets them. */
function firstSnapshot(url, password) {
  return new Promise((resolve, reject) => {
    const ws = new WebSocket(url)
    let key = null
    ws.onmessage = async (ev) => {
      const msg = JSON.parse(ev.data)
      if (msg.t === 'handshake') {
        key = await deriveScreenKey(password, msg.salt, msg.iterations)
        ws.send(JSON.stringify({ t: 'ready', peer_id: msg.peer_id }))
      } else if (msg.t === 'snapshot' && key) {
        ws.close()
        resolve({ key, envelope: msg.payload })
      }
    }
    ws.onclose = (ev) => reject(new Error(`the screen feed closed (${ev.code}) before a snapshot`))
  })
}

/** Tries the feed again, as the app does, while the new screen's producer is still starting. */
async function feed(url, password, attempts = 100) {
  for (let i = 1; ; i++) {
    try {
      return await firstSnapshot(url, password)
    } catch (e) {
      if (i >= attempts) throw e
      await new Promise((r) => setTimeout(r, 300))
    }
  }
}

window.runScreenRenderBench = async ({ url, code, password, rounds }) => {
  const { key, envelope } = await feed(url, password)
  const silent = { announce() {}, vibrate() {} }
  const opens = []
  const applies = []
  let rows = 0
  let drawn = 0
  for (let i = 0; i < rounds; i++) {
    let t = performance.now()
    const payload = openSnapshotEnvelope(key, envelope)
    opens.push(performance.now() - t)

    // The screen already shows the previous snapshot (the same day, a separate object as a
    // fresh message gives); the new one is compared with it, ordered and drawn.
    const previous = openSnapshotEnvelope(key, envelope)
    const renderer = new DailyAttendanceRenderer(silent)
    const root = document.createElement('div')
    document.body.appendChild(root)
    renderer.apply(previous, code)
    m.render(root, renderer.view(previous))
    void root.offsetHeight

    t = performance.now()
    renderer.apply(payload, code)
    m.render(root, renderer.view(payload))
    void root.offsetHeight
    applies.push(performance.now() - t)

    rows = payload.rows.length
    drawn = root.querySelectorAll('li').length
    m.render(root, null)
    root.remove()
    clearInterval(renderer.tick)
    clearInterval(renderer.sweep)
  }
  return { openMs: median(opens), applyMs: median(applies), rows, drawn, envelopeBytes: envelope.ciphertext.length }
}
