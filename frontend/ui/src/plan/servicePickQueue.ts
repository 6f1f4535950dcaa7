// The students' service choices of the lesson drawer. A choice for a student already saved with
// the lesson is stored at once, one save at a time per lesson and student; a failed save puts back
// the last saved choice unless the user has moved on (a newer choice, or the drawer reopened).
import { reactive } from 'vue'
import { emptyPick, validatePick, type StudentServicePick } from './returnPick'

export interface PickQueueDeps {
  save(planId: number, uuid: string, pick: StudentServicePick): Promise<unknown>
  /** A save went through and no newer choice of that student is waiting. */
  saved(uuid: string): void
  /** A save failed for the drawer still showing it; the choice has been put back. */
  failed(uuid: string, error: unknown): void
}

export class ServicePickQueue {
  readonly picks = reactive(new Map<string, StudentServicePick>())
  readonly pinned = reactive(new Set<string>())
  readonly initial = reactive(new Map<string, StudentServicePick>())
  private planId: number | null = null
  private generation = 0
  // Never reset: a save that ends after a reopening still knows whether it was the last choice.
  private readonly counters = new Map<string, number>()
  private readonly tails = new Map<string, Promise<void>>()

  constructor(private readonly deps: PickQueueDeps) {}

  get plan(): number | null {
    return this.planId
  }

  reset(planId: number | null, picks: Map<string, StudentServicePick> = new Map()): void {
    this.generation++
    this.planId = planId
    this.picks.clear()
    this.pinned.clear()
    this.initial.clear()
    for (const [uuid, pick] of picks) {
      this.picks.set(uuid, { ...pick })
      this.pinned.add(uuid)
      this.initial.set(uuid, { ...pick })
    }
  }

  pickOf(uuid: string): StudentServicePick {
    return this.picks.get(uuid) ?? emptyPick()
  }

  /** A default for a student the user has not chosen for; it pins nothing and saves nothing. */
  setDefault(uuid: string, pick: StudentServicePick): void {
    if (!this.pinned.has(uuid)) this.picks.set(uuid, pick)
  }

  set(uuid: string, pick: StudentServicePick, save = true): void {
    this.picks.set(uuid, pick)
    this.pinned.add(uuid)
    const mine = (this.counters.get(uuid) ?? 0) + 1
    this.counters.set(uuid, mine)
    const plan = this.planId
    // New lessons and students not yet saved with the lesson travel with the lesson's save; an
    // "other" return without its service is a step on the way, not a choice to store.
    if (!save || plan === null || !this.initial.has(uuid)) return
    if (validatePick(pick) === 'return_service_required') return
    const generation = this.generation
    const current = () => this.planId === plan && this.generation === generation
    const key = `${plan}|${uuid}`
    const run = async () => {
      try {
        await this.deps.save(plan, uuid, pick)
        if (current()) this.initial.set(uuid, { ...pick })
        if (this.counters.get(uuid) === mine) this.deps.saved(uuid)
      } catch (e) {
        if (!current() || this.counters.get(uuid) !== mine) return
        const back = this.initial.get(uuid) ?? emptyPick()
        this.picks.set(uuid, { ...back })
        this.initial.set(uuid, { ...back })
        this.deps.failed(uuid, e)
      }
    }
    const tail = (this.tails.get(key) ?? Promise.resolve()).then(run)
    this.tails.set(key, tail)
    void tail.then(() => {
      if (this.tails.get(key) === tail) this.tails.delete(key)
    })
  }

  /** Waits until no save of the current lesson is queued. */
  async flush(): Promise<void> {
    for (;;) {
      const prefix = `${this.planId}|`
      const waiting = [...this.tails].filter(([k]) => k.startsWith(prefix)).map(([, p]) => p)
      if (!waiting.length) return
      await Promise.allSettled(waiting)
    }
  }
}
