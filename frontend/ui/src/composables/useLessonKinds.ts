import { api } from '../api'
import { useLessonKindsList, resetSharedList } from '../stores/sharedList'
export type { LessonKind } from '../api/records'
import type { LessonKind } from '../api/records'

export type { LessonKindInput } from '../api/records'
import type { LessonKindInput } from '../api/records'
import type { LessonKindRef } from '../api/planRecords'

/** A kind's fields as the editor saves them; a kind without its own break takes the program's. */
export type LessonKindUpdate = LessonKindRef & { break_minutes: number | null }

// A change reloads the list whether or not it worked; its failure still reaches the caller.
async function thenReload<T>(p: Promise<T>): Promise<T> {
  try {
    return await p
  } finally {
    await useLessonKindsList().refresh()
  }
}

/** The lesson kinds of the program, one shared copy for every view. */
export function useLessonKinds() {
  const list = useLessonKindsList()
  return {
    kinds: list.items,
    activeKinds: list.active,
    byId: list.byId,
    loaded: list.loaded,
    ensureLoaded: list.ensureLoaded,
    refresh: list.refresh,
    selectableKinds: list.selectable,
    create: (input: LessonKindInput) =>
      thenReload(
        api.call('create_lesson_kind', {
          name: input.name,
          cameraCheck: input.cameraCheck,
          flexible: input.flexible,
          color: input.color,
          colorOnTime: input.colorOnTime,
          colorIncomplete: input.colorIncomplete,
          colorAbsent: input.colorAbsent,
          breakMinutes: input.breakMinutes,
        }),
      ),
    update: (kind: LessonKindUpdate) =>
      thenReload(
        api.call('update_lesson_kind', {
          id: kind.id,
          name: kind.name,
          cameraCheck: kind.camera_check,
          flexible: kind.flexible,
          color: kind.color,
          colorOnTime: kind.color_on_time,
          colorIncomplete: kind.color_incomplete,
          colorAbsent: kind.color_absent,
          active: kind.active,
          breakMinutes: kind.break_minutes,
        }),
      ),
    remove: (id: number) => thenReload(api.call('delete_lesson_kind', { id })),
  }
}

/** Test hook: forget the shared list. */
export function resetLessonKindsForTest(): void {
  resetSharedList(useLessonKindsList)
}
