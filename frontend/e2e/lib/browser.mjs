// Debian's Chromium, driven by playwright-core: headless, a fresh profile per run, Istanbul's
// time zone (or the one a test gives) and the Turkish locale, Playwright's clock for timers, and a
// record of the toasts each page raises (recordToasts). No browser is downloaded.
import { mkdirSync, mkdtempSync, rmSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { chromium } from 'playwright-core'
import { recordToasts } from './pageScripts.mjs'
import { scaled, testNow } from './time.mjs'

const FLAGS = [
  '--headless',
  '--no-sandbox',
  '--disable-gpu',
  '--disable-quic',
  '--no-first-run',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
]

/**
 * A client of the program's loopback command bridge, as the desktop window's pages see it. The
 * page's own origin is the bridge; its token comes from the test (`attach`), asked when first
 * needed, so one browser serves several programs and a program that restarted with a new token.
 */
export function ipcClient() {
  const bridge = location.origin
  const token = async () => {
    const t = await window.__quorelBridgeToken(bridge)
    if (!t) throw new Error(`no program attached at ${bridge}`)
    return t
  }
  const call = async (command, args) => {
    const res = await fetch(`${bridge}/__ipc/invoke`, {
      method: 'POST',
      headers: { authorization: `Bearer ${await token()}`, 'content-type': 'application/json' },
      body: JSON.stringify({ command, args: args ?? {} }),
    })
    const body = await res.json().catch(() => null)
    // As the window's bridge does: a failed command rejects with its error value, a text or an
    // object (people and merge errors), unchanged.
    if (!res.ok) throw body && typeof body === 'object' && 'error' in body ? body.error : `HTTP ${res.status}`
    return body
  }
  let socket = null
  const handlers = new Map()
  const connect = async () => {
    if (socket) return socket
    const ws = new WebSocket(`${bridge.replace(/^http/, 'ws')}/__ipc/events?token=${await token()}`)
    if (socket) {
      ws.close()
      return socket
    }
    socket = ws
    ws.onmessage = (m) => {
      const { event, payload } = JSON.parse(m.data)
      for (const h of handlers.get(event) ?? []) h(payload)
    }
    ws.onclose = () => socket === ws && (socket = null)
    return ws
  }
  window.__QUOREL_IPC__ = {
    invoke: call,
    async listen(event, handler) {
      const ws = await connect()
      if (ws.readyState === WebSocket.CONNECTING) await new Promise((r) => ws.addEventListener('open', r, { once: true }))
      if (!handlers.has(event)) handlers.set(event, new Set())
      handlers.get(event).add(handler)
      return () => handlers.get(event)?.delete(handler)
    },
  }
}

/**
 * Opens Chromium with a fresh profile. `program` (from startProgram) gives the bridge that the
 * injected `window.__QUOREL_IPC__` talks to; `attach` adds another (or a new token for one).
 * `bridgeClient: false` injects none: the pages get what the program serves them. `timezoneId`
 * is the browser's own zone (Istanbul unless given).
 * Answers { context, page(), newPage(), attach(program), screenshot(page, name), close() }.
 */
export async function openBrowser({ program, screenshots, bridgeClient = true, timezoneId = 'Europe/Istanbul' } = {}) {
  const profile = mkdtempSync(join(tmpdir(), 'quorel-chromium-'))
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: process.env.QUOREL_CHROMIUM ?? '/usr/bin/chromium',
    headless: true,
    args: FLAGS,
    timezoneId,
    locale: 'tr-TR',
    viewport: { width: 1280, height: 800 },
  })
  // Playwright's own waits (locators, navigations) from the same scale as every other deadline.
  context.setDefaultTimeout(scaled(30000))
  context.setDefaultNavigationTimeout(scaled(30000))
  const tokens = new Map()
  const attach = (p) => tokens.set(new URL(p.bridge).origin, p.token)
  await context.exposeFunction('__quorelBridgeToken', (origin) => tokens.get(origin) ?? null)
  if (bridgeClient) await context.addInitScript(ipcClient)
  await context.addInitScript(recordToasts)
  if (program) attach(program)
  // The pages' clock starts at the tests' own (the machine's unless QUOREL_TEST_CLOCK sets it).
  await context.clock.install({ time: testNow() })
  const dir = screenshots ?? process.env.QUOREL_UI_SCREENSHOTS
  if (dir) mkdirSync(dir, { recursive: true })
  return {
    context,
    attach,
    async page() {
      return context.pages()[0] ?? (await context.newPage())
    },
    /** Another tab of the same browser (a LAN browser beside the window, a second program). */
    newPage() {
      return context.newPage()
    },
    async screenshot(page, name) {
      if (!dir) return null
      const path = join(dir, `${name}.png`)
      // A dialog still fading in would show the page through it: finished transitions only.
      await page.screenshot({ path, fullPage: true, animations: 'disabled' })
      return path
    },
    async close() {
      await context.close()
      rmSync(profile, { recursive: true, force: true })
    },
  }
}
