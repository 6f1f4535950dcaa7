// Benchmark: the live view's grouped mode (building the person groups, paging them and drawing
// the first page) over 5,000 of today's readings, against the query_activities call that fetched
// them, in the same Chromium page. The readings come from the fake Zuv server through the
// program's own Zuv check.
// Usage: node bench/ui-live.mjs QUOREL_BIN QUOREL_FAKE_BIN   (run by scripts/bench)
import tailwindcss from '@tailwindcss/vite'
import vue from '@vitejs/plugin-vue'
import { mkdtempSync, readFileSync, readdirSync, rmSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { extname, join } from 'node:path'
import { fileURLToPath } from 'node:url'
import { chromium } from 'playwright-core'
import { build } from 'vite'
import { control, startFakes } from '../e2e/lib/fakes.mjs'
import { startProgram } from '../e2e/lib/program.mjs'

const READINGS = 5000
const PEOPLE = 400
const ROUNDS = 9
const LIMIT = 3
const [bin, fakeBin] = process.argv.slice(2)
if (bin) process.env.QUOREL_BIN = bin
if (fakeBin) process.env.QUOREL_FAKE_BIN = fakeBin

const two = (n) => String(n).padStart(2, '0')
const utc3 = (ms) => {
  const d = new Date(ms + 3 * 3600e3)
  return `${d.getUTCFullYear()}-${two(d.getUTCMonth() + 1)}-${two(d.getUTCDate())}T${two(d.getUTCHours())}:${two(d.getUTCMinutes())}:${two(d.getUTCSeconds())}+03:00`
}

const here = fileURLToPath(new URL('.', import.meta.url))
const out = mkdtempSync(join(tmpdir(), 'quorel-bench-live-'))
let fakes, program, browser
try {
  await build({
    configFile: false,
    logLevel: 'warn',
    root: here,
    plugins: [vue(), tailwindcss()],
    define: { __QUOREL_PLATFORM__: JSON.stringify('desktop'), 'process.env.NODE_ENV': JSON.stringify('production') },
    build: {
      outDir: out,
      emptyOutDir: true,
      cssCodeSplit: false,
      lib: { entry: join(here, 'ui-live-page.ts'), formats: ['es'], fileName: () => 'bench.js', cssFileName: 'bench' },
    },
  })

  fakes = await startFakes(['zuv', 'tenant-check'])
  await control(`${fakes['tenant-check'].control}/answer`, {
    status: 200,
    body: JSON.stringify({ status: 'single', kurum_adi: 'Deneme Kurumu', mernis_kodu: '123456' }),
  })
  const uuid = (i) => `00000000-0000-4000-8000-${String(i).padStart(12, '0')}`
  await control(
    `${fakes.zuv.control}/individuals`,
    Array.from({ length: PEOPLE }, (_, i) => ({ uuid: uuid(i), full_name: `K*** Y*** ${i}`, individual_type: i % 10 === 0 ? 2 : 1 })),
  )
  // Today's readings, spread over the day so far.
  const now = Date.now()
  const dayStart = Math.floor((now + 3 * 3600e3) / 86400e3) * 86400e3 - 3 * 3600e3
  const step = Math.max(1, Math.floor((now - dayStart - 60000) / READINGS))
  const readings = Array.from({ length: READINGS }, (_, i) => {
    const t = utc3(dayStart + 1000 + i * step)
    return { uuid: `10000000-0000-4000-8000-${String(i).padStart(12, '0')}`, individual_uuid: uuid(i % PEOPLE), activity_type: i % 2 ? 'exit' : 'entry', activity_time: t, created_at: t, updated_at: t }
  })
  // The fake takes a bounded body: the readings go in parts.
  for (let i = 0; i < readings.length; i += 250) await control(`${fakes.zuv.control}/activities`, readings.slice(i, i + 250))

  program = await startProgram({ env: { QUOREL_TENANT_CHECK_URL: fakes['tenant-check'].url } })
  const invoke = async (command, args = {}) => {
    const res = await fetch(`${program.bridge}/__ipc/invoke`, {
      method: 'POST',
      headers: { authorization: `Bearer ${program.token}`, 'content-type': 'application/json' },
      body: JSON.stringify({ command, args }),
    })
    const text = await res.text()
    if (!res.ok) throw new Error(`${command}: ${text}`)
    return JSON.parse(text)
  }
  for (let i = 0; ; i++) {
    if ((await invoke('get_startup_state')).status !== 'loading') break
    if (i > 600) throw new Error('the program did not finish starting')
    await new Promise((r) => setTimeout(r, 100))
  }
  const z = fakes.zuv
  await invoke('setup_credentials', { args: { server_url: z.url, username: z.username, password: z.password } })
  await invoke('verify_zuv_data', { days: 1 })
  const startDate = `${utc3(now).slice(0, 10)}T00:00:00`
  const stored = await invoke('query_activities', { filter: { startDate }, page: 1, pageSize: 1 })
  if (stored.total < READINGS) throw new Error(`the program holds ${stored.total} of today's readings, not ${READINGS}`)

  browser = await chromium.launch({
    executablePath: process.env.QUOREL_CHROMIUM ?? '/usr/bin/chromium',
    headless: true,
    args: ['--headless', '--no-sandbox', '--disable-gpu', '--no-first-run', '--disable-background-networking'],
  })
  const page = await browser.newPage({ viewport: { width: 1280, height: 800 } })
  // The page is served under the bridge's own origin, as the desktop window's pages are.
  const files = new Set(readdirSync(out))
  await page.route(`${program.bridge}/bench/**`, (route) => {
    const name = new URL(route.request().url()).pathname.slice('/bench/'.length) || 'index.html'
    if (name === 'index.html') {
      const css = [...files].filter((f) => f.endsWith('.css')).map((f) => `<link rel="stylesheet" href="/bench/${f}">`).join('')
      return route.fulfill({ contentType: 'text/html', body: `<!doctype html><meta charset="utf-8">${css}<script type="module" src="/bench/bench.js"></script>` })
    }
    if (!files.has(name)) return route.fulfill({ status: 404, body: '' })
    return route.fulfill({ contentType: extname(name) === '.js' ? 'text/javascript' : 'text/css', body: readFileSync(join(out, name)) })
  })
  await page.goto(`${program.bridge}/bench/index.html`)
  await page.waitForFunction(() => typeof window.runLiveBench === 'function')
  const r = await page.evaluate(
    ([b, rounds]) => window.runLiveBench(b, rounds),
    [{ bridge: program.bridge, token: program.token, filter: { startDate } }, ROUNDS],
  )
  const ratio = r.viewMs / r.queryMs
  console.log(
    `readings ${r.rows}, people ${r.groups}; query_activities ${r.queryMs.toFixed(2)} ms, ` +
      `grouped mode built, paged and drawn ${r.viewMs.toFixed(2)} ms (medians of ${ROUNDS})`,
  )
  console.log(`ratio ${ratio.toFixed(2)} (limit ${LIMIT})`)
  if (r.rows !== READINGS || r.groups !== PEOPLE) throw new Error(`the view grouped ${r.rows} readings into ${r.groups} people`)
  if (!(ratio < LIMIT)) process.exitCode = 1
} finally {
  await browser?.close()
  await program?.stop()
  await fakes?.stop()
  rmSync(out, { recursive: true, force: true })
}
