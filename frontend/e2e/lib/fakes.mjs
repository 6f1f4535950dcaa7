// The loopback fakes of outside servers, from the one program quorel-fake (QUOREL_FAKE_BIN; ctest
// sets it): each mode prints one JSON line with its addresses. The fakes run until stop() or
// until this process goes away (their standard input closes).
import { spawn } from 'node:child_process'
import { createInterface } from 'node:readline'
import { clockEnvironment } from './time.mjs'

/** Starts quorel-fake with `modes` ("zuv", "tenant-check", "ingest"); answers { [mode]: info, stop() }. */
export async function startFakes(modes) {
  const bin = process.env.QUOREL_FAKE_BIN
  if (!bin) throw new Error('QUOREL_FAKE_BIN is not set: the path of the quorel-fake program')
  // The demo modes' clock is the tests' own.
  const child = spawn(bin, ['--exit-on-stdin-eof', ...modes], {
    stdio: ['pipe', 'pipe', 'pipe'],
    env: { ...process.env, QUOREL_FAKE_CLOCK: clockEnvironment().QUOREL_FAKE_CLOCK },
  })
  let errors = ''
  child.stderr.on('data', (d) => (errors += d))
  const exited = new Promise((resolve) => child.on('exit', resolve))
  const fakes = {
    async stop() {
      child.stdin.end()
      child.kill('SIGTERM')
      await exited
    },
  }
  const lines = createInterface({ input: child.stdout })
  for await (const line of lines) {
    const info = JSON.parse(line)
    if (info.ready) return fakes
    fakes[info.mode] = info
  }
  throw new Error(`quorel-fake ended before it was ready\n${errors}`)
}

/** Posts JSON to a fake's control API and answers the parsed reply. */
export async function control(url, body) {
  const res = await fetch(url, { method: 'POST', headers: { 'content-type': 'application/json' }, body: JSON.stringify(body) })
  const reply = await res.json()
  if (!res.ok) throw new Error(`${url}: ${res.status} ${JSON.stringify(reply)}`)
  return reply
}

/** The tenant-check fake's answer for a copy of one institution, the one most tests set up. */
export function answerOneTenant(fakes) {
  return control(`${fakes['tenant-check'].control}/answer`, {
    status: 200,
    body: JSON.stringify({ status: 'single', kurum_adi: 'Deneme Kurumu', mernis_kodu: '123456' }),
  })
}
