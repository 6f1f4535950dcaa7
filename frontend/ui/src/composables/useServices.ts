import { api } from '../api'
import { useServicesList, resetSharedList } from '../stores/sharedList'
export type { Service } from '../api/records'
import type { Service } from '../api/records'

export interface ServiceInput {
  name: string
  color: string | null
  note: string | null
}

async function thenReload<T>(p: Promise<T>): Promise<T> {
  try {
    return await p
  } finally {
    await useServicesList().refresh()
  }
}

/** The services of the program, one shared copy for every view. */
export function useServices() {
  const list = useServicesList()
  return {
    services: list.items,
    activeServices: list.active,
    byId: list.byId,
    loaded: list.loaded,
    ensureLoaded: list.ensureLoaded,
    refresh: list.refresh,
    selectableServices: list.selectable,
    /** Answers the new service's id. */
    async create(input: ServiceInput): Promise<number> {
      const answer = await thenReload(
        api.call('create_service', { name: input.name, color: input.color, note: input.note }),
      )
      if (typeof answer === 'number') return answer
      if (typeof answer === 'string' && /^\d+$/.test(answer)) return Number(answer)
      return Number((answer as { id?: unknown } | null)?.id)
    },
    update: (s: Service) =>
      thenReload(
        api.call('update_service', { id: s.id, name: s.name, color: s.color, note: s.note, active: s.active }),
      ),
    remove: (id: number) => thenReload(api.call('delete_service', { id })),
  }
}

/** Test hook: forget the shared list. */
export function resetServicesForTest(): void {
  resetSharedList(useServicesList)
}
