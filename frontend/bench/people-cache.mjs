// Benchmark: loading the UI's people cache with 10,000 people and resolving every person's
// canonical row, against JSON.parse of the same list_individuals answer in the same Chromium
// page. The people come from the fake Zuv server through the program's own people sync.
// Usage: node bench/people-cache.mjs QUOREL_BIN QUOREL_FAKE_BIN   (run by scripts/bench)
import vue from '@vitejs/plugin-vue'
import { createServer } from 'node:http'
import { mkdtempSync, readFileSync, rmSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { extname, join } from 'node:path'
import { fileURLToPath } from 'node:url'
import { chromium } from 'playwright-core'
import { build } from 'vite'
import { control, startFakes } from '../e2e/lib/fakes.mjs'
import { startProgram } from '../e2e/lib/program.mjs'

const PEOPLE = 10000
const ROUNDS = 31
const LIMIT = 2
const [bin, fakeBin] = process.argv.slice(2)
if (bin) process.env.QUOREL_BIN = bin
if (fakeBin) process.env.QUOREL_FAKE_BIN = fakeBin

const here = fileURLToPath(new URL('.', import.meta.url))
const out = mkdtempSync(join(tmpdir(), 'quorel-bench-ui-'))
let fakes, program, server, browser
try {
  await build({
    configFile: false,
    logLevel: 'warn',
    root: here,
    plugins: [vue()],
    // A library build leaves process.env to its user: this page is a production page.
    define: { __QUOREL_PLATFORM__: JSON.stringify('desktop'), 'process.env.NODE_ENV': JSON.stringify('production') },
    build: {
      outDir: out,
      emptyOutDir: true,
      lib: { entry: join(here, 'people-cache-page.ts'), formats: ['es'], fileName: () => 'bench.js' },
    },
  })

  fakes = await startFakes(['zuv', 'tenant-check'])
  await control(`${fakes['tenant-check'].control}/answer`, {
    status: 200,
    body: JSON.stringify({ status: 'single', kurum_adi: 'Deneme Kurumu', mernis_kodu: '123456' }),
  })
  const people = Array.from({ length: PEOPLE }, (_, i) => ({
    uuid: `00000000-0000-4000-8000-${String(i).padStart(12, '0')}`,
    full_name: `K*** Y*** ${i}`,
    identity_number: `1*******${String(i % 100).padStart(2, '0')}`,
    individual_type: i % 10 === 0 ? 2 : 1,
  }))
  await control(`${fakes.zuv.control}/individuals`, people)
  program = await startProgram({ env: { QUOREL_TENANT_CHECK_URL: fakes['tenant-check'].url } })
  const invoke = async (command, args = {}) => {
    const res = await fetch(`${program.bridge}/__ipc/invoke`, {
      method: 'POST',
      headers: { authorization: `Bearer ${program.token}`, 'content-type': 'application/json' },
      body: JSON.stringify({ command, args }),
    })
    const text = await res.text()
    if (!res.ok) throw new Error(`${command}: ${text}`)
    return text
  }
  for (let i = 0; ; i++) {
    const state = JSON.parse(await invoke('get_startup_state'))
    if (state.status !== 'loading') break
    if (i > 600) throw new Error('the program did not finish starting')
    await new Promise((r) => setTimeout(r, 100))
  }
  const z = fakes.zuv
  await invoke('setup_credentials', { args: { server_url: z.url, username: z.username, password: z.password } })
  await invoke('sync_all_individuals')
  const answer = await invoke('list_individuals')
  const count = JSON.parse(answer).length
  if (count < PEOPLE) throw new Error(`list_individuals answered ${count} people, not ${PEOPLE}`)

  server = createServer((req, res) => {
    const file = req.url === '/' ? 'index.html' : req.url.slice(1)
    if (file === 'index.html') {
      res.writeHead(200, { 'content-type': 'text/html' })
      return res.end('<!doctype html><meta charset="utf-8"><script type="module" src="/bench.js"></script>')
    }
    try {
      const body = readFileSync(join(out, file))
      res.writeHead(200, { 'content-type': extname(file) === '.js' ? 'text/javascript' : 'application/octet-stream' })
      res.end(body)
    } catch {
      res.writeHead(404).end()
    }
  })
  await new Promise((r) => server.listen(0, '127.0.0.1', r))
  browser = await chromium.launch({
    executablePath: process.env.QUOREL_CHROMIUM ?? '/usr/bin/chromium',
    headless: true,
    args: ['--headless', '--no-sandbox', '--disable-gpu', '--no-first-run', '--disable-background-networking'],
  })
  const page = await browser.newPage()
  await page.goto(`http://127.0.0.1:${server.address().port}/`)
  await page.waitForFunction(() => typeof window.runPeopleCacheBench === 'function')
  // The answer travels to the page as the bridge delivers it: one text of the program's JSON.
  const r = await page.evaluate(([text, rounds]) => window.runPeopleCacheBench(text, rounds), [answer, ROUNDS])
  const ratio = r.cacheMs / r.parseMs
  console.log(
    `people ${r.people}, resolved ${r.resolved}; JSON.parse ${r.parseMs.toFixed(2)} ms, ` +
      `cache load ${r.loadMs.toFixed(2)} ms, load + resolve all ${r.cacheMs.toFixed(2)} ms (medians of ${ROUNDS})`,
  )
  console.log(`ratio ${ratio.toFixed(2)} (limit ${LIMIT})`)
  if (r.resolved !== r.people) throw new Error(`resolved ${r.resolved} of ${r.people} people`)
  if (!(ratio < LIMIT)) process.exitCode = 1
} finally {
  await browser?.close()
  server?.close()
  await program?.stop()
  await fakes?.stop()
  rmSync(out, { recursive: true, force: true })
}
