/** Copies a text to the clipboard, with the old copy command where the clipboard API is missing. */
export async function copyText(text: string): Promise<void> {
  if (window.isSecureContext && navigator.clipboard?.writeText) {
    try {
      await navigator.clipboard.writeText(text)
      return
    } catch {
      // fall back below
    }
  }
  const area = document.createElement('textarea')
  area.value = text
  area.readOnly = true
  area.setAttribute('aria-hidden', 'true')
  area.style.position = 'fixed'
  area.style.top = '0'
  area.style.left = '0'
  area.style.opacity = '0'
  document.body.append(area)
  try {
    area.select()
    area.setSelectionRange(0, text.length)
    if (!document.execCommand('copy')) throw new Error("execCommand('copy') returned false")
  } finally {
    area.remove()
  }
}

/**
 * The server part of an address as staff type it: the origin of an http or https address, else
 * the trimmed text. Other schemes are left alone, since "host:3000" parses as a URL with the
 * scheme "host:" whose origin is "null".
 */
export function normalizeServerUrl(text: string): string {
  const t = (text ?? '').trim()
  if (t === '') return ''
  try {
    const u = new URL(t)
    if (u.protocol === 'http:' || u.protocol === 'https:') return u.origin
  } catch {
    // not an absolute address
  }
  return t
}

/** An IPv4 address as staff type it: four parts, each 0-99 (one or two digits) or 100-255. */
export function isValidIpv4(text: string): boolean {
  const parts = text.split('.')
  return parts.length === 4 && parts.every((p) => /^\d{1,2}$/.test(p) || (/^[1-9]\d\d$/.test(p) && Number(p) <= 255))
}

/**
 * For a pointer over a text that may be cut with "…" (an element marked `data-whole-tip`): its
 * whole text becomes its native tooltip while it is cut, and none when it is shown whole. One
 * listener on a list's container serves every row; nothing is measured until a pointer is there.
 */
export function tipIfCut(e: Event): void {
  const el = e.target instanceof Element ? e.target.closest<HTMLElement>('[data-whole-tip]') : null
  if (!el) return
  if (el.scrollWidth > el.clientWidth) el.title = el.textContent?.trim() ?? ''
  else el.removeAttribute('title')
}
