// @vitest-environment node
import { describe, expect, it } from 'vitest'
import { breakValid, drawerDirty, endLabel, formSessions, saveBlocker, sessionHint, sessionsFit } from './drawerForm'
import { emptyPick, withReturnMode, withReturnService, withService, type StudentServicePick } from './returnPick'
import { ServicePickQueue } from './servicePickQueue'

const hhmm = (m: number) => `${String(Math.floor(m / 60)).padStart(2, '0')}:${String(m % 60).padStart(2, '0')}`

describe('drawer sessions', () => {
  it('places back-to-back sessions with their break and hints sessions 2 and on', () => {
    const list = formSessions('09:00', 3, 10)
    expect(list.map((s) => `${hhmm(s.start)}-${hhmm(s.end)}`)).toEqual(['09:00-09:40', '09:50-10:30', '10:40-11:20'])
    expect(sessionHint(list)).toEqual({ overflow: false, text: '2. seans 09:50–10:30 · 3. seans 10:40–11:20' })
    expect(sessionHint(formSessions('09:00', 1, 10))).toBeNull()
  })

  it('refuses sessions that run past midnight', () => {
    const late = formSessions('22:30', 3, 30)
    expect(sessionsFit(late)).toBe(false)
    expect(sessionHint(late)).toEqual({ overflow: true, text: 'Seanslar gün sonunu aşıyor.' })
    // A lesson ending exactly at 24:00 does not end before midnight.
    expect(sessionsFit(formSessions('23:20', 1, 10))).toBe(false)
    expect(sessionsFit(formSessions('23:19', 1, 10))).toBe(true)
    expect(formSessions('9:00', 1, 10)).toEqual([])
  })

  it.each([
    ['09:00', '09:40', '(40 dk)'],
    ['23:19', '23:59', '(40 dk)'],
    ['23:20', '00:00', '(ertesi gün)'],
    ['23:40', '00:20', '(ertesi gün)'],
    ['9:0', '—', '(40 dk)'],
  ])('a start of %s ends at %s %s', (start, end, note) => expect(endLabel(start)).toEqual({ end, note }))

  it.each([
    ['no educator', { educator: '', start: '23:40', count: 1, breakMinutes: 10 }, 'Kaydetmek için bir eğitimci seçin.'],
    ['no start', { educator: 'e', start: '', count: 1, breakMinutes: 10 }, 'Başlangıç saatini SS:DD biçiminde girin.'],
    ['one session past midnight', { educator: 'e', start: '23:40', count: 1, breakMinutes: 10 }, 'Seanslar gün sonunu aşıyor.'],
    ['three sessions past midnight', { educator: 'e', start: '22:30', count: 3, breakMinutes: 30 }, 'Seanslar gün sonunu aşıyor.'],
    ['a break of 7 with two sessions', { educator: 'e', start: '09:00', count: 2, breakMinutes: 7 }, 'Ara 10 ile 240 dakika arasında tam sayı olmalı.'],
    ['a break of 7 with one session', { educator: 'e', start: '09:00', count: 1, breakMinutes: 7 }, null],
    ['a form that can be saved', { educator: 'e', start: '22:00', count: 2, breakMinutes: 10 }, null],
  ])('save blocked by %s', (_name, form, reason) => expect(saveBlocker(form)).toBe(reason))

  it.each([
    [10, true],
    [240, true],
    ['45', true],
    [7, false],
    [12.5, false],
    [241, false],
    ['', false],
    ['abc', false],
  ])('break %j valid: %s', (value, valid) => {
    expect(breakValid(value)).toBe(valid)
  })
})

describe('drawer dirty rule', () => {
  const opened = { educator: 'e1', students: ['s1', 's2'], start: '09:00', kindId: 1 }
  const saved: StudentServicePick = { ...emptyPick(), service_id: 4 }
  const picks = (current: StudentServicePick, pinned = true) => ({
    picks: new Map([['s1', current]]),
    pinned: new Set(pinned ? ['s1'] : []),
    initial: new Map([['s1', saved]]),
  })
  const form = (over: Partial<typeof opened & { mode: 'create' | 'edit'; sessionCount: number }> = {}) => ({
    ...opened,
    mode: 'edit' as const,
    sessionCount: 1,
    ...over,
  })

  it.each([
    ['nothing changed', form(), false],
    ['another educator', form({ educator: 'e2' }), true],
    ['students reordered', form({ students: ['s2', 's1'] }), true],
    ['another start', form({ start: '09:10' }), true],
    ['another kind', form({ kindId: 3 }), true],
    ['two sessions of a new lesson', form({ mode: 'create', sessionCount: 2 }), true],
  ])('%s', (_name, now, dirty) => {
    expect(drawerDirty(now, opened, picks(saved))).toBe(dirty)
  })

  it('counts a pinned student’s changed pick, not a default or a removed student’s', () => {
    const other = { ...saved, note: 'kapıdan' }
    expect(drawerDirty(form(), opened, picks(other))).toBe(true)
    expect(drawerDirty(form(), opened, picks(other, false))).toBe(false)
    expect(drawerDirty(form({ students: ['s2'] }), { ...opened, students: ['s2'] }, picks(other))).toBe(false)
    // An empty note equals no note.
    expect(drawerDirty(form(), opened, picks({ ...saved, note: '' }))).toBe(false)
  })
})

describe('ServicePickQueue', () => {
  interface Call {
    plan: number
    uuid: string
    pick: StudentServicePick
    resolve: () => void
    reject: (e: unknown) => void
  }
  function setup() {
    const calls: Call[] = []
    const log: string[] = []
    const q = new ServicePickQueue({
      save: (plan, uuid, pick) => new Promise<void>((resolve, reject) => calls.push({ plan, uuid, pick, resolve, reject: (e) => reject(e) })),
      saved: (uuid) => log.push(`ok ${uuid}`),
      failed: (uuid, e) => log.push(`fail ${uuid} ${String(e)}`),
    })
    return { q, calls, log }
  }
  const tick = () => new Promise((r) => setTimeout(r, 0))
  const svc = (id: number) => withService(emptyPick(), id)

  it('saves one at a time per student, and only the last of quick changes says so', async () => {
    const { q, calls, log } = setup()
    q.reset(7, new Map([['s1', svc(1)]]))
    q.set('s1', svc(2))
    q.set('s1', svc(3))
    await tick()
    expect(calls.map((c) => c.pick.service_id)).toEqual([2])
    calls[0].resolve()
    await tick()
    expect(calls.map((c) => c.pick.service_id)).toEqual([2, 3])
    expect(q.initial.get('s1')?.service_id).toBe(2)
    calls[1].resolve()
    await q.flush()
    expect(log).toEqual(['ok s1'])
    expect(q.initial.get('s1')?.service_id).toBe(3)
  })

  it('puts back the last saved pick on failure, unless a newer change or a reopening came', async () => {
    const { q, calls, log } = setup()
    q.reset(7, new Map([['s1', svc(1)]]))
    q.set('s1', svc(2))
    await tick()
    calls[0].reject('service_not_found')
    await q.flush()
    expect(q.pickOf('s1').service_id).toBe(1)
    expect(log).toEqual(['fail s1 service_not_found'])

    // A newer change is waiting: the failure of the older one leaves the choice alone.
    q.set('s1', svc(4))
    q.set('s1', svc(5))
    await tick()
    calls[1].reject('x')
    await tick()
    expect(q.pickOf('s1').service_id).toBe(5)
    calls[2].resolve()
    await q.flush()
    expect(log).toEqual(['fail s1 service_not_found', 'ok s1'])

    // The drawer reopened on another lesson meanwhile: nothing of the new state is touched.
    q.set('s1', svc(6))
    await tick()
    q.reset(8, new Map([['s1', svc(9)]]))
    calls[3].reject('x')
    await tick()
    expect(q.pickOf('s1').service_id).toBe(9)
    expect(q.initial.get('s1')?.service_id).toBe(9)
    expect(log).toHaveLength(2)
  })

  it('keeps new lessons, new students and a return without its service local', async () => {
    const { q, calls } = setup()
    q.reset(null)
    q.set('s1', svc(2))
    q.reset(7, new Map([['s1', svc(1)]]))
    q.set('s2', svc(2))
    expect(q.pinned.has('s2')).toBe(true)
    const other = withReturnMode(svc(1), 'other')
    q.set('s1', other)
    q.set('s1', withReturnService(other, null))
    await tick()
    expect(calls).toHaveLength(0)
    q.set('s1', withReturnService(other, 3))
    await tick()
    expect(calls.map((c) => [c.plan, c.uuid, c.pick.return_service_id])).toEqual([[7, 's1', 3]])
  })

  it('flush waits for every queued save of the lesson', async () => {
    const { q, calls } = setup()
    q.reset(7, new Map([['s1', svc(1)], ['s2', svc(1)]]))
    q.set('s1', svc(2))
    q.set('s2', svc(3))
    let flushed = false
    const f = q.flush().then(() => (flushed = true))
    await tick()
    calls[0].resolve()
    await tick()
    expect(flushed).toBe(false)
    calls[1].resolve()
    await f
    expect(flushed).toBe(true)
  })

  it('gives defaults only to students the user has not chosen for', () => {
    const { q } = setup()
    q.reset(7, new Map([['s1', svc(1)]]))
    q.setDefault('s1', svc(5))
    q.setDefault('s2', svc(5))
    expect(q.pickOf('s1').service_id).toBe(1)
    expect(q.pickOf('s2').service_id).toBe(5)
    expect(q.pinned.has('s2')).toBe(false)
  })
})
