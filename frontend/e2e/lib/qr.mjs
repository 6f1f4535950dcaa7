// Reads the QR code of an <img> in a page. The image is drawn at a fixed width, so its modules
// are an uneven 3 or 4 pixels wide at higher versions, which the decoder misreads; so the module
// grid of each symbol size is tried, each module read at its centre and redrawn 8 pixels wide.
import assert from 'node:assert/strict'
import jsQR from 'jsqr'

/** The text of the QR code that `img` (a locator) shows; asserts its width when given. */
export async function decodeQrImage(img, width) {
  const px = await img.evaluate(async (el) => {
    await el.decode()
    const c = document.createElement('canvas')
    c.width = el.naturalWidth
    c.height = el.naturalHeight
    const ctx = c.getContext('2d')
    ctx.drawImage(el, 0, 0)
    const d = ctx.getImageData(0, 0, c.width, c.height)
    return { width: d.width, height: d.height, data: Array.from(d.data) }
  })
  if (width !== undefined) assert.equal(px.width, width)
  const data = Uint8ClampedArray.from(px.data)
  const direct = jsQR(data, px.width, px.height)?.data
  if (direct !== undefined) return direct
  const dark = (x, y) => data[(y * px.width + x) * 4] < 128
  const k = 8
  // Versions 1 to 40 with a quiet zone of two modules on each side.
  for (let version = 1; version <= 40; version++) {
    const n = 17 + 4 * version + 4
    const side = n * k
    const out = new Uint8ClampedArray(side * side * 4).fill(255)
    for (let my = 0; my < n; my++) {
      for (let mx = 0; mx < n; mx++) {
        if (!dark(Math.floor(((mx + 0.5) * px.width) / n), Math.floor(((my + 0.5) * px.height) / n))) continue
        for (let y = my * k; y < (my + 1) * k; y++) {
          for (let x = mx * k; x < (mx + 1) * k; x++) out.fill(0, (y * side + x) * 4, (y * side + x) * 4 + 3)
        }
      }
    }
    const text = jsQR(out, side, side)?.data
    if (text !== undefined) return text
  }
  return undefined
}
