import { createHash } from 'node:crypto'

// The page's policy admits the server's own scripts and the page's inline ones by hash; a data:
// address is neither. The legacy plugin tests a browser's module support by importing a small
// module from a data: address, once in the page and once at the head of the module bundle. Each
// such module becomes a file under /assets/, one per importer: Safari 15 throws a failed module's
// error at its first importer only, so the two must not share one.
const DATA_IMPORT = /import\s*'data:text\/javascript,([^']*)'/g

function decoded(text) {
  try {
    return decodeURIComponent(text)
  } catch {
    return text
  }
}

/** A Vite plugin, after the legacy plugin: data: imports of the build become files. */
export function moduleCheckFiles() {
  return {
    name: 'quorel-module-check-files',
    enforce: 'post',
    generateBundle: {
      order: 'post',
      handler(_options, bundle) {
        const files = new Map()
        const fileFor = (code) => {
          let name = files.get(code)
          if (!name) {
            name = `assets/module-check-${createHash('sha256').update(code).digest('hex').slice(0, 10)}.js`
            files.set(code, name)
          }
          return name
        }
        const rewrite = (text) => text.replace(DATA_IMPORT, (_, code) => `import'/${fileFor(decoded(code))}'`)
        for (const item of Object.values(bundle)) {
          if (item.type === 'chunk') item.code = rewrite(item.code)
          else if (item.fileName.endsWith('.html')) item.source = rewrite(String(item.source))
        }
        for (const [code, fileName] of files) this.emitFile({ type: 'asset', fileName, source: code })
        const left = Object.values(bundle).filter((item) =>
          (item.type === 'chunk' ? item.code : item.fileName.endsWith('.html') ? String(item.source) : '').includes("'data:text/javascript"),
        )
        if (left.length) this.error(`a data: import is left in ${left.map((i) => i.fileName).join(', ')}`)
      },
    },
  }
}
