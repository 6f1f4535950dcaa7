// The harness end to end: the program, set up through the command bridge against the fake Zuv
// server, polls it; an activity added to the fake while everything runs reaches the page as the
// program's own `activity_new` event.
import assert from 'node:assert/strict'
import { after, before, test } from 'node:test'
import { openBrowser } from './lib/browser.mjs'
import { answerOneTenant, control, startFakes } from './lib/fakes.mjs'
import { startProgram } from './lib/program.mjs'
import { scaled } from './lib/time.mjs'

let fakes
let program
let browser

before(async () => {
  fakes = await startFakes(['zuv', 'tenant-check'])
  await answerOneTenant(fakes)
  program = await startProgram({ env: { QUOREL_TENANT_CHECK_URL: fakes['tenant-check'].url } })
  browser = await openBrowser({ program })
})

after(async () => {
  await browser?.close()
  await program?.stop()
  await fakes?.stop()
})

const sleep = (ms) => new Promise((r) => setTimeout(r, ms))

test('an activity added to the fake Zuv server reaches the page as activity_new', async () => {
  const page = await browser.page()
  await page.goto(`${program.bridge}/`)
  await page.locator('#app main[data-platform="desktop"]').waitFor()

  // Boot finished: the setup needs the database.
  const booted = Date.now() + scaled(10000)
  for (;;) {
    const state = await page.evaluate(() => window.__QUOREL_IPC__.invoke('get_startup_state', {}))
    if (state.status !== 'loading') break
    assert.ok(Date.now() < booted, 'the program still loads its database')
    await sleep(100)
  }
  await control(`${fakes.zuv.control}/individuals`, [{ uuid: 'p-1', full_name: 'A*** Y***', individual_type: 1 }])

  // The page listens before the program is set up, as the live view would.
  await page.evaluate(() => {
    window.__seen = []
    return window.__QUOREL_IPC__.listen('activity_new', (payload) => window.__seen.push(payload))
  })
  const setup = await page.evaluate(
    (zuv) =>
      window.__QUOREL_IPC__
        .invoke('setup_credentials', { args: { server_url: zuv.url, username: zuv.username, password: zuv.password } })
        .catch((e) => ({ error: e })),
    fakes.zuv,
  )
  assert.equal(setup, null, JSON.stringify(setup))

  const now = new Date().toISOString()
  await control(`${fakes.zuv.control}/activities`, [
    { uuid: 'a-1', individual_uuid: 'p-1', activity_type: 'entry', activity_time: now, created_at: now, updated_at: now },
  ])
  // Every poll raises the event, most with an empty list; the activity comes in one of them.
  await page.waitForFunction(() => window.__seen.some((b) => b.length > 0), null, { timeout: scaled(30000) })
  const batch = await page.evaluate(() => window.__seen.find((b) => b.length > 0))
  assert.equal(batch[0].uuid, 'a-1')
  assert.equal(batch[0].individual_uuid, 'p-1')
  await browser.screenshot(page, 'after-activity')
})
