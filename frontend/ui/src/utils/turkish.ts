const PLAIN: Record<string, string> = { ı: 'i', ç: 'c', ğ: 'g', ö: 'o', ş: 's', ü: 'u' }

const slowFold = (text: string) => text.toLocaleLowerCase('tr-TR').replace(/[ıçğöşü]/g, (c) => PLAIN[c]!)

// The folded form of each character below U+0180 (null: not one character; such a text takes
// the slow way). Folding 50,000 names at once must not go through the locale's lower-casing: the
// table gives the same result many times faster.
const TABLE_END = 0x180
let table: (string | null)[] | undefined
function foldTable(): (string | null)[] {
  if (table) return table
  table = []
  for (let c = 0; c < TABLE_END; c++) {
    const f = slowFold(String.fromCharCode(c))
    table.push(f.length === 1 ? f : null)
  }
  return table
}

/** A text for Turkish searches: lower case by Turkish rules, then the Turkish letters made plain. */
export function turkishFold(text: string | null | undefined): string {
  if (!text) return ''
  const t = foldTable()
  let out = ''
  for (let i = 0; i < text.length; i++) {
    const c = text.charCodeAt(i)
    // Beyond the table: other scripts, and the combining dot that Turkish drops after I.
    const f = c < TABLE_END ? t[c]! : null
    if (f === null) return slowFold(text)
    out += f
  }
  return out
}
