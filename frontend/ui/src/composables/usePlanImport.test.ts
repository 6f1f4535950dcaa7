import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { nextTick } from 'vue'
import { resolveRow, type ImportPerson } from '../plan/planImport'
import { createLocalPeople, usePlanImport } from './usePlanImport'
import { answerCalls, type Answer, type Call } from '../testing/platformCalls'

let answers: Record<string, Answer>
let calls: Call[]

beforeEach(() => {
  calls = []
  answers = {}
  answerCalls(calls, () => answers)
})
afterEach(() => vi.restoreAllMocks())

const until = async (check: () => boolean) => {
  for (let i = 0; i < 50 && !check(); i++) await new Promise((r) => setTimeout(r, 0))
  expect(check()).toBe(true)
}
const person = (kind: 'educator' | 'student', id: string, uuid: string | null): ImportPerson => ({
  key: { kind, external_id: id },
  full_name: `${kind} ${id}`,
  identity_number: '',
  resolved_uuid: uuid,
  ignored: false,
  remembered: false,
  needs_review: false,
  suggestion: null,
  confidence: 'high',
})
const lesson = (id: string, educator: string, student: string) => ({
  external_id: id,
  date: '2025-01-30',
  start: '09:00',
  end: '09:40',
  educator: { kind: 'educator', external_id: educator },
  students: [{ kind: 'student', external_id: student }],
})

describe('opening the import', () => {
  const cases: [string, Record<string, Answer>, string, string | null][] = [
    ['eÇop on the web with a session', { get_external_provider: () => 'ecop', get_ecop_transport: () => 'web', wecos_session_status: () => '2025-01-01' }, 'scope', null],
    ['Lila without a stored sign-in', { get_external_provider: () => '', get_provider_credentials: () => null }, 'credentials', null],
    [
      'Yo-Peck whose sign-in cannot be read',
      {
        get_external_provider: () => 'yopeck',
        get_provider_credentials: () => {
          throw { kind: 'internal', message: 'db locked' }
        },
      },
      'credentials',
      'db locked',
    ],
  ]
  it.each(cases)('%s', async (_, given, step, credsError) => {
    answers = { ...given }
    const flow = usePlanImport()
    await flow.init('2025-01-30')
    expect([flow.state.step, flow.state.credsError]).toEqual([step, credsError])
  })

  it('goes back to the sign-in when the provider refuses it, and keeps other failures on the loading step', async () => {
    answers = {
      get_external_provider: () => 'lila',
      get_provider_credentials: () => ({ server_url: 'x', username: 'y' }),
      import_fetch_day: () => {
        throw { kind: 'login_failed', message: 'nope' }
      },
    }
    const flow = usePlanImport()
    await flow.init('2025-01-30')
    await flow.start()
    expect([flow.state.step, flow.state.credsError]).toEqual(['credentials', 'Giriş bilgileri reddedildi. Lütfen tekrar girin.'])
    answers.import_fetch_day = () => {
      throw { kind: 'provider', message: 'timeout' }
    }
    await flow.retryFetch()
    expect([flow.state.step, flow.state.loadingError]).toEqual(['loading', 'Dersler getirilemedi: timeout'])
  })
})

describe('applying a range', () => {
  it('asks on a changed time, asks again without update on the conflict after it, and stops with the counts so far', async () => {
    const statuses: Record<string, string[]> = { L1: ['applied'], L3: ['time_changed', 'conflict'], L4: ['applied'] }
    answers = {
      get_external_provider: () => 'lila',
      get_provider_credentials: () => ({ server_url: 'x', username: 'y' }),
      import_fetch_range: () => ({
        lessons: [lesson('L1', 'e1', 's1'), lesson('L2', 'e1', 's9'), lesson('L3', 'e1', 's1'), lesson('L4', 'e1', 's1')],
        people: [person('educator', 'e1', 'E1'), person('student', 's1', 'S1'), person('student', 's9', null)],
      }),
      import_apply_plan: (a) => ({ status: statuses[a!.externalPlanId as string].shift(), issues: [] }),
    }
    const flow = usePlanImport()
    await flow.init('2025-01-30')
    flow.state.mode = 'range'
    const done = flow.start()
    await until(() => flow.state.pendingPrompt?.kind === 'time_changed')
    expect(flow.state.pendingPrompt?.lessonLabel).toBe('2025-01-30 09:00 — educator e1')
    flow.resolvePrompt('update')
    await until(() => flow.state.pendingPrompt?.kind === 'conflict')
    expect(flow.state.pendingPrompt?.message).toBe('Plan kaydedilemedi: kural ihlali')
    flow.resolvePrompt('stop')
    await done
    await nextTick()
    expect(flow.state.step).toBe('summary')
    expect(flow.state.summary).toEqual({ applied: 1, updated: 0, skippedUnchanged: 0, skippedUnmatched: 1, conflictSkipped: 0, failed: 0 })
    const applied = calls.filter((c) => c.command === 'import_apply_plan')
    expect(applied.map((c) => [c.args!.externalPlanId, c.args!.dedup, c.args!.forceUpdate])).toEqual([
      ['L1', true, false],
      ['L3', true, false],
      ['L3', false, true],
    ])
  })

  it('drops a run when the page closes during a question', async () => {
    answers = {
      get_external_provider: () => 'lila',
      get_provider_credentials: () => ({ server_url: 'x', username: 'y' }),
      import_fetch_range: () => ({ lessons: [lesson('L1', 'e1', 's1'), lesson('L2', 'e1', 's1')], people: [person('educator', 'e1', 'E1'), person('student', 's1', 'S1')] }),
      import_apply_plan: () => ({ status: 'conflict', issues: [] }),
    }
    const flow = usePlanImport()
    await flow.init('2025-01-30')
    flow.state.mode = 'range'
    const done = flow.start()
    await until(() => flow.state.pendingPrompt !== null)
    flow.cancelPendingPrompt()
    await done
    expect([flow.state.step, flow.state.summary]).toEqual(['applying', null])
    expect(calls.filter((c) => c.command === 'import_apply_plan')).toHaveLength(1)
  })
})

describe('opening local people', () => {
  it('links a taken identity number to its one live holder and reports the others', async () => {
    answers = {
      create_local_person: (a) => {
        const input = a!.input as { full_name_plain: string }
        if (input.full_name_plain === 'Yeni Kişi') return { uuid: 'new-1' }
        if (input.full_name_plain === 'Var Olan') throw { kind: 'identity_duplicate', candidates: [{ canonical: { uuid: 'old-1', individual_type: 1, deleted: false } }] }
        throw { kind: 'identity_duplicate', candidates: [{ canonical: { uuid: 'old-2', individual_type: 1, deleted: true } }] }
      },
    }
    const rows = ['Yeni Kişi', 'Var Olan', 'Silinmiş'].map((name, i) => resolveRow({ ...person('student', `p${i}`, null), full_name: name, needs_review: true }))
    const out = await createLocalPeople(rows)
    expect(out.decisions).toEqual([
      { kind: 'student', external_id: 'p0', zuv_uuid: 'new-1', ignored: false },
      { kind: 'student', external_id: 'p1', zuv_uuid: 'old-1', ignored: false },
    ])
    expect(out.linked).toBe(1)
    expect(out.failures).toEqual([{ name: 'Silinmiş', message: 'aynı TC silinmiş bir kişiye ait — Kişiler ekranından geri alın' }])
  })
})
