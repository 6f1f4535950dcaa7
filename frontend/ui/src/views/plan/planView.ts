// The plan view's rules that need no page: which educators get a column, which columns the
// filters leave, and the remembered zoom and switches.
import { educatorSort, compareTr } from '../../plan/plan'
import { isoWeekday, type PlanComparison } from '../../plan/planGrid'
import type { IndividualRow } from '../../stores/peopleCache'

export interface Column {
  uuid: string
  name: string
}

export function educatorColumns(
  people: Iterable<IndividualRow>,
  comparisons: PlanComparison[],
  date: string,
  displayName: (uuid: string) => string,
  deletedSuffix: string,
): Column[] {
  const teaching = new Set(comparisons.map((c) => c.educator?.zuv_uuid).filter((u): u is string => !!u))
  const bit = 1 << (isoWeekday(date) - 1)
  const rows: { uuid: string; name: string; sort_order: number | null }[] = []
  for (const p of people) {
    if (p.individual_type !== 2) continue
    const visible =
      p.deleted_at == null &&
      p.merged_into_uuid == null &&
      p.show_in_planning === true &&
      ((Number(p.visible_weekdays ?? 127) & bit) !== 0)
    if (!teaching.has(p.uuid) && !visible) continue
    const name = displayName(p.uuid) + (p.deleted_at != null ? deletedSuffix : '')
    rows.push({ uuid: p.uuid, name, sort_order: typeof p.sort_order === 'number' ? p.sort_order : null })
  }
  return educatorSort(rows).map(({ uuid, name }) => ({ uuid, name }))
}

export function studentOptions(comparisons: PlanComparison[], label: (uuid: string) => string): { value: string; label: string }[] {
  const seen = new Set<string>()
  for (const c of comparisons) for (const s of c.students) if (s.zuv_uuid) seen.add(s.zuv_uuid)
  return [...seen].map((value) => ({ value, label: label(value) })).sort((a, b) => compareTr(a.label, b.label))
}

export interface ColumnFilter {
  educators: string[]
  students: string[]
  onlyEntry: boolean
  onlyPlanned: boolean
}

export function filterColumns(columns: Column[], comparisons: PlanComparison[], presence: Map<string, unknown>, f: ColumnFilter): Column[] {
  let out = columns
  if (f.educators.length || f.students.length) {
    const pass = new Set(f.educators)
    const wanted = new Set(f.students)
    for (const c of comparisons) {
      if (c.educator?.zuv_uuid && c.students.some((s) => s.zuv_uuid && wanted.has(s.zuv_uuid))) pass.add(c.educator.zuv_uuid)
    }
    out = out.filter((c) => pass.has(c.uuid))
  }
  if (!f.onlyEntry && !f.onlyPlanned) return out
  const teaching = new Set(comparisons.map((c) => c.educator?.zuv_uuid))
  return out.filter((c) => (f.onlyEntry && presence.has(c.uuid)) || (f.onlyPlanned && teaching.has(c.uuid)))
}

export const ZOOM_KEY = 'quorel.plan.zoom'
export const FIT_KEY = 'quorel.plan.fitColumns'
export const PRESENCE_KEY = 'quorel.plan.showPresence'

export function readZoom(): number {
  try {
    const n = Number(localStorage.getItem(ZOOM_KEY) ?? '')
    const raw = localStorage.getItem(ZOOM_KEY)
    if (raw !== null && raw.trim() !== '' && Number.isFinite(n) && n >= 50 && n <= 150) return n
  } catch {
    // unreadable: the default
  }
  return 100
}
export function writeStored(key: string, value: string): void {
  try {
    localStorage.setItem(key, value)
  } catch {
    // kept for this page only
  }
}
export const stepZoom = (zoom: number, by: number) => Math.min(150, Math.max(50, zoom + by))
