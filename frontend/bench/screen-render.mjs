// Benchmark: the display-screen app applying a daily-attendance snapshot of 1,500 people (movement
// differences, ordering and drawing) against opening the snapshot's envelope, both in the same
// Chromium page, with the snapshot taken from the real program's LAN feed of a local screen. The
// readings come from the fake Zuv server through the program's own Zuv check.
// Usage: node bench/screen-render.mjs QUOREL_BIN QUOREL_FAKE_BIN   (run by scripts/bench)
import { createServer, request } from 'node:http'
import { startFakes } from '../e2e/lib/fakes.mjs'
import { zuvReading } from '../e2e/lib/hub.mjs'
import { reportRatio, runBench } from './lib.mjs'

const PEOPLE = 1500
const ROUNDS = 15
const LIMIT = 3
const PASSWORD = 'Ekran-Şifresi-1'

const uuid = (i) => `00000000-0000-4000-8000-${String(i).padStart(12, '0')}`
const people = Array.from({ length: PEOPLE }, (_, i) => ({ uuid: uuid(i), full_name: `Öğrenci Kişi ${i}`, individual_type: i % 10 === 0 ? 2 : 1 }))
// Everyone came in today, two in three have left again: today's readings over the day so far.
const now = Date.now()
const dayStart = Math.floor((now + 3 * 3600e3) / 86400e3) * 86400e3 - 3 * 3600e3
const step = Math.max(1, Math.floor((now - dayStart - 60000) / (2 * PEOPLE)))
const activities = []
for (let i = 0; i < PEOPLE; i++) {
  const at = dayStart + 1000 + i * step
  activities.push(zuvReading(`10000000-0000-4000-8000-${String(i).padStart(12, '0')}`, uuid(i), 'entry', at))
  if (i % 3) activities.push(zuvReading(`20000000-0000-4000-8000-${String(i).padStart(12, '0')}`, uuid(i), 'exit', at + PEOPLE * step))
}

// A local screen registers with the relay worker when it is made. The fake worker needs the
// program's service key, which the program only gets when it starts: a loopback relay hop named
// to the program up front forwards to the fake once both run.
const [binArg, fakeArg] = process.argv.slice(2)
if (binArg) process.env.QUOREL_BIN = binArg
if (fakeArg) process.env.QUOREL_FAKE_BIN = fakeArg
let worker = null
let target = null
const hop = createServer((req, res) => {
  if (!target) return res.writeHead(503).end()
  const out = request(new URL(req.url, target), { method: req.method, headers: { ...req.headers, host: new URL(target).host } }, (up) => {
    res.writeHead(up.statusCode ?? 502, up.headers)
    up.pipe(res)
  })
  out.on('error', () => res.writeHead(502).end())
  req.pipe(out)
})
await new Promise((resolve) => hop.listen(0, '127.0.0.1', resolve))
process.env.QUOREL_WORKER_URL = `http://127.0.0.1:${hop.address().port}`

try {
  await runBench({ entry: 'screen-render-page.js', people, activities }, async ({ program, invoke, openPage }) => {
    process.env.QUOREL_SERVICE_KEY = program.keys.QUOREL_SERVICE_KEY
    worker = await startFakes(['worker'])
    target = worker.worker.url
    await invoke('sync_all_individuals')
    await invoke('verify_zuv_data', { days: 1 })
    const made = await invoke('create_screen', {
      input: {
        name: 'Günlük liste',
        kind: 'daily_attendance',
        mode: 'local',
        password: PASSWORD,
        role_filter: 'all',
        name_display: 'plain',
        enabled: true,
        config_json: JSON.stringify({ sound_enabled: true, duration_mode: 'minute' }),
      },
    })
    const page = await openPage()
    // The app runs in a document of the LAN server, whose feed it shares (Chromium keeps a page
    // of the bridge's origin, or one without a server, off the LAN port): any page of it serves.
    const script = await page.evaluate(() => fetch('/bench/bench.js').then((r) => r.text()))
    await page.goto(`${program.lan}/bench`)
    await page.addScriptTag({ content: script, type: 'module' })
    await page.waitForFunction(() => typeof window.runScreenRenderBench === 'function')
    const url = `${program.lan.replace(/^http/, 'ws')}/ws?code=${encodeURIComponent(made.access_code)}&role=consumer`
    const r = await page.evaluate((o) => window.runScreenRenderBench(o), { url, code: made.access_code, password: PASSWORD, rounds: ROUNDS })
    console.log(
      `daily attendance: ${r.rows} rows (${r.drawn} drawn), envelope ${(r.envelopeBytes / 1024).toFixed(0)} KB; ` +
        `open ${r.openMs.toFixed(2)} ms, apply and draw ${r.applyMs.toFixed(2)} ms (medians of ${ROUNDS})`,
    )
    if (r.rows !== PEOPLE || r.drawn < PEOPLE) throw new Error(`the snapshot held ${r.rows} rows and drew ${r.drawn}, not ${PEOPLE}`)
    reportRatio(r.applyMs / r.openMs, LIMIT)
  })
} finally {
  await worker?.stop()
  hop.close()
}
