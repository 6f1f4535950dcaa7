// What the page-opening benchmarks share: the real program (its embedded desktop pages on the
// command bridge's origin, as the window loads them) set up against the fake Zuv server with a
// signed-in user, and Chromium timing, from navigation to the first rows drawn, a view of the
// real interface against a minimal page on the same origin that is fed the same answers: it sends
// the very commands the view sent (all at once), parses them and draws plain rows of the main
// answer. The two pages take turns in one run.
import { request } from 'node:http'
import { chromium } from 'playwright-core'
import { ipcClient } from '../e2e/lib/browser.mjs'
import { control } from '../e2e/lib/fakes.mjs'
import { startOnFakes } from '../e2e/lib/hub.mjs'

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)]
const sleep = (ms) => new Promise((r) => setTimeout(r, ms))

/**
 * Runs `body(bench)` with the fakes, the program and Chromium, and ends them all after.
 * `bench` holds { fakes, program, invoke(command, args), setPeople(rows), open(view) }.
 */
export async function runOpenBench({ people, activities }, body) {
  const [bin, fakeBin] = process.argv.slice(2)
  if (bin) process.env.QUOREL_BIN = bin
  if (fakeBin) process.env.QUOREL_FAKE_BIN = fakeBin
  const bench = {}
  try {
    const { fakes, program } = await startOnFakes(bench, { people, activities })
    // Plain HTTP without a deadline: the sync of 50,000 people takes longer than fetch waits.
    bench.invoke = (command, args = {}) =>
      new Promise((resolve, reject) => {
        const body = JSON.stringify({ command, args })
        const req = request(
          `${program.bridge}/__ipc/invoke`,
          { method: 'POST', headers: { authorization: `Bearer ${program.token}`, 'content-type': 'application/json' } },
          (res) => {
            const parts = []
            res.on('data', (d) => parts.push(d))
            res.on('end', () => {
              const text = Buffer.concat(parts).toString()
              if (res.statusCode !== 200) reject(new Error(`${command}: ${text}`))
              else resolve(JSON.parse(text))
            })
            res.on('error', reject)
          },
        )
        req.on('error', reject)
        req.end(body)
      })
    for (let i = 0; ; i++) {
      if ((await bench.invoke('get_startup_state')).status !== 'loading') break
      if (i > 600) throw new Error('the program did not finish starting')
      await sleep(100)
    }
    const z = fakes.zuv
    await bench.invoke('setup_credentials', { args: { server_url: z.url, username: z.username, password: z.password } })
    await bench.invoke('local_user_create', { displayName: 'mudur', password: 'Parola-123' })
    await bench.invoke('local_user_login', { username: 'mudur', password: 'Parola-123', remember: false, autoLogin: false })
    bench.setPeople = async (rows) => {
      await control(`${fakes.zuv.control}/individuals`, rows)
      await bench.invoke('sync_all_individuals')
      const n = (await bench.invoke('list_individuals')).length
      if (n !== rows.length) throw new Error(`the program holds ${n} people, not ${rows.length}`)
    }

    bench.browser = await chromium.launch({
      executablePath: process.env.QUOREL_CHROMIUM ?? '/usr/bin/chromium',
      headless: true,
      args: ['--headless', '--no-sandbox', '--disable-gpu', '--no-first-run', '--disable-background-networking', '--disable-quic'],
    })
    const context = await bench.browser.newContext({ viewport: { width: 1280, height: 800 }, locale: 'tr-TR', timezoneId: 'Europe/Istanbul' })
    await context.exposeFunction('__quorelBridgeToken', () => program.token)
    await context.addInitScript(ipcClient)
    await context.addInitScript(watchPage)
    const page = await context.newPage()
    await page.route(`${program.bridge}/__bench/minimal.html`, (route) =>
      route.fulfill({ contentType: 'text/html', body: `<!doctype html><meta charset="utf-8"><title>minimal</title><body><script>(${minimalPage})()</script>` }),
    )
    bench.open = (view) => openRounds(page, program, view)
    await body(bench)
  } finally {
    await bench.browser?.close()
    await bench.program?.stop()
    await bench.fakes?.stop()
  }
}

// In every page: each command the page sends, and the moment the first rows of `__benchSelector`
// are in the document and a frame has been drawn with them (ms since the navigation began).
function watchPage() {
  const ipc = window.__QUOREL_IPC__
  window.__benchCalls = []
  window.__QUOREL_IPC__ = {
    ...ipc,
    invoke(command, args) {
      if (window.__benchDrawn != null) return ipc.invoke(command, args)
      const call = { command, args: args ?? {}, sent: performance.now() }
      window.__benchCalls.push(call)
      return ipc.invoke(command, args).finally(() => (call.answered = performance.now()))
    },
  }
  window.__benchDrawn = null
  const selector = sessionStorage.getItem('bench.selector')
  if (!selector) return
  const look = () => {
    if (!document.querySelector(selector)) return false
    observer.disconnect()
    requestAnimationFrame(() => setTimeout(() => (window.__benchDrawn = performance.now()), 0))
    return true
  }
  const observer = new MutationObserver(look)
  observer.observe(document, { childList: true, subtree: true })
}

// The minimal page: the recorded commands all at once through the same bridge, each answer
// parsed, then one plain row per item of the main answer (at most `limit`); with `cards`, one
// plain card (a box of one element with the fields as its text) per item instead.
function minimalPage() {
  if (location.hash === '#idle') return
  const spec = JSON.parse(sessionStorage.getItem('bench.minimal'))
  Promise.all(spec.calls.map((c) => window.__QUOREL_IPC__.invoke(c.command, c.args).catch(() => null))).then((answers) => {
    const items = answers[spec.calls.findIndex((c) => c.command === spec.main)] ?? []
    const n = Math.min(items.length, spec.limit)
    const field = (it, f) => String(f.split('.').reduce((o, k) => o?.[k], it) ?? '')
    if (spec.cards) {
      const grid = document.createElement('div')
      grid.style.cssText = 'display:flex;flex-wrap:wrap;gap:4px;font:13px sans-serif'
      for (let i = 0; i < n; i++) {
        const card = document.createElement('div')
        card.dataset.minimalRow = ''
        card.style.cssText = 'width:150px;height:60px;padding:4px;border:1px solid #ccc;border-radius:6px;overflow:hidden'
        card.textContent = spec.fields.map((f) => field(items[i], f)).join(' ')
        grid.append(card)
      }
      document.body.append(grid)
      return
    }
    const table = document.createElement('table')
    for (let i = 0; i < n; i++) {
      const tr = table.insertRow()
      tr.dataset.minimalRow = ''
      for (const f of spec.fields) tr.insertCell().textContent = field(items[i], f)
    }
    document.body.append(table)
  })
}

/**
 * Opens `view.url` (a path of the desktop pages) and the minimal page in turns, `view.rounds`
 * times each, and answers the medians: { viewMs, minimalMs, rows } (rows: those the view drew).
 * `view`: { url, selector, main (the command of the listed items), fields (paths shown),
 * limit, rounds, check(page) (throws when the view is wrong), mainOnly (the minimal page asks
 * the main command alone, not every command the view sent), cards (the minimal page draws plain
 * cards, as many as the view drew, rather than `limit` rows) }.
 */
async function openRounds(page, program, view) {
  const timed = async (url, selector) => {
    // The session store belongs to the origin: the selector is put there from a page of it.
    await page.goto(`${program.bridge}/__bench/minimal.html#idle`)
    await page.evaluate(([s, m]) => {
      sessionStorage.clear()
      sessionStorage.setItem('bench.selector', s)
      if (m) sessionStorage.setItem('bench.minimal', m)
    }, [selector, minimalSpec])
    await page.goto('about:blank')
    await page.goto(url)
    await page.waitForFunction(() => window.__benchDrawn != null, null, { timeout: 300000, polling: 50 })
    return page.evaluate(() => {
      const nav = performance.getEntriesByType('navigation')[0]
      const files = performance
        .getEntriesByType('resource')
        .filter((e) => !e.name.includes('/__ipc/invoke'))
        .map((e) => ({ name: e.name.split('/').pop(), start: e.startTime, end: e.responseEnd, sent: e.transferSize, size: e.decodedBodySize }))
      return { ms: window.__benchDrawn, calls: window.__benchCalls, html: nav ? [nav.responseStart, nav.responseEnd, nav.domInteractive] : [], files }
    })
  }
  // A first, untimed opening warms the program's caches and tells the commands the view sends.
  let minimalSpec = null
  const warm = await timed(`${program.bridge}/#${view.url}`, view.selector)
  const trace = (name, r) => {
    if (!process.env.QUOREL_BENCH_TRACE) return
    console.log(`  ${name}: page answered ${r.html.map((t) => t.toFixed(0)).join('..')} (first byte..last byte..parsed)`)
    for (const f of r.files) console.log(`  ${f.start.toFixed(0)}..${f.end.toFixed(0)} ${f.name} (${f.sent} bytes sent for ${f.size})`)
    for (const c of r.calls) console.log(`  ${c.sent.toFixed(0)}..${c.answered?.toFixed(0)} ${c.command}${c.command === 'report_command_failure' ? ` ${JSON.stringify(c.args)}` : ''}`)
    console.log(`  drawn ${r.ms.toFixed(0)}`)
  }
  trace('view', warm)
  if (process.env.QUOREL_BENCH_PROFILE) {
    const cdp = await page.context().newCDPSession(page)
    await cdp.send('Profiler.enable')
    await cdp.send('Profiler.setSamplingInterval', { interval: 200 })
    await page.goto('about:blank')
    await cdp.send('Profiler.start')
    const r = await timed(`${program.bridge}/#${view.url}`, view.selector)
    const { profile } = await cdp.send('Profiler.stop')
    const self = new Map()
    const byId = new Map(profile.nodes.map((n) => [n.id, n]))
    const dt = profile.timeDeltas
    for (let i = 0; i < profile.samples.length; i++) {
      const n = byId.get(profile.samples[i])
      const f = n.callFrame
      const key = `${f.functionName || '(anon)'} ${f.url.split('/').pop()}:${f.lineNumber}:${f.columnNumber}`
      self.set(key, (self.get(key) ?? 0) + (dt[i] ?? 0) / 1000)
    }
    console.log(`  profile: drawn ${r.ms.toFixed(0)}`)
    for (const [k, v] of [...self].sort((a, b) => b[1] - a[1]).slice(0, 40)) console.log(`  ${v.toFixed(1).padStart(7)} ms ${k}`)
  }
  const calls = warm.calls.map(({ command, args }) => ({ command, args })).filter((c, i, all) => all.findIndex((d) => d.command === c.command && JSON.stringify(d.args) === JSON.stringify(c.args)) === i)
  if (!calls.some((c) => c.command === view.main)) throw new Error(`the view did not send ${view.main}`)
  const drawn = await page.locator(view.selector).count()
  minimalSpec = JSON.stringify({
    calls: view.mainOnly ? [calls.find((c) => c.command === view.main)] : calls,
    main: view.main,
    fields: view.fields,
    limit: view.cards ? drawn : view.limit,
    cards: view.cards === true,
  })
  await view.check?.(page)
  const viewMs = []
  const minimalMs = []
  let rows = 0
  for (let i = 0; i < view.rounds; i++) {
    const v = await timed(`${program.bridge}/#${view.url}`, view.selector)
    viewMs.push(v.ms)
    rows = await page.locator(view.selector).count()
    const m = await timed(`${program.bridge}/__bench/minimal.html`, '[data-minimal-row]')
    minimalMs.push(m.ms)
    if (i === view.rounds - 1) trace('view, last round', v), trace('minimal page, last round', m)
  }
  return { viewMs: median(viewMs), minimalMs: median(minimalMs), rows, commands: calls.map((c) => c.command) }
}
