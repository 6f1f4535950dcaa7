import tailwindcss from '@tailwindcss/vite'
import vue from '@vitejs/plugin-vue'
import { fileURLToPath } from 'node:url'
import { readFileSync } from 'node:fs'
import { defineConfig, minify, transformWithOxc, type Plugin } from 'vite'
import { productIcons } from '../shared/icon.mjs'

// The desktop page's first questions (src/early.ts) as a script inlined at the top of its head,
// so that they leave while the main bundle is fetched and parsed instead of after it; the
// program's page policy allows the inline script by its hash.
function earlyAsks(): Plugin {
  const file = fileURLToPath(new URL('src/early.ts', import.meta.url))
  return {
    name: 'quorel-early-asks',
    async transformIndexHtml(html) {
      const js = (await transformWithOxc(readFileSync(file, 'utf8'), file, { lang: 'ts' })).code
      const body = js.replace(/^export (function|const) /gm, '$1 ')
      if (/^\s*(import|export)\b/m.test(body)) throw new Error(`${file}: the inlined script may not import, nor export but functions and constants`)
      const script = `(function(){${body}
let people = false
try { people = localStorage.getItem(EARLY_PEOPLE_KEY) === '1' } catch {}
if (window.__QUOREL_IPC__) window.__quorelEarly = askEarly(window.__QUOREL_IPC__, location.hash.slice(1), Date.now(), people)})()`
      const small = await minify('early.js', script, {})
      if (small.errors.length) throw new Error(`${file}: ${small.errors.map((e) => e.message).join('; ')}`)
      // After the title (the character set stays in the first bytes), before the bundle's tags.
      if (!html.includes('</title>')) throw new Error('index.html has no title to put the early script after')
      return html.replace('</title>', `</title>\n    <script>${small.code.trim()}</script>`)
    },
  }
}

// One source, two builds: `--mode desktop` (index.html, relative assets/, hash routes, the shell's
// command bridge) and `--mode web` (web.html, /assets/, path routes, HTTP to /api/).
export default defineConfig(({ mode }) => {
  if (mode !== 'desktop' && mode !== 'web') throw new Error(`unknown mode ${mode}: desktop or web`)
  const desktop = mode === 'desktop'
  const root = fileURLToPath(new URL('.', import.meta.url))
  return {
    root,
    base: desktop ? './' : '/',
    publicDir: false,
    plugins: [vue(), tailwindcss(), productIcons({ 'icon.png': 192 }), ...(desktop ? [earlyAsks()] : [])],
    define: { __QUOREL_PLATFORM__: JSON.stringify(mode) },
    server: { port: 1430, strictPort: true },
    build: {
      outDir: fileURLToPath(new URL(desktop ? '../dist' : '../dist-web', import.meta.url)),
      emptyOutDir: true,
      reportCompressedSize: false,
      rollupOptions: { input: fileURLToPath(new URL(desktop ? 'index.html' : 'web.html', import.meta.url)) },
    },
  }
})
