// @vitest-environment node
import { describe, expect, it } from 'vitest'
import { copyPayload, copyState, copyTooltip, sourceOf, targetOccupancy } from './planCopy'
import type { ComparisonPerson, PlanComparison } from './planGrid'

const who = (uuid: string, extra: Partial<ComparisonPerson> = {}): ComparisonPerson => ({
  zuv_uuid: uuid,
  display_name: uuid,
  status: 'absent',
  first_entry_at: null,
  last_exit_at: null,
  service: null,
  service_note: null,
  return_service: null,
  ...extra,
})
const lesson = (id: number, date: string, start: string, end: string, educator: string, students: ComparisonPerson[]): PlanComparison =>
  ({
    plan_id: id,
    start_at: `${date}T${start}:00+03:00`,
    end_at: `${date}T${end}:00+03:00`,
    educator: who(educator),
    students,
    lesson_kind: { id: 3 },
  }) as unknown as PlanComparison

// 2026-03-04 is a Wednesday (bit 2).
const TARGET = '2026-03-04'
const people: Record<string, { show_in_planning: boolean; visible_weekdays?: number; deleted_at?: string | null }> = {
  ece: { show_in_planning: true, visible_weekdays: 127 },
  emre: { show_in_planning: true, visible_weekdays: 0b1111011 }, // not Wednesday
  eda: { show_in_planning: false },
  elif: { show_in_planning: true, deleted_at: '2026-01-01' },
  ela: { show_in_planning: true }, // no mask: every day
}
const person = (u: string) => people[u]
const names = (u: string) => ({ ece: 'Ece Hoca', ali: 'Ali' })[u] ?? ''

describe('plan copy', () => {
  it('proposes the same weekday a week earlier', () => {
    expect(sourceOf(TARGET)).toBe('2026-02-25')
    expect(sourceOf('2026-03-31')).toBe('2026-03-24')
  })

  const occ = targetOccupancy([lesson(90, TARGET, '10:00', '10:40', 'ece', [who('ali')]), lesson(91, TARGET, '11:00', '11:40', 'ela', [who('veli')])])
  it.each([
    ['a free lesson', lesson(1, '2026-02-25', '09:00', '09:40', 'ece', [who('can')]), 'selectable'],
    ['same educator at 10:00', lesson(2, '2026-02-25', '10:00', '11:30', 'ece', [who('can')]), 'disabled_conflict'],
    ['same educator at 10:20', lesson(3, '2026-02-25', '10:20', '11:00', 'ece', [who('can')]), 'selectable'],
    ['a student taught at 11:00', lesson(4, '2026-02-25', '11:00', '11:40', 'ece', [who('can'), who('veli')]), 'disabled_conflict'],
    ['an educator off on Wednesdays', lesson(5, '2026-02-25', '09:00', '09:40', 'emre', []), 'disabled_no_educator'],
    ['an educator hidden from planning', lesson(6, '2026-02-25', '09:00', '09:40', 'eda', []), 'disabled_no_educator'],
    ['a deleted educator', lesson(7, '2026-02-25', '09:00', '09:40', 'elif', []), 'disabled_no_educator'],
    ['an unknown educator', lesson(8, '2026-02-25', '09:00', '09:40', 'nobody', []), 'disabled_no_educator'],
    ['an educator off and busy', lesson(9, '2026-02-25', '10:00', '10:40', 'emre', []), 'disabled_no_educator'],
  ])('%s', (_, c, want) => expect(copyState(c, TARGET, occ, person).state).toBe(want))

  it('explains each state', () => {
    const busy = copyState(lesson(2, '2026-02-25', '10:00', '10:40', 'ece', []), TARGET, occ, person)
    expect(copyTooltip(busy, TARGET, false, names)).toBe('Bu saatte Ece Hoca için zaten ders var')
    const student = copyState(lesson(2, '2026-02-25', '10:00', '10:40', 'ela', [who('ali')]), TARGET, occ, person)
    expect(copyTooltip(student, TARGET, false, names)).toBe('Ali bu saatte ders alıyor: Ece Hoca')
    const off = copyState(lesson(5, '2026-02-25', '09:00', '09:40', 'emre', []), TARGET, occ, person)
    expect(copyTooltip(off, TARGET, false, names)).toBe('Bu eğitimci Çarşamba günü çıkmıyor')
    expect(copyTooltip({ state: 'selectable' }, TARGET, true, names)).toBe('Seçili — kopyalanacak')
  })

  it('copies a lesson of any length as 40 minutes at the same start with the services', () => {
    const src = lesson(1, '2026-02-25', '09:30', '11:00', 'ece', [
      who('ali', { service: { id: 4, name: 'S', color: null, active: true }, service_note: 'kapı', return_service: { mode: 'other', service: { id: 5, name: 'D', color: null, active: true }, note: 'eve' } }),
      who('bob'),
      { ...who('x'), zuv_uuid: null },
    ])
    expect(copyPayload(src, TARGET)).toEqual({
      startAt: '2026-03-04T09:30:00+03:00',
      endAt: '2026-03-04T10:10:00+03:00',
      educatorZuvUuid: 'ece',
      studentZuvUuids: ['ali', 'bob'],
      lessonKindId: 3,
      studentServices: [
        { service_id: 4, note: 'kapı', return_service_mode: 'other', return_service_id: 5, return_note: 'eve' },
        { service_id: null, note: null, return_service_mode: 'same', return_service_id: null, return_note: null },
      ],
    })
  })
})
