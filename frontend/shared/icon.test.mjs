// @vitest-environment node
import { inflateSync } from 'node:zlib'
import { describe, expect, it } from 'vitest'
import { drawIcon, iconPng } from './icon.mjs'

describe('the product icon', () => {
  it('is an 8-bit RGBA PNG of the asked size whose pixels are the drawing', () => {
    const png = iconPng(192)
    expect([...png.subarray(0, 8)]).toEqual([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a])
    expect(png.toString('latin1', 12, 16)).toBe('IHDR')
    expect(png.readUInt32BE(16)).toBe(192)
    expect(png.readUInt32BE(20)).toBe(192)
    expect([png[24], png[25]]).toEqual([8, 6])
    const idatLength = png.readUInt32BE(33)
    expect(png.toString('latin1', 37, 41)).toBe('IDAT')
    const raw = inflateSync(png.subarray(41, 41 + idatLength))
    const rgba = drawIcon(192)
    expect(raw.length).toBe(192 * (192 * 4 + 1))
    for (const y of [0, 57, 191]) {
      expect(raw[y * (192 * 4 + 1)]).toBe(0)
      expect([...raw.subarray(y * 769 + 1, y * 769 + 769)]).toEqual([...rgba.subarray(y * 768, y * 768 + 768)])
    }
  })

  it('has transparent corners, a green square and white bars shifted left', () => {
    const s = 32
    const rgba = drawIcon(s)
    const px = (x, y) => [...rgba.subarray((y * s + x) * 4, (y * s + x) * 4 + 4)]
    expect(px(0, 0)[3]).toBe(0)
    expect(px(31, 31)[3]).toBe(0)
    expect(px(1, 16)).toEqual([0x16, 0xa3, 0x4a, 255])
    expect(px(8, 21)).toEqual([255, 255, 255, 255])
    expect(px(8, 9)[0]).toBeLessThan(255)
    expect(px(24, 9)).toEqual([255, 255, 255, 255])
  })
})
