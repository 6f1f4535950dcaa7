// The educator preferences page's model: rows in column order, moves, the day masks and what a
// save has to send.

export interface PrefRow {
  uuid: string
  name: string
  show: boolean
  mask: number
}

export interface SavedPrefs {
  order: string[]
  byUuid: Map<string, { show: boolean; mask: number }>
}

export const snapshot = (rows: PrefRow[]): SavedPrefs => ({
  order: rows.map((r) => r.uuid),
  byUuid: new Map(rows.map((r) => [r.uuid, { show: r.show, mask: r.mask }])),
})

/** A copy with the row at `from` taken out and put back at `to`; the same list when the move is void. */
export function moveRow<T>(rows: T[], from: number, to: number): T[] {
  if (from === to || from < 0 || from >= rows.length || to < 0 || to >= rows.length) return rows
  const out = rows.slice()
  const [r] = out.splice(from, 1)
  out.splice(to, 0, r)
  return out
}

/** The 0-based target of a typed position, or null when it is not a whole number from 1 to count. */
export function positionTarget(text: string, count: number): number | null {
  const s = text.trim()
  if (!/^\d+$/.test(s)) return null
  const n = Number(s)
  return n >= 1 && n <= count ? n - 1 : null
}

export function orderChanged(rows: PrefRow[], saved: SavedPrefs): boolean {
  return rows.length !== saved.order.length || rows.some((r, i) => r.uuid !== saved.order[i])
}

/** The rows whose visibility or days differ from what is saved, in page order. */
export function changedPrefs(rows: PrefRow[], saved: SavedPrefs): { uuid: string; show?: boolean; mask?: number }[] {
  const out: { uuid: string; show?: boolean; mask?: number }[] = []
  for (const r of rows) {
    const s = saved.byUuid.get(r.uuid)
    if (!s) continue
    const c: { uuid: string; show?: boolean; mask?: number } = { uuid: r.uuid }
    if (s.show !== r.show) c.show = r.show
    if (s.mask !== r.mask) c.mask = r.mask
    if (c.show !== undefined || c.mask !== undefined) out.push(c)
  }
  return out
}

export const hasDay = (mask: number, day: number) => (mask & (1 << day)) !== 0

/** A day header's click: over the shown rows only, clear the day when all have it, else set it. */
export function toggleDayForShown(rows: PrefRow[], day: number): PrefRow[] {
  const shown = rows.filter((r) => r.show)
  if (!shown.length) return rows
  const allOn = shown.every((r) => hasDay(r.mask, day))
  const bit = 1 << day
  return rows.map((r) => (r.show ? { ...r, mask: allOn ? r.mask & ~bit : r.mask | bit } : r))
}

export function initials(name: string): string {
  const words = name.trim().split(/\s+/).filter(Boolean)
  if (!words.length) return '?'
  const raw = words.length === 1 ? [...words[0]].slice(0, 2).join('') : [...words[0]][0] + [...words[words.length - 1]][0]
  return raw.toLocaleUpperCase('tr-TR')
}
