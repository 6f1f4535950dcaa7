// The real program for browser tests: `quorel --headless` on free loopback ports in a scratch
// folder, with its own keys, ended by its PID. Its path comes from QUOREL_BIN (ctest sets it).
import { execFileSync, spawn } from 'node:child_process'
import { randomBytes } from 'node:crypto'
import { copyFileSync, existsSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs'
import { createServer } from 'node:net'
import { tmpdir } from 'node:os'
import { dirname, join } from 'node:path'
import { clockEnvironment, scaled } from './time.mjs'

// Every port handed out by this test file: the system may give a port it just freed again to the
// next ask, and a program given the same port for its web and LAN servers stops at once.
const givenPorts = new Set()

/** A port that was free a moment ago on 127.0.0.1, and that this file has not been given before. */
export async function freePort() {
  for (;;) {
    const port = await new Promise((resolve, reject) => {
      const srv = createServer()
      srv.unref()
      srv.on('error', reject)
      srv.listen(0, '127.0.0.1', () => {
        const { port } = srv.address()
        srv.close(() => resolve(port))
      })
    })
    if (!givenPorts.has(port)) {
      givenPorts.add(port)
      return port
    }
  }
}

const sleep = (ms) => new Promise((r) => setTimeout(r, ms))

async function waitFor(what, check, timeoutMs, output) {
  const end = Date.now() + scaled(timeoutMs)
  for (;;) {
    try {
      const v = await check()
      if (v) return v
    } catch {
      // not yet
    }
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}\n${output()}`)
    await sleep(100)
  }
}

/**
 * Starts the program and waits until its web server answers /api/health and its command bridge
 * has written its token. Answers { web, lan, bridge (base URLs), token, dataDir, keys, sql(query), sqlAll(...queries), stop() };
 * `sql` prints the rows of a query on its database through quorel-sql, `sqlAll` those of several in one run.
 * `dataFiles` ({ name: text }) are written into the data folder before the start (a client.json
 * makes the copy a client of a hub); a client serves no web pages, so `client` waits for the
 * command bridge alone; `halt()` ends the program and `restart()` starts it again on the same folder and
 * ports. `display` gives the program a virtual display of its own (Xvfb), for the
 * visible browser windows of the outside sign-ins.
 */
export async function startProgram({ env = {}, dataFiles = {}, client = false, display = false } = {}) {
  const bin = process.env.QUOREL_BIN
  if (!bin) throw new Error('QUOREL_BIN is not set: the path of the quorel program')
  const scratch = mkdtempSync(join(tmpdir(), 'quorel-ui-'))
  const dataDir = join(scratch, 'data')
  if (Object.keys(dataFiles).length > 0) {
    mkdirSync(dataDir, { mode: 0o700 })
    for (const [name, text] of Object.entries(dataFiles)) writeFileSync(join(dataDir, name), text, { mode: 0o600 })
  }
  const [webPort, lanPort, bridgePort] = [await freePort(), await freePort(), await freePort()]
  // The program's keys, a test's own where it gives them: quorel-sql opens the file with them.
  const keys = {}
  for (const name of ['QUOREL_DB_KEY', 'QUOREL_MASTER_KEY', 'QUOREL_SERVICE_KEY']) keys[name] = env[name] ?? randomBytes(32).toString('hex')
  const runTool = (args) => {
    const tool = join(dirname(dirname(bin)), 'tools', 'quorel-sql')
    return execFileSync(tool, args, { env: { ...process.env, ...keys } }).toString()
  }
  const sql = (query) => runTool([join(dataDir, 'quorel.db'), query]).trim()
  // Several queries made at one moment in one run of the tool (a run costs about half a
  // CPU-second, most of it the start and the key derivation), run in turn: the rows of each, as `sql` answers
  // them. The tool ends each query's rows with a line holding one backslash, which no row can be.
  const sqlAll = (...queries) => {
    const answers = []
    let rows = []
    for (const line of runTool(['--split', join(dataDir, 'quorel.db'), ...queries]).split('\n')) {
      if (line === '\\') {
        answers.push(rows.join('\n').trim())
        rows = []
      } else {
        rows.push(line)
      }
    }
    if (answers.length !== queries.length) throw new Error(`quorel-sql answered ${answers.length} of ${queries.length} queries`)
    return answers
  }
  let output = ''
  const screen = display
    ? await startXvfb().catch((e) => {
        rmSync(scratch, { recursive: true, force: true })
        throw e
      })
    : null
  const launch = () =>
    spawn(
    bin,
    ['--headless', '--data-dir', dataDir, '--web-port', `${webPort}`, '--lan-port', `${lanPort}`, '--ipc-bridge', `${bridgePort}`],
    {
      env: {
        ...process.env,
        HOME: join(scratch, 'home'),
        XDG_CONFIG_HOME: join(scratch, 'config'),
        XDG_DATA_HOME: join(scratch, 'share'),
        ...keys,
        QUOREL_LOG: 'info',
        // The program's clock is the tests' own, read again at each start.
        QUOREL_CLOCK_START: clockEnvironment().QUOREL_CLOCK_START,
        ...(screen ? { DISPLAY: screen.display } : {}),
        ...env,
      },
      stdio: ['ignore', 'pipe', 'pipe'],
    },
  )
  let child = null
  let exited = null
  let exit = null
  const watch = () => {
    child = launch()
    exited = null
    child.stdout.on('data', (d) => (output += d))
    child.stderr.on('data', (d) => (output += d))
    exit = new Promise((resolve) => child.on('exit', (code, signal) => resolve((exited = { code, signal }))))
  }
  watch()
  const log = () => `--- quorel output ---\n${output}`

  const web = `http://127.0.0.1:${webPort}`
  const bridge = `http://127.0.0.1:${bridgePort}`
  // Ends the program and keeps its folder (a restart follows).
  const halt = async () => {
    if (!exited) {
      process.kill(child.pid, 'SIGTERM')
      const killer = setTimeout(() => exited || process.kill(child.pid, 'SIGKILL'), scaled(15000))
      await exit
      clearTimeout(killer)
    }
    return exited
  }
  const stop = async () => {
    await halt()
    await screen?.stop()
    keepBrowserLog(dataDir)
    rmSync(scratch, { recursive: true, force: true })
    return exited
  }
  try {
    const token = await waitFor(
      'the command bridge token',
      () => {
        if (exited) throw Object.assign(new Error('quorel exited'), { fatal: true })
        return readFileSync(join(dataDir, 'ipc-bridge.token'), 'utf8').trim()
      },
      60000,
      log,
    )
    if (!client) await waitFor('/api/health', async () => exited === null && (await fetch(`${web}/api/health`)).ok, 60000, log)
    if (exited) throw new Error(`quorel exited early ${JSON.stringify(exited)}\n${log()}`)
    const pid = () => child.pid
    const program = { web, lan: `http://127.0.0.1:${lanPort}`, bridge, token, dataDir, keys, sql, sqlAll, log, stop, halt, pid }
    // Starts it again on the same folder and ports once it has ended (or ends it first); the
    // bridge has a new token then.
    program.restart = async () => {
      await halt()
      watch()
      await waitFor('/api/health after the restart', async () => exited === null && (await fetch(`${web}/api/health`)).ok, 60000, log)
      program.token = readFileSync(join(dataDir, 'ipc-bridge.token'), 'utf8').trim()
      return program
    }
    return program
  } catch (e) {
    await stop()
    throw e
  }
}

/**
 * The program's browser log (what its Chromium windows wrote and the DevTools calls' times), kept
 * beside the screenshots before the scratch folder goes, for a launch that needed a second start.
 */
function keepBrowserLog(dataDir) {
  const dir = process.env.QUOREL_UI_SCREENSHOTS
  if (!dir) return
  for (const name of ['browser.log', 'browser.log.1']) {
    const from = join(dataDir, 'logs', name)
    if (!existsSync(from)) continue
    mkdirSync(dir, { recursive: true })
    copyFileSync(from, join(dir, `${process.pid}-${name}`))
  }
}

/** A virtual display: Xvfb picks a free display number and writes it to a descriptor of ours. */
async function startXvfb() {
  // -noreset: without it the server regenerates when its last client (the program's last browser
  // window) leaves, and a browser that connects at that moment waits for ever for its answer.
  const x = spawn('Xvfb', ['-displayfd', '3', '-screen', '0', '1400x900x24', '-nolisten', 'tcp', '-noreset'], {
    stdio: ['ignore', 'ignore', 'pipe', 'pipe'],
  })
  let errors = ''
  x.stderr.on('data', (d) => (errors += d))
  const ended = new Promise((resolve) => x.on('exit', resolve))
  const number = await new Promise((resolve, reject) => {
    let text = ''
    const timer = setTimeout(() => reject(new Error(`Xvfb gave no display\n${errors}`)), scaled(30000))
    x.stdio[3].on('data', (d) => {
      text += d
      if (text.includes('\n')) {
        clearTimeout(timer)
        resolve(text.trim())
      }
    })
    x.on('exit', () => {
      clearTimeout(timer)
      reject(new Error(`Xvfb ended\n${errors}`))
    })
  })
  return {
    display: `:${number}`,
    async stop() {
      if (x.exitCode === null && x.signalCode === null) x.kill('SIGTERM')
      await ended
    },
  }
}

/**
 * The processes under `rootPid`, sampled every `everyMs` until `stop()`: each one's number, name,
 * kind, state and what it waits for in the kernel. `text()` lists the samples in which that
 * changed, the first `most` of them, for a failure's report (what a program's child was doing
 * while it did not answer).
 */
export function processTrail(rootPid, { everyMs = 500, most = 80 } = {}) {
  const started = Date.now()
  const lines = []
  let last = ''
  const read = (path) => {
    try {
      return readFileSync(path, 'utf8')
    } catch {
      return ''
    }
  }
  const sample = () => {
    const parent = new Map()
    for (const name of readdirSync('/proc')) {
      if (!/^\d+$/.test(name)) continue
      const stat = read(`/proc/${name}/stat`)
      const close = stat.lastIndexOf(')')
      if (close < 0) continue
      const [state, ppid] = stat.slice(close + 2).split(' ')
      parent.set(Number(name), { comm: stat.slice(stat.indexOf('(') + 1, close), state, ppid: Number(ppid) })
    }
    const under = []
    const walk = (pid) => {
      for (const [p, k] of parent) {
        if (k.ppid !== pid) continue
        // Chromium's processes share one name: their kind is on the command line.
        const kind = /--type=([a-z-]+)/.exec(read(`/proc/${p}/cmdline`))?.[1]
        under.push(`${p} ${k.comm}${kind ? `/${kind}` : ''} ${k.state} ${read(`/proc/${p}/wchan`) || '-'}`)
        walk(p)
      }
    }
    walk(rootPid)
    const now = under.join('; ') || '(none)'
    if (now !== last && lines.length < most) lines.push(`+${((Date.now() - started) / 1000).toFixed(1)} s: ${now}`)
    last = now
  }
  sample()
  const timer = setInterval(sample, everyMs)
  return { stop: () => clearInterval(timer), text: () => lines.join('\n') }
}

/** Writes `text` to a file of the scratch folder (for settings a test needs on disk). */
export function writeScratch(dir, name, text) {
  writeFileSync(join(dir, name), text)
}
