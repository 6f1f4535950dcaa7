// Small rules the plan screens share: the standard break, the educators' order, the lesson kind
// the chosen students have in common, and how a lesson's person is named.

/** The standard minimum break between lessons, and the margin kept around them (minutes). */
export const PLAN_GAP_MINUTES = 10
export const DEFAULT_LESSON_KIND_ID = 1

const collator = new Intl.Collator('tr-TR')
export const compareTr = (a: string, b: string) => collator.compare(a, b)

/** A sorted copy: by `sort_order` (a missing order last), then by name in Turkish order. */
export function educatorSort<T extends { sort_order?: number | null; name: string }>(list: T[]): T[] {
  return list.slice().sort((a, b) => {
    const ao = a.sort_order ?? null
    const bo = b.sort_order ?? null
    if (ao !== bo) {
      if (ao === null) return 1
      if (bo === null) return -1
      return ao - bo
    }
    return collator.compare(a.name, b.name)
  })
}

/** The one active lesson kind the students share by default, else none (callers then use 1). */
export function defaultLessonKind(defaults: (number | null | undefined)[], activeIds: Set<number>): number | null {
  const ids = defaults.filter((d): d is number => d != null && activeIds.has(d))
  if (!ids.length) return null
  return ids.every((d) => d === ids[0]) ? ids[0] : null
}

export interface PersonEntry {
  zuv_uuid: string | null
  display_name: string
}

/** A lesson's person as the plan screens name it: the people list's name, marked when deleted. */
export function planPersonDisplay(
  entry: PersonEntry,
  lookup: (uuid: string) => { displayName: string; deleted: boolean } | undefined,
  deletedSuffix: string,
): string {
  if (!entry.zuv_uuid) return entry.display_name
  const found = lookup(entry.zuv_uuid)
  if (!found) return entry.display_name
  const name = found.displayName.trim() || entry.display_name
  return found.deleted ? `${name}${deletedSuffix}` : name
}
