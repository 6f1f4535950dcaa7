// A windowed table body: of a long list only the rows in view, plus a margin, are in the
// document; two padding rows (WindowPad) stand for the rest, so the scroll bar and the scroll
// position are those of the whole list. Row heights are measured as rows are drawn, and the first
// row in view is kept where it is when heights above it turn out different from the estimate.
//
// The table tells its size to screen readers (aria-rowcount, aria-rowindex) and the keyboard
// reaches every row: the rows are one tab stop, and the arrow keys, Page Up/Down, Home and End move
// between them, scrolling the next one into the window first. Enter or Space on a row clicks it.
import { computed, nextTick, onBeforeUnmount, onUpdated, ref, shallowRef, watch, type Ref } from 'vue'
import { keyTarget, RowHeights, windowRange, type RowKey } from './windowing'

export interface WindowedListOptions<T> {
  /** The whole list, in the order shown. */
  items: () => readonly T[]
  /** A row's stable key: its measured height follows it through filters and sorts. */
  key: (item: T) => RowKey
  /** A row's height in pixels before one has been measured. */
  estimate: number
  /** Rows drawn beyond each edge of the view. */
  overscan?: number
  /** Header rows above the list, for the rows' aria-rowindex. */
  headerRows?: number
}

export interface WindowedRow<T> {
  item: T
  index: number
}

type Scroller = Element | Window

const DEFAULT_OVERSCAN = 8
// A window's height before anything is laid out: the first drawing fills a screen at once.
const guessHeight = () => (typeof window !== 'undefined' && window.innerHeight > 0 ? window.innerHeight : 800)

const indexOf = (el: Element | null | undefined): number => {
  const v = el?.getAttribute('data-windex')
  return v == null ? -1 : Number(v)
}

/** `body` is the element that holds the rows and the two padding rows (a tbody). */
export function useWindowedList<T>(body: Readonly<Ref<HTMLElement | null>>, options: WindowedListOptions<T>) {
  const overscan = options.overscan ?? DEFAULT_OVERSCAN
  const headerRows = options.headerRows ?? 1
  const heights = new RowHeights(options.estimate)

  const list = shallowRef<readonly T[]>(options.items())
  // Bumped when a measurement changes a height: the offsets are computed again.
  const measured = ref(0)
  const start = ref(0)
  const end = ref(Math.ceil(guessHeight() / options.estimate) + overscan)
  // The row that has, or last had, the focus (-1: none yet).
  const active = ref(-1)

  const offsets = computed(() => {
    void measured.value
    const l = list.value
    return heights.offsets(l.length, (i) => options.key(l[i]!))
  })
  const count = computed(() => list.value.length)
  const first = computed(() => Math.min(start.value, count.value))
  const last = computed(() => Math.min(Math.max(end.value, first.value), count.value))
  const padTop = computed(() => offsets.value[first.value]!)
  const padBottom = computed(() => offsets.value[count.value]! - offsets.value[last.value]!)
  const rows = computed<WindowedRow<T>[]>(() => {
    const l = list.value
    const out: WindowedRow<T>[] = []
    for (let i = first.value; i < last.value; i++) out.push({ item: l[i]!, index: i })
    return out
  })
  // The row that takes the tab stop: the active one while drawn, else the first drawn.
  const tabStop = computed(() => (active.value >= first.value && active.value < last.value ? active.value : first.value))

  // ---- geometry ----

  // The ancestors that clip the list (their overflow is not visible), nearest first; looked up at
  // the first placement, not while the view mounts: reading styles then would hold up the mount's
  // own work (the view's first requests) by a whole style pass of the page.
  let clipList: Element[] | null = null
  let attached: HTMLElement | null = null
  let resize: ResizeObserver | null = null

  function clips(): Element[] {
    if (clipList) return clipList
    clipList = attached ? findClips(attached) : []
    for (const c of clipList) resize?.observe(c)
    return clipList
  }

  function findClips(el: HTMLElement): Element[] {
    const out: Element[] = []
    for (let p = el.parentElement; p && p !== document.body && p !== document.documentElement; p = p.parentElement) {
      const s = getComputedStyle(p)
      if (s.overflowY !== 'visible' || s.overflowX !== 'visible') out.push(p)
    }
    return out
  }

  /** The part of the window where the list can be seen, in client coordinates; null before layout. */
  function visibleBand(): { top: number; bottom: number } | null {
    const el = attached
    if (!el) return null
    const r = el.getBoundingClientRect()
    if (r.width === 0 && r.height === 0) return null
    let top = 0
    let bottom = window.innerHeight || guessHeight()
    for (const c of clips()) {
      const cr = c.getBoundingClientRect()
      top = Math.max(top, cr.top + c.clientTop)
      bottom = Math.min(bottom, cr.top + c.clientTop + (c.clientHeight || cr.height))
    }
    return { top, bottom }
  }

  /** The nearest ancestor that scrolls the list up and down. */
  function scroller(): Scroller {
    for (const c of clips()) {
      const s = getComputedStyle(c)
      if ((s.overflowY === 'auto' || s.overflowY === 'scroll') && c.scrollHeight > c.clientHeight) return c
    }
    return window
  }
  const scrollBy = (dy: number) => {
    const s = scroller()
    if (s === window) window.scrollBy(0, dy)
    else (s as Element).scrollTop += dy
  }

  /** The drawn elements of a row (one, or more for a row with a detail row). */
  function rowElements(index: number): HTMLElement[] {
    const out: HTMLElement[] = []
    if (!attached) return out
    for (const child of attached.children) if (indexOf(child) === index) out.push(child as HTMLElement)
    return out
  }

  /** Records the heights of the drawn rows; answers whether any changed. */
  function measure(): boolean {
    const el = attached
    if (!el) return false
    const sums = new Map<number, number>()
    for (const child of el.children) {
      const i = indexOf(child)
      if (i < 0) continue
      sums.set(i, (sums.get(i) ?? 0) + child.getBoundingClientRect().height)
    }
    const l = list.value
    let changed = false
    for (const [i, h] of sums) if (i < l.length && heights.set(options.key(l[i]!), h)) changed = true
    if (changed) measured.value++
    return changed
  }

  function computeRange(): [number, number] | null {
    const band = visibleBand()
    if (!band || !attached) return null
    const top = attached.getBoundingClientRect().top
    return windowRange(offsets.value, band.top - top, band.bottom - top, overscan)
  }

  function setRange(range: [number, number] | null) {
    if (!range) return
    const [s, e] = range
    if (s === start.value && e === end.value) return
    // A focused row about to leave the window hands the focus to the body, which keeps the keys.
    const el = attached
    const focused = document.activeElement
    if (el && focused && focused !== el && el.contains(focused)) {
      const i = indexOf(focused.closest('[data-windex]'))
      if (i >= 0 && (i < s || i >= e)) el.focus({ preventScroll: true })
    }
    start.value = s
    end.value = e
  }

  /** The first drawn row that reaches into view, and where it stands. */
  function anchor(): { index: number; top: number } | null {
    const band = visibleBand()
    if (!band || !attached) return null
    for (const child of attached.children) {
      const i = indexOf(child)
      if (i < 0) continue
      const r = child.getBoundingClientRect()
      if (r.bottom > band.top) return { index: i, top: r.top }
    }
    return null
  }

  function update(keepAnchor: boolean) {
    if (!attached) return
    const a = keepAnchor ? anchor() : null
    const changed = measure()
    const before = [start.value, end.value]
    setRange(computeRange())
    if (!a || (!changed && before[0] === start.value && before[1] === end.value)) return
    void nextTick(() => {
      const el = rowElements(a.index)[0]
      if (!el) return
      const dy = el.getBoundingClientRect().top - a.top
      if (Math.abs(dy) >= 1) scrollBy(dy)
    })
  }

  let frame = 0
  const schedule = () => {
    if (frame || typeof requestAnimationFrame === 'undefined') return
    frame = requestAnimationFrame(() => {
      frame = 0
      update(true)
    })
  }

  // ---- keyboard ----

  const pageRows = () => {
    const band = visibleBand()
    return Math.max(1, Math.floor((band ? band.bottom - band.top : guessHeight()) / heights.estimate()) - 1)
  }

  /** Brings row `index` into the window and view, and gives it the focus. */
  async function focusRow(index: number): Promise<void> {
    if (index < 0 || index >= count.value) return
    active.value = index
    const el = attached
    const band = visibleBand()
    if (el && band) {
      const top = el.getBoundingClientRect().top + offsets.value[index]!
      const bottom = el.getBoundingClientRect().top + offsets.value[index + 1]!
      if (top < band.top) scrollBy(top - band.top)
      else if (bottom > band.bottom) scrollBy(bottom - band.bottom)
      setRange(computeRange())
    }
    await nextTick()
    const row = rowElements(index)[0]
    if (!row) return
    row.focus({ preventScroll: true })
    row.scrollIntoView?.({ block: 'nearest' })
  }

  function onKeydown(e: KeyboardEvent) {
    const el = attached
    if (!el || e.altKey || e.metaKey) return
    const target = e.target as HTMLElement
    // Keys inside a row's own controls stay theirs.
    const row = target === el ? null : target.parentElement === el && indexOf(target) >= 0 ? target : undefined
    if (row === undefined) return
    if (row && (e.key === 'Enter' || e.key === ' ')) {
      e.preventDefault()
      row.click()
      return
    }
    const from = row ? indexOf(row) : active.value >= 0 ? active.value : first.value
    const to = keyTarget(e.key, from, count.value, pageRows())
    if (to === null) return
    e.preventDefault()
    void focusRow(to)
  }

  function onFocusin(e: FocusEvent) {
    const i = indexOf((e.target as Element | null)?.closest?.('[data-windex]'))
    if (i >= 0) active.value = i
  }

  // ---- wiring ----

  function detach() {
    if (!attached) return
    attached.removeEventListener('keydown', onKeydown)
    attached.removeEventListener('focusin', onFocusin)
    window.removeEventListener('scroll', schedule, true)
    window.removeEventListener('resize', schedule)
    resize?.disconnect()
    resize = null
    attached = null
    clipList = null
  }

  function attach(el: HTMLElement) {
    attached = el
    clipList = null
    // The body keeps the focus when its focused row scrolls out of the window; the browser's own
    // scroll anchoring is left out, as the list keeps its first row in place itself.
    if (!el.hasAttribute('tabindex')) el.tabIndex = -1
    el.style.overflowAnchor = 'none'
    el.style.outline = 'none'
    el.addEventListener('keydown', onKeydown)
    el.addEventListener('focusin', onFocusin)
    // Scroll events do not bubble; a capturing listener hears those of every ancestor.
    window.addEventListener('scroll', schedule, { capture: true, passive: true })
    window.addEventListener('resize', schedule)
    if (typeof ResizeObserver !== 'undefined') {
      resize = new ResizeObserver(schedule)
      resize.observe(el)
    }
    schedule()
  }

  watch(
    body,
    (el) => {
      if (el === attached) return
      detach()
      if (el) attach(el)
    },
    { flush: 'post', immediate: true },
  )

  // A new list (a search, a sort, a reload) takes its window from where the list stands now,
  // before it is drawn.
  watch(options.items, (l) => {
    list.value = l
    if (active.value >= l.length) active.value = -1
    setRange(computeRange())
  })

  onUpdated(schedule)
  onBeforeUnmount(() => {
    if (frame) cancelAnimationFrame(frame)
    frame = 0
    detach()
  })

  return {
    /** The rows to draw, each with its index in the whole list. */
    rows,
    /** Heights of the padding rows before and after the drawn rows. */
    padTop,
    padBottom,
    /** The table's aria-rowcount: the whole list and its header rows. */
    rowCount: computed(() => count.value + headerRows),
    /** Attributes of row `index`'s focusable element (its first table row). */
    rowAttrs: (index: number) => ({
      'data-windex': index,
      'aria-rowindex': index + headerRows + 1,
      tabindex: index === tabStop.value ? 0 : -1,
    }),
    /** Attributes of a further element of row `index` (a detail row below it). */
    partAttrs: (index: number) => ({ 'data-windex': index }),
    focusRow,
    /** Measure and place the window again (after a change the list cannot see). */
    refresh: () => update(true),
  }
}

/**
 * The move class of a windowed list's TransitionGroup: `moveClass` for the drawing that follows a
 * change of the list itself (rows slide to their new places), none for a drawing that only moves
 * the window. Rows that the window leaves or takes in are not moves: sliding them would draw a row
 * where it no longer is, over its neighbours, until the slide ended. Use it with `:css="false"`,
 * so that rows leave and enter at once.
 */
export function useListMoves(list: () => unknown, moveClass: string): Readonly<Ref<string>> {
  const current = ref('')
  watch(
    list,
    () => {
      current.value = moveClass
      void nextTick(() => (current.value = ''))
    },
    { flush: 'pre' },
  )
  return current
}
