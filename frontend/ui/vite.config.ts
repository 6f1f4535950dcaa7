import tailwindcss from '@tailwindcss/vite'
import vue from '@vitejs/plugin-vue'
import { fileURLToPath } from 'node:url'
import { readFileSync } from 'node:fs'
import { defineConfig, minify, transformWithOxc, type IndexHtmlTransformContext, type Plugin, type Rollup } from 'vite'
import { productIcons } from '../shared/icon.mjs'

// A view's own files, which a page opening on it fetches ahead: the view's chunk and the chunks
// and style sheets it imports, but for the main bundle's (loaded anyway).
function viewFiles(bundle: Rollup.OutputBundle, component: string): string[] {
  const chunks = Object.values(bundle).filter((c): c is Rollup.OutputChunk => c.type === 'chunk')
  const view = chunks.find((c) => c.facadeModuleId?.endsWith(`/src/views/${component}`))
  if (!view) throw new Error(`the build has no chunk of ${component}`)
  const byName = new Map(chunks.map((c) => [c.fileName, c]))
  const loaded = new Set<string>()
  const walk = (name: string, into: Set<string>) => {
    if (into.has(name)) return
    into.add(name)
    for (const i of byName.get(name)?.imports ?? []) walk(i, into)
  }
  for (const c of chunks) if (c.isEntry) walk(c.fileName, loaded)
  const needed = new Set<string>()
  walk(view.fileName, needed)
  const files = [...needed].filter((n) => !loaded.has(n))
  const css = files.flatMap((n) => [...(byName.get(n)?.viteMetadata?.importedCss ?? [])])
  return [...files, ...new Set(css)]
}

// The desktop page's first questions (src/early.ts) as a script inlined at the top of its head,
// so that they leave while the main bundle is fetched and parsed instead of after it; the
// program's page policy allows the inline script by its hash. A page opening on the plan view
// or the people view fetches that view's code from there too.
function earlyAsks(): Plugin {
  const file = fileURLToPath(new URL('src/early.ts', import.meta.url))
  return {
    name: 'quorel-early-asks',
    // After the build has named its chunks.
    transformIndexHtml: { order: 'post', handler: inline },
  }
  async function inline(html: string, ctx: IndexHtmlTransformContext) {
    const js = (await transformWithOxc(readFileSync(file, 'utf8'), file, { lang: 'ts' })).code
    const body = js.replace(/^export (function|const) /gm, '$1 ')
    if (/^\s*(import|export)\b/m.test(body)) throw new Error(`${file}: the inlined script may not import, nor export but functions and constants`)
    // The views a window opens on with questions of their own asked here.
    const files = ctx.bundle ? { '/plan': viewFiles(ctx.bundle, 'PlanView.vue'), '/people': viewFiles(ctx.bundle, 'PeopleView.vue') } : {}
    // The files first: the page's six connections to the shell serve them quickly, and the
    // questions' answers take longer than they do.
    const script = `(function(){${body}
preloadFirstView(document, location.hash.slice(1), ${JSON.stringify(files)})
let people = false
try { people = localStorage.getItem(EARLY_PEOPLE_KEY) === '1' } catch {}
if (window.__QUOREL_IPC__) window.__quorelEarly = askEarly(window.__QUOREL_IPC__, location.hash.slice(1), Date.now(), people)})()`
    const small = await minify('early.js', script, {})
    if (small.errors.length) throw new Error(`${file}: ${small.errors.map((e) => e.message).join('; ')}`)
    // After the title (the character set stays in the first bytes), before the bundle's tags.
    if (!html.includes('</title>')) throw new Error('index.html has no title to put the early script after')
    return html.replace('</title>', `</title>\n    <script>${small.code.trim()}</script>`)
  }
}

// The code the lazily loaded views share, beyond the main bundle's, as one chunk: left to itself
// the bundler makes a chunk for every set of views that shares a module, and the plan view then
// asked for twenty files, each costing the page a request, a response and a module of its own.
// A view's own code stays in its chunk. The main bundle's modules are named one chunk too, as
// the bundler would otherwise cut the ones the shared chunk uses out of it into small files; the
// page's entry is then a small script importing it, which the page fetches at once.
function sharedViewCode(entry: string, firstView: string): (id: string, ctx: Rollup.ChunkingContext) => string | null {
  let sets: { main: Set<string>; shared: Set<string>; first: Set<string> } | null = null
  const find = (ctx: Rollup.ChunkingContext) => {
    const closure = (from: string, into: Set<string>, stop?: Set<string>) => {
      const todo = [from]
      while (todo.length) {
        const id = todo.pop()!
        if (into.has(id) || stop?.has(id)) continue
        into.add(id)
        todo.push(...(ctx.getModuleInfo(id)?.importedIds ?? []))
      }
    }
    const main = new Set<string>()
    closure(entry, main)
    // Every module loaded later (the views and what they import lazily), found from the entry.
    const lazy = new Set<string>()
    const seen = new Set<string>()
    const todo = [entry]
    while (todo.length) {
      const id = todo.pop()!
      if (seen.has(id)) continue
      seen.add(id)
      const info = ctx.getModuleInfo(id)
      for (const d of info?.dynamicallyImportedIds ?? []) lazy.add(d)
      todo.push(...(info?.importedIds ?? []), ...(info?.dynamicallyImportedIds ?? []))
    }
    const users = new Map<string, number>()
    for (const root of lazy) {
      const mine = new Set<string>()
      closure(root, mine, main)
      for (const id of mine) users.set(id, (users.get(id) ?? 0) + 1)
    }
    const first = new Set<string>()
    closure(firstView, first, main)
    return { main, shared: new Set([...users].filter(([id, n]) => n > 1 && !lazy.has(id)).map(([id]) => id)), first }
  }
  return (id, ctx) => {
    sets ??= find(ctx)
    if (sets.shared.has(id)) return sets.first.has(id) ? 'shared-plan' : 'shared'
    return sets.main.has(id) ? 'index' : null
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
    // Every component is a `<script setup>` one: Vue's Options API support is left out of the bundle.
    define: { __QUOREL_PLATFORM__: JSON.stringify(mode), __VUE_OPTIONS_API__: 'false' },
    server: { port: 1430, strictPort: true },
    build: {
      outDir: fileURLToPath(new URL(desktop ? '../dist' : '../dist-web', import.meta.url)),
      emptyOutDir: true,
      reportCompressedSize: false,
      rollupOptions: {
        input: fileURLToPath(new URL(desktop ? 'index.html' : 'web.html', import.meta.url)),
        // The desktop page only: the LAN build's main script stays one file as it is sent.
        output: desktop
          ? {
              codeSplitting: {
                groups: [
                  {
                    name: sharedViewCode(fileURLToPath(new URL('src/main.ts', import.meta.url)), fileURLToPath(new URL('src/views/PlanView.vue', import.meta.url))),
                    includeDependenciesRecursively: false,
                  },
                ],
              },
            }
          : {},
      },
    },
  }
})
