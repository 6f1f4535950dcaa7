// Both builds of the user interface mount in Chromium against the real program: the desktop
// build from the command bridge (the main window's asset set, under its policy), the LAN build
// from the web server.
import assert from 'node:assert/strict'
import { existsSync } from 'node:fs'
import { after, before, test } from 'node:test'
import { openBrowser } from './lib/browser.mjs'
import { startProgram } from './lib/program.mjs'

let program
let browser

before(async () => {
  program = await startProgram()
  browser = await openBrowser({ program })
})

after(async () => {
  await browser?.close()
  const exit = await program?.stop()
  assert.deepEqual(exit, { code: 0, signal: null }, 'quorel ends cleanly on SIGTERM')
})

test('the desktop build mounts from the asset set and reaches the program', async () => {
  const page = await browser.page()
  const refused = []
  // A command the program refuses answers 422 on the bridge, which the browser also logs as a
  // failed load: that is an answer the frame handles, not a page fault.
  page.on('console', (m) => {
    if (m.type() !== 'error') return
    if (/status of 422 \(Unprocessable Entity\)/.test(m.text())) return
    refused.push(m.text())
  })
  const res = await page.goto(`${program.bridge}/`)
  assert.equal(res.status(), 200)
  const csp = res.headers()['content-security-policy']
  assert.match(csp, /^default-src 'self'; connect-src 'self' ipc: http:\/\/\* https:\/\/\*; img-src 'self' data:;/)
  assert.match(csp, /script-src 'self'( 'sha256-[A-Za-z0-9+/]+=*')+/)

  await page.locator('#app main[data-platform="desktop"]').waitFor()
  // A fresh program opens the first-run wizard; the version comes from the program, through the
  // shell command bridge the page uses.
  await page.getByText('Quorel Kurulumu').waitFor()
  assert.equal(await page.evaluate(() => window.__QUOREL_IPC__.invoke('plugin:app|version', {})), '1.5.0')
  // A hash route keeps the page at "/".
  await page.evaluate(() => (location.hash = '#/plan'))
  assert.equal(new URL(page.url()).pathname, '/')

  const state = await page.evaluate(() => window.__QUOREL_IPC__.invoke('get_startup_state', {}))
  assert.ok(['loading', 'needs_setup'].includes(state.status), JSON.stringify(state))
  assert.deepEqual(refused, [], 'no page errors (a policy refusal shows here)')
  const denied = await page.evaluate(() => window.__QUOREL_IPC__.invoke('plugin:fs|read_file', {}).catch((e) => e))
  assert.equal(denied, 'Command plugin:fs|read_file not allowed by ACL')
  assert.ok(existsSync(await browser.screenshot(page, 'desktop')))
})

test('the policy of the desktop pages holds in the browser', async () => {
  const page = await browser.page()
  await page.goto(`${program.bridge}/`)
  await page.locator('#app main[data-platform="desktop"]').waitFor()
  const outcome = await page.evaluate(async () => {
    const violations = []
    document.addEventListener('securitypolicyviolation', (e) => violations.push(e.violatedDirective))
    // An inline script and a script of another origin are refused.
    const inline = document.createElement('script')
    inline.textContent = 'window.__inlineRan = true'
    document.body.append(inline)
    const foreign = document.createElement('script')
    foreign.src = 'http://127.0.0.2:9/x.js'
    document.body.append(foreign)
    // A data: image and an inline style are allowed.
    const img = new Image()
    const loaded = new Promise((r) => {
      img.onload = () => r(img.naturalWidth)
      img.onerror = () => r(-1)
    })
    img.src = 'data:image/svg+xml,' + encodeURIComponent('<svg xmlns="http://www.w3.org/2000/svg" width="3" height="2"/>')
    const styled = document.createElement('div')
    styled.setAttribute('style', 'width: 37px')
    document.body.append(styled)
    const width = await loaded
    await new Promise((r) => setTimeout(r, 100))
    return { inlineRan: window.__inlineRan === true, violations, width, styled: styled.getBoundingClientRect().width }
  })
  assert.equal(outcome.inlineRan, false)
  assert.ok(outcome.violations.filter((v) => v.startsWith('script-src')).length >= 2, JSON.stringify(outcome))
  assert.equal(outcome.width, 3)
  assert.equal(outcome.styled, 37)
})

test('the LAN build mounts from the web server on a path route', async () => {
  const page = await browser.page()
  const res = await page.goto(`${program.web}/plan/kontrol`)
  assert.equal(res.status(), 200)
  assert.equal(res.headers()['cache-control'], 'no-cache, must-revalidate')
  await page.locator('#app main[data-platform="web"]').waitFor()
  // Signed out, every address of the LAN build leads to its sign-in page.
  assert.equal(new URL(page.url()).pathname, '/login')
  assert.equal(await page.getByTestId('version').count(), 0)
  assert.ok(existsSync(await browser.screenshot(page, 'web')))
})
