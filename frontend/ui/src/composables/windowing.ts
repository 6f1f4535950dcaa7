// The arithmetic of a windowed list: where each row starts, from the heights measured so far and
// an estimate for the rest, and which rows a stretch of the list covers. No DOM here.

export type RowKey = string | number

/** Row heights by row key: measured ones, and their mean as the estimate of the others. */
export class RowHeights {
  /** Measured heights in CSS pixels, by row key (a row keeps its height across filters and sorts). */
  private readonly measured = new Map<RowKey, number>()
  /** Sum of the measured heights, for the mean. */
  private total = 0
  /** The estimate until anything is measured. */
  private readonly initial: number

  constructor(initial: number) {
    this.initial = initial
  }

  /** The height of an unmeasured row. */
  estimate(): number {
    return this.measured.size > 0 ? this.total / this.measured.size : this.initial
  }

  get(key: RowKey): number {
    return this.measured.get(key) ?? this.estimate()
  }

  /** Records a height; answers whether it differs from what was known. Zero (not laid out) is ignored. */
  set(key: RowKey, height: number): boolean {
    if (!(height > 0)) return false
    const old = this.measured.get(key)
    if (old !== undefined && Math.abs(old - height) < 0.5) return false
    this.total += height - (old ?? 0)
    this.measured.set(key, height)
    return true
  }

  /** offsets[i] is where row i starts; offsets[count] is the height of the whole list. */
  offsets(count: number, keyOf: (index: number) => RowKey): Float64Array {
    const out = new Float64Array(count + 1)
    const est = this.estimate()
    const none = this.measured.size === 0
    let y = 0
    for (let i = 0; i < count; i++) {
      out[i] = y
      y += none ? est : (this.measured.get(keyOf(i)) ?? est)
    }
    out[count] = y
    return out
  }
}

/** The first row that ends below y (count when none does). */
export function rowAt(offsets: Float64Array, y: number): number {
  const count = offsets.length - 1
  let lo = 0
  let hi = count
  while (lo < hi) {
    const mid = (lo + hi) >> 1
    if (offsets[mid + 1]! > y) hi = mid
    else lo = mid + 1
  }
  return lo
}

/**
 * The rows to draw for the stretch [top, bottom) of the list (in the list's own pixels), with
 * `overscan` more rows on each side: [start, end). A stretch outside the list gives the rows
 * nearest to it, so a list scrolled past still draws its edge.
 */
export function windowRange(offsets: Float64Array, top: number, bottom: number, overscan: number): [number, number] {
  const count = offsets.length - 1
  if (count <= 0) return [0, 0]
  const first = Math.min(rowAt(offsets, Math.max(0, top)), count - 1)
  let last = rowAt(offsets, Math.max(top, bottom - 1))
  last = Math.max(first, Math.min(last, count - 1))
  return [Math.max(0, first - overscan), Math.min(count, last + 1 + overscan)]
}

/** The index a navigation key leads to from `index`, or null for another key. */
export function keyTarget(key: string, index: number, count: number, pageRows: number): number | null {
  if (count <= 0) return null
  const page = Math.max(1, pageRows)
  let next: number
  switch (key) {
    case 'ArrowDown':
      next = index + 1
      break
    case 'ArrowUp':
      next = index - 1
      break
    case 'PageDown':
      next = index + page
      break
    case 'PageUp':
      next = index - page
      break
    case 'Home':
      next = 0
      break
    case 'End':
      next = count - 1
      break
    default:
      return null
  }
  return Math.min(count - 1, Math.max(0, next))
}
