import { describe, expect, it } from 'vitest'
import type { PlanComparison } from '../../plan/planGrid'
import { educatorColumns, filterColumns, readZoom, studentOptions } from './planView'
import type { IndividualRow } from '../../stores/peopleCache'
import { person as personRecord } from '../../testing/records'

const lesson = (educator: string, students: string[]) =>
  ({ educator: { zuv_uuid: educator }, students: students.map((zuv_uuid) => ({ zuv_uuid })) }) as unknown as PlanComparison

const MONDAY = '2026-03-02'
const person = (uuid: string, patch: Partial<IndividualRow> = {}) => personRecord({ uuid, individual_type: 2, show_in_planning: true, ...patch })

describe('plan view columns', () => {
  it('lists visible educators and anyone who teaches that day, sorted', () => {
    const people = [
      person('zeki'),
      person('ali', { sort_order: 1 }),
      person('hidden', { show_in_planning: false }),
      person('tuesday', { visible_weekdays: 0b10 }),
      person('gone', { deleted_at: 'x' }),
      person('hiddenTeaching', { show_in_planning: false }),
      person('goneTeaching', { deleted_at: 'x' }),
      { ...person('student'), individual_type: 1 },
    ]
    const cols = educatorColumns(people, [lesson('hiddenTeaching', []), lesson('goneTeaching', [])], MONDAY, (u) => u, ' (Silindi)')
    expect(cols.map((c) => c.name)).toEqual(['ali', 'goneTeaching (Silindi)', 'hiddenTeaching', 'zeki'])
  })

  it('filters by educator, student and the two switches', () => {
    const cols = ['a', 'b', 'c', 'd'].map((uuid) => ({ uuid, name: uuid }))
    const lessons = [lesson('a', ['s1']), lesson('b', ['s2']), lesson('c', ['s1', 's2'])]
    const presence = new Map([['d', {}], ['b', {}]])
    const run = (f: Partial<Parameters<typeof filterColumns>[3]>) =>
      filterColumns(cols, lessons, presence, { educators: [], students: [], onlyEntry: false, onlyPlanned: false, ...f }).map((c) => c.uuid)
    expect(run({})).toEqual(['a', 'b', 'c', 'd'])
    expect(run({ students: ['s1'] })).toEqual(['a', 'c'])
    expect(run({ educators: ['d'], students: ['s2'] })).toEqual(['b', 'c', 'd'])
    expect(run({ onlyEntry: true })).toEqual(['b', 'd'])
    expect(run({ onlyPlanned: true })).toEqual(['a', 'b', 'c'])
    expect(run({ onlyEntry: true, onlyPlanned: true, educators: ['d'] })).toEqual(['d'])
    expect(studentOptions(lessons, (u) => ({ s1: 'Şule', s2: 'Selin' })[u] ?? u).map((o) => o.label)).toEqual(['Selin', 'Şule'])
  })

  it.each([
    [null, 100],
    ['80', 80],
    ['40', 100],
    ['abc', 100],
    ['', 100],
    ['150', 150],
  ])('reads a stored zoom %j as %s', (stored, expected) => {
    if (stored === null) localStorage.removeItem('quorel.plan.zoom')
    else localStorage.setItem('quorel.plan.zoom', stored)
    expect(readZoom()).toBe(expected)
  })
})
