// Checks the UI's use of the text dictionary (ui/src/texts.ts): every `texts.a.b` path written in
// the sources must exist, and every `fill(texts.a.b, { ... })` must name exactly the text's
// placeholders. Also checks the dictionary itself: placeholders are camelCase names in braces.
// Exits 1 and lists the faults, else prints a one-line summary.
import { readdirSync, readFileSync } from 'node:fs'
import { join, relative } from 'node:path'
import { fileURLToPath } from 'node:url'

const root = fileURLToPath(new URL('..', import.meta.url))

async function loadTexts(dictPath) {
  const { default: ts } = await import('typescript')
  const out = ts.transpileModule(readFileSync(dictPath, 'utf8'), {
    compilerOptions: { module: ts.ModuleKind.ESNext, target: ts.ScriptTarget.ES2022 },
  })
  const mod = await import(`data:text/javascript;base64,${Buffer.from(out.outputText).toString('base64')}`)
  return mod.texts
}

function* sources(dir, dictPath) {
  for (const e of readdirSync(dir, { withFileTypes: true })) {
    const p = join(dir, e.name)
    if (e.isDirectory()) yield* sources(p, dictPath)
    else if (/\.(ts|vue)$/.test(e.name) && !/\.test\.ts$/.test(e.name) && p !== dictPath) yield p
  }
}

const PATH = /\btexts((?:\.[A-Za-z_$][\w$]*|\[(?:'[^']*'|"[^"]*")\])+)/g
const FILL = /\bfill\(\s*texts((?:\.[A-Za-z_$][\w$]*|\[(?:'[^']*'|"[^"]*")\])+)\s*,\s*\{([^}]*)\}/g
const PLACEHOLDER = /\{([^{}]*)\}/g

function segments(path) {
  return [...path.matchAll(/\.([A-Za-z_$][\w$]*)|\[(?:'([^']*)'|"([^"]*)")\]/g)].map((m) => m[1] ?? m[2] ?? m[3])
}

function resolve(dict, segs) {
  let v = dict
  for (const s of segs) {
    if (v === null || typeof v !== 'object' || !Object.prototype.hasOwnProperty.call(v, s)) return undefined
    v = v[s]
  }
  return v
}

function placeholders(text) {
  return [...text.matchAll(PLACEHOLDER)].map((m) => m[1])
}

function objectKeys(body) {
  const keys = []
  for (const part of body.split(',')) {
    const m = /^\s*(?:'([^']+)'|"([^"]+)"|([A-Za-z_$][\w$]*))\s*(?::|$)/.exec(part)
    if (m) keys.push(m[1] ?? m[2] ?? m[3])
  }
  return keys
}

/** Checks the sources under `src` (default ui/src) against the dictionary `src`/texts.ts. */
export async function checkTexts(src = join(root, 'ui/src')) {
  const dictPath = join(src, 'texts.ts')
  return checkAgainst(await loadTexts(dictPath), src, dictPath)
}

/** The check with the dictionary already loaded (`dict`), over the sources under `src`. */
export function checkAgainst(dict, src, dictPath = join(src, 'texts.ts')) {
  const faults = []
  let paths = 0
  let fills = 0

  const walk = (v, where) => {
    if (typeof v === 'string') {
      for (const p of placeholders(v)) {
        if (!/^[a-z][A-Za-z0-9]*$/.test(p)) faults.push(`texts.${where}: placeholder "{${p}}" is not a camelCase name`)
      }
    } else if (v && typeof v === 'object') {
      for (const [k, c] of Object.entries(v)) walk(c, where ? `${where}.${k}` : k)
    }
  }
  walk(dict, '')

  for (const file of sources(src, dictPath)) {
    const text = readFileSync(file, 'utf8')
    const rel = relative(root, file)
    const lineOf = (i) => text.slice(0, i).split('\n').length
    for (const m of text.matchAll(PATH)) {
      paths++
      if (resolve(dict, segments(m[1])) === undefined) faults.push(`${rel}:${lineOf(m.index)}: texts${m[1]} is not in the dictionary`)
    }
    for (const m of text.matchAll(FILL)) {
      fills++
      const value = resolve(dict, segments(m[1]))
      if (typeof value !== 'string') continue
      const want = [...new Set(placeholders(value))].sort()
      const given = [...new Set(objectKeys(m[2]))].sort()
      if (want.join(',') !== given.join(',')) {
        faults.push(`${rel}:${lineOf(m.index)}: texts${m[1]} has {${want.join('}, {')}} but is filled with {${given.join('}, {')}}`)
      }
    }
  }
  return { faults, paths, fills }
}

if (process.argv[1] && fileURLToPath(import.meta.url) === process.argv[1]) {
  const { faults, paths, fills } = await checkTexts(process.argv[2] ? join(process.cwd(), process.argv[2]) : undefined)
  if (faults.length) {
    for (const f of faults) console.error(f)
    console.error(`check:texts: ${faults.length} fault(s)`)
    process.exit(1)
  }
  console.log(`check:texts: ${paths} dictionary paths and ${fills} fills checked, all present and matching`)
}
