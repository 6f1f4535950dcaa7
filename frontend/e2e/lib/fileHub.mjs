// One hub for a whole test file: started before its first test and stopped after its last. Its
// parts are live bindings, so a file imports those it uses and reads them in its hooks and tests
// once the hub runs.
import { after, before } from 'node:test'
import { startHub } from './hub.mjs'

export let hub
export let fakes
export let program
export let browser
export let page
export let invoke
export let must
export let calls
export let clearCalls

/**
 * Starts the file's hub in a `before` hook with `options` (a function is asked for them then, for
 * options that belong to the moment the hub starts), then runs the file's `setUp` in the same hook:
 * node runs a file's `before` hooks without waiting for one another. Stops the hub in an `after`
 * hook; the file's own `after` hooks, registered after this call, run once it has stopped.
 */
export function hubForFile(options = {}, setUp = async () => {}, start = startHub) {
  before(async () => {
    hub = await start(typeof options === 'function' ? options() : options)
    ;({ fakes, program, browser, page, invoke, must, calls, clearCalls } = hub)
    await setUp()
  })
  after(async () => {
    await hub?.stop()
  })
}
