// @vitest-environment node
import { existsSync, readdirSync, readFileSync, statSync } from 'node:fs'
import { dirname, join, relative, resolve } from 'node:path'
import { fileURLToPath } from 'node:url'
import { describe, expect, it } from 'vitest'

// The UI's layers as its import lines draw them: the command contract and its records (api/) and
// the shared state (stores/) sit below the pages (views/) and their pieces (components/), and no
// file reaches itself through its imports. The lines are read from the sources, so a type-only
// import counts as much as any other.

const SOURCE = /\.(ts|vue|js|mjs)$/

/** The module texts of a source: a single-file component's script blocks, any other file whole. */
function scriptOf(path: string): string {
  const text = readFileSync(path, 'utf8')
  if (!path.endsWith('.vue')) return text
  return [...text.matchAll(/<script\b[^>]*>([\s\S]*?)<\/script>/g)].map((m) => m[1]).join('\n')
}

/** The relative specifiers of a module's static import and export lines. */
function importedSpecifiers(script: string): string[] {
  const out: string[] = []
  // `import … from '…'` and `export … from '…'`, the names between over as many lines as they take.
  for (const m of script.matchAll(/^[ \t]*(?:import|export)\b[^;'"`]*?\bfrom\s*['"]([^'"]+)['"]/gm)) out.push(m[1])
  // A module imported for its effect only.
  for (const m of script.matchAll(/^[ \t]*import\s*['"]([^'"]+)['"]/gm)) out.push(m[1])
  return out.filter((s) => s.startsWith('.'))
}

function resolveImport(from: string, specifier: string): string | null {
  const base = resolve(dirname(from), specifier)
  for (const c of [base, `${base}.ts`, `${base}.js`, `${base}.mjs`, join(base, 'index.ts')]) {
    if (existsSync(c) && statSync(c).isFile()) return c
  }
  return null
}

/** Every source under `root` (tests included) with the sources under `root` it imports. */
function importGraph(root: string): Map<string, string[]> {
  const files: string[] = []
  const walk = (dir: string) => {
    for (const name of readdirSync(dir)) {
      const p = join(dir, name)
      if (statSync(p).isDirectory()) walk(p)
      else if (SOURCE.test(name)) files.push(p)
    }
  }
  walk(root)
  const graph = new Map<string, string[]>()
  for (const f of files) {
    const targets = importedSpecifiers(scriptOf(f))
      .map((s) => resolveImport(f, s))
      .filter((t): t is string => t !== null && !relative(root, t).startsWith('..'))
    graph.set(f, [...new Set(targets)])
  }
  return graph
}

/** The import circles of a graph: each strongly connected set of two or more files, or one that imports itself. */
function importCircles(graph: Map<string, string[]>): string[][] {
  let next = 0
  const index = new Map<string, number>()
  const low = new Map<string, number>()
  const stack: string[] = []
  const onStack = new Set<string>()
  const circles: string[][] = []
  const visit = (v: string) => {
    index.set(v, next)
    low.set(v, next)
    next++
    stack.push(v)
    onStack.add(v)
    for (const w of graph.get(v) ?? []) {
      if (!graph.has(w)) continue
      if (!index.has(w)) {
        visit(w)
        low.set(v, Math.min(low.get(v)!, low.get(w)!))
      } else if (onStack.has(w)) {
        low.set(v, Math.min(low.get(v)!, index.get(w)!))
      }
    }
    if (low.get(v) !== index.get(v)) return
    const set: string[] = []
    let w: string
    do {
      w = stack.pop()!
      onStack.delete(w)
      set.push(w)
    } while (w !== v)
    if (set.length > 1 || graph.get(v)!.includes(v)) circles.push(set.sort())
  }
  for (const v of graph.keys()) if (!index.has(v)) visit(v)
  return circles
}

/** The imports that go from a lower layer up into a higher one, as "from -> to". */
function upwardImports(graph: Map<string, string[]>, root: string): string[] {
  const lower = /^(api|stores|plan)\//
  const higher = /^(views|components)\//
  const out: string[] = []
  for (const [from, targets] of graph) {
    const f = relative(root, from)
    if (!lower.test(f)) continue
    for (const t of targets) if (higher.test(relative(root, t))) out.push(`${f} -> ${relative(root, t)}`)
  }
  return out.sort()
}

const root = fileURLToPath(new URL('.', import.meta.url))

describe('the import lines of the UI', () => {
  const graph = importGraph(root)

  it('are read from every kind of import line', () => {
    const script = [
      "import { a } from './one'",
      "import type {\n  B,\n  C,\n} from '../two'",
      "export { d } from './three'",
      "export type * from './four'",
      "import './five.css'",
      "import { ref } from 'vue'",
      "// import { e } from './commented'",
      "const lazy = () => import('./lazy')",
    ].join('\n')
    expect(importedSpecifiers(script)).toEqual(['./one', '../two', './three', './four', './five.css'])
    // A sanity floor: a broken reading must not pass as "no circle".
    expect(graph.get(join(root, 'api/index.ts'))).toContain(join(root, 'api/commands.ts'))
    expect([...graph.values()].reduce((n, t) => n + t.length, 0)).toBeGreaterThan(500)
  })

  it('find a circle and an upward import where there is one', () => {
    const at = (p: string) => join(root, p)
    const g = new Map([
      [at('api/commands.ts'), [at('views/people/people.ts')]],
      [at('views/people/people.ts'), [at('stores/peopleCache.ts')]],
      [at('stores/peopleCache.ts'), [at('api/commands.ts')]],
      [at('stores/theme.ts'), [at('stores/theme.ts')]],
      [at('views/PeopleView.vue'), [at('api/commands.ts')]],
    ])
    expect(importCircles(g).map((c) => c.map((f) => relative(root, f)))).toEqual([
      ['api/commands.ts', 'stores/peopleCache.ts', 'views/people/people.ts'],
      ['stores/theme.ts'],
    ])
    expect(upwardImports(g, root)).toEqual(['api/commands.ts -> views/people/people.ts'])
  })

  it('draw no circle among the sources', () => {
    expect(importCircles(graph).map((c) => c.map((f) => relative(root, f)))).toEqual([])
  })

  it('never reach from the contract, the stores or the plan logic up into the views or components', () => {
    expect(upwardImports(graph, root)).toEqual([])
  })
})
