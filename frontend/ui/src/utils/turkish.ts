const PLAIN: Record<string, string> = { ı: 'i', ç: 'c', ğ: 'g', ö: 'o', ş: 's', ü: 'u' }

/** A text for Turkish searches: lower case by Turkish rules, then the Turkish letters made plain. */
export function turkishFold(text: string | null | undefined): string {
  if (!text) return ''
  return text.toLocaleLowerCase('tr-TR').replace(/[ıçğöşü]/g, (c) => PLAIN[c])
}
