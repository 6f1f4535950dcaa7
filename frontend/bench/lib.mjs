// What the browser benchmarks share: the page built from one entry, the program set up against
// the fake Zuv server with a population, and Chromium on a page served under the program's own
// bridge origin (as the desktop window's pages are).
import tailwindcss from '@tailwindcss/vite'
import vue from '@vitejs/plugin-vue'
import { mkdtempSync, readFileSync, readdirSync, rmSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { extname, join } from 'node:path'
import { fileURLToPath } from 'node:url'
import { chromium } from 'playwright-core'
import { build } from 'vite'
import { startOnFakes } from '../e2e/lib/hub.mjs'

const here = fileURLToPath(new URL('.', import.meta.url))

/**
 * Runs `body(bench)` with the program, the fakes and a page built from `entry` (a file of this
 * folder that defines the page's run function), and ends them all after. `bench` holds
 * { fakes, program, invokeText(command, args), invoke(command, args), openPage({ locale }) }.
 * The program and QUOREL_FAKE_BIN come from the command line: QUOREL_BIN QUOREL_FAKE_BIN.
 */
export async function runBench({ entry, styles = false, people, activities }, body) {
  const [bin, fakeBin] = process.argv.slice(2)
  if (bin) process.env.QUOREL_BIN = bin
  if (fakeBin) process.env.QUOREL_FAKE_BIN = fakeBin
  const out = mkdtempSync(join(tmpdir(), 'quorel-bench-'))
  const bench = {}
  try {
    await build({
      configFile: false,
      logLevel: 'warn',
      root: here,
      plugins: styles ? [vue(), tailwindcss()] : [vue()],
      // A library build leaves process.env to its user: this page is a production page.
      define: { __QUOREL_PLATFORM__: JSON.stringify('desktop'), 'process.env.NODE_ENV': JSON.stringify('production') },
      build: {
        outDir: out,
        emptyOutDir: true,
        cssCodeSplit: false,
        lib: { entry: join(here, entry), formats: ['es'], fileName: () => 'bench.js', cssFileName: 'bench' },
      },
    })

    const { fakes, program } = await startOnFakes(bench, { people, activities })
    // The answer as the bridge delivers it to a page: one text of the program's JSON.
    bench.invokeText = async (command, args = {}) => {
      const res = await fetch(`${program.bridge}/__ipc/invoke`, {
        method: 'POST',
        headers: { authorization: `Bearer ${program.token}`, 'content-type': 'application/json' },
        body: JSON.stringify({ command, args }),
      })
      const text = await res.text()
      if (!res.ok) throw new Error(`${command}: ${text}`)
      return text
    }
    bench.invoke = async (command, args) => JSON.parse(await bench.invokeText(command, args))
    for (let i = 0; ; i++) {
      if ((await bench.invoke('get_startup_state')).status !== 'loading') break
      if (i > 600) throw new Error('the program did not finish starting')
      await new Promise((r) => setTimeout(r, 100))
    }
    const z = fakes.zuv
    await bench.invoke('setup_credentials', { args: { server_url: z.url, username: z.username, password: z.password } })

    bench.openPage = async ({ locale, timezoneId } = {}) => {
      bench.browser = await chromium.launch({
        executablePath: process.env.QUOREL_CHROMIUM ?? '/usr/bin/chromium',
        headless: true,
        args: ['--headless', '--no-sandbox', '--disable-gpu', '--no-first-run', '--disable-background-networking'],
      })
      const page = await bench.browser.newPage({ viewport: { width: 1280, height: 800 }, locale, timezoneId })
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
      return page
    }
    await body(bench)
  } finally {
    await bench.browser?.close()
    await bench.program?.stop()
    await bench.fakes?.stop()
    rmSync(out, { recursive: true, force: true })
  }
}

/** The ratio line beside its goal (at most `limit`): a figure over it fails the run. */
export function reportRatio(ratio, limit, name = 'ratio') {
  const met = ratio <= limit
  console.log(`${name} ${ratio.toFixed(2)}x goal ${limit.toFixed(2)}x ${met ? 'met' : 'NOT met'}`)
  if (!met) process.exitCode = 1
}
