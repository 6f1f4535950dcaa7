// The product icon, drawn rather than stored: a green rounded square with three white horizontal
// bars, each lower bar shifted left of the one above, transparent corners. The program's own
// 32 x 32 window icon is the same drawing (src/desktop/app_context.cpp).
import { deflateSync } from 'node:zlib'

function roundedSquareCoverage(px, py, s, r) {
  let inside = 0
  for (let i = 0; i < 4; i++) {
    for (let j = 0; j < 4; j++) {
      const x = px + (i + 0.5) / 4
      const y = py + (j + 0.5) / 4
      const cx = Math.min(Math.max(x, r), s - r)
      const cy = Math.min(Math.max(y, r), s - r)
      const dx = x - cx
      const dy = y - cy
      if (x >= 0 && y >= 0 && x <= s && y <= s && dx * dx + dy * dy <= r * r) inside++
    }
  }
  return inside / 16
}

function barCoverage(px, py, x0, y0, x1, y1) {
  const w = Math.max(0, Math.min(px + 1, x1) - Math.max(px, x0))
  const h = Math.max(0, Math.min(py + 1, y1) - Math.max(py, y0))
  return w * h
}

/** RGBA pixels of the icon at `size` pixels square, rows top to bottom. */
export function drawIcon(size) {
  const rgba = new Uint8Array(size * size * 4)
  const s = size
  const r = s * 0.22
  const barH = s * 0.11
  const tops = [s * 0.25, s * 0.445, s * 0.64]
  for (let y = 0; y < size; y++) {
    for (let x = 0; x < size; x++) {
      const cover = roundedSquareCoverage(x, y, s, r)
      let white = 0
      for (let b = 0; b < 3; b++) {
        white += barCoverage(x, y, s * (0.3 - 0.05 * b), tops[b], s * (0.8 - 0.05 * b), tops[b] + barH)
      }
      white = Math.min(1, white)
      const p = (y * size + x) * 4
      rgba[p] = Math.round(0x16 + (255 - 0x16) * white)
      rgba[p + 1] = Math.round(0xa3 + (255 - 0xa3) * white)
      rgba[p + 2] = Math.round(0x4a + (255 - 0x4a) * white)
      rgba[p + 3] = Math.round(255 * cover)
    }
  }
  return rgba
}

const crcTable = (() => {
  const t = new Uint32Array(256)
  for (let n = 0; n < 256; n++) {
    let c = n
    for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1
    t[n] = c >>> 0
  }
  return t
})()

function crc32(bytes) {
  let c = 0xffffffff
  for (const b of bytes) c = crcTable[(c ^ b) & 0xff] ^ (c >>> 8)
  return (c ^ 0xffffffff) >>> 0
}

function chunk(type, data) {
  const out = Buffer.alloc(12 + data.length)
  out.writeUInt32BE(data.length, 0)
  out.write(type, 4, 'latin1')
  Buffer.from(data).copy(out, 8)
  out.writeUInt32BE(crc32(out.subarray(4, 8 + data.length)), 8 + data.length)
  return out
}

/** The icon as a PNG file (8-bit RGBA, no interlace). */
export function iconPng(size) {
  const rgba = drawIcon(size)
  const raw = Buffer.alloc(size * (size * 4 + 1))
  for (let y = 0; y < size; y++) {
    raw[y * (size * 4 + 1)] = 0 // no filter
    Buffer.from(rgba.buffer, y * size * 4, size * 4).copy(raw, y * (size * 4 + 1) + 1)
  }
  const header = Buffer.alloc(13)
  header.writeUInt32BE(size, 0)
  header.writeUInt32BE(size, 4)
  header[8] = 8 // bit depth
  header[9] = 6 // RGBA
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk('IHDR', header),
    chunk('IDAT', deflateSync(raw, { level: 9 })),
    chunk('IEND', Buffer.alloc(0)),
  ])
}

/** A Vite plugin that adds the icon files to a build's output: { 'icon.png': 192, ... }. */
export function productIcons(files) {
  return {
    name: 'quorel-product-icons',
    generateBundle() {
      for (const [fileName, size] of Object.entries(files)) {
        this.emitFile({ type: 'asset', fileName, source: iconPng(size) })
      }
    },
  }
}
