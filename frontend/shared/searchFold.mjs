// The one fold of name searches, the program's own (src/util/search_fold.cpp) character for
// character: the needle and every name it is looked for in go through it alike. searchFold.cases.json
// holds the table both sides are tested with.

// The Turkish letters made plain; İ and I fold with ı to i.
const PLAIN = { İ: 'i', I: 'i', ı: 'i', Ç: 'c', ç: 'c', Ğ: 'g', ğ: 'g', Ö: 'o', ö: 'o', Ş: 's', ş: 's', Ü: 'u', ü: 'u' }

// Each character on its own: its small letter never depends on its neighbours (a final sigma
// stays σ), and no language's rules but the letters above apply.
const foldChar = (c) => PLAIN[c] ?? c.toLowerCase()

// The folded form of each character below U+0180: folding 50,000 names at once reads a table.
const TABLE_END = 0x180
const TABLE = Array.from({ length: TABLE_END }, (_, c) => foldChar(String.fromCharCode(c)))

/**
 * A text for name searches; empty for nothing. A combining dot above right after I goes (I + U+0307
 * is İ written in two characters).
 */
export function searchFold(text) {
  if (!text) return ''
  let out = ''
  let afterCapitalI = false
  for (let i = 0; i < text.length; i++) {
    const c = text.charCodeAt(i)
    if (c === 0x307 && afterCapitalI) {
      afterCapitalI = false
      continue
    }
    afterCapitalI = c === 0x49
    if (c < TABLE_END) {
      out += TABLE[c]
      continue
    }
    const cp = text.codePointAt(i)
    if (cp > 0xffff) i++
    out += foldChar(String.fromCodePoint(cp))
  }
  return out
}
