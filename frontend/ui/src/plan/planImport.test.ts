// @vitest-environment node
import { describe, expect, it } from 'vitest'
import {
  applyOutcome,
  classifyDuplicate,
  importColumns,
  importResultMessage,
  lessonKindId,
  lessonNumbers,
  lessonPeople,
  localPersonInput,
  notImportableReason,
  peopleByKey,
  pick,
  resolveRow,
  rowDecisions,
  setCreateLocal,
  setIgnored,
  toggleMark,
  toOpenLocally,
  type ImportLesson,
  type ImportPerson,
} from './planImport'
import type { JsonValue } from '../api/contract.gen'

const person = (kind: 'educator' | 'student', id: string, over: Partial<ImportPerson> = {}): ImportPerson => ({
  key: { kind, external_id: id },
  full_name: `Kişi ${id}`,
  identity_number: '',
  resolved_uuid: null,
  ignored: false,
  remembered: false,
  needs_review: false,
  suggestion: null,
  confidence: 'high',
  ...over,
})

describe('local person from a provider person', () => {
  it.each([
    ['123.456.789-01', '12345678901'],
    ['123 456 789 01', '12345678901'],
    ['1234/5678/901', '12345678901'],
    ['1234567890', null],
    ['', null],
  ])('identity %s is sent as %s', (tc, sent) => {
    expect(localPersonInput(person('student', '1', { identity_number: tc, full_name: '  Ali   Veli ' }))).toEqual({
      full_name_plain: 'Ali Veli',
      identity_number_plain: sent,
      individual_type: 1,
      show_in_planning: true,
      visible_weekdays: 127,
      phone: null,
    })
  })

  it('offers nothing for a person without a name, and an educator is type 2', () => {
    expect(localPersonInput(person('student', '1', { full_name: '   ' }))).toBeNull()
    expect(localPersonInput(person('educator', '2'))?.individual_type).toBe(2)
  })
})

describe('matching rows and decisions', () => {
  it('starts each section as the fetch says', () => {
    const review = resolveRow(person('student', 'a', { needs_review: true, suggestion: 'u-s', resolved_uuid: 'u-r' }))
    expect([review.pickedUuid, review.createLocal]).toEqual(['u-s', false])
    const fresh = resolveRow(person('student', 'b', { needs_review: true }))
    expect(fresh.createLocal).toBe(true)
    const nameless = resolveRow(person('student', 'c', { needs_review: true, full_name: '' }))
    expect(nameless.createLocal).toBe(false)
    const decided = resolveRow(person('educator', 'd', { remembered: true, ignored: true }))
    expect([decided.ignored, decided.pickedUuid]).toEqual([true, ''])
  })

  it('gives decisions only for rows that need them', () => {
    const rows = [
      resolveRow(person('student', 'r1', { needs_review: true, suggestion: 'u1' })),
      resolveRow(person('student', 'r2', { needs_review: true, suggestion: 'u9' })),
      resolveRow(person('student', 'r3', { needs_review: true })),
      resolveRow(person('student', 'a1', { resolved_uuid: 'u2' })),
      resolveRow(person('student', 'a2', { resolved_uuid: 'u3' })),
      resolveRow(person('educator', 'd1', { remembered: true, resolved_uuid: 'u4' })),
      resolveRow(person('educator', 'd2', { remembered: true, resolved_uuid: 'u5' })),
    ]
    setIgnored(rows[1], true) // review: ignored
    pick(rows[4], 'u7') // auto: changed
    setIgnored(rows[6], true) // decided: changed
    expect(rowDecisions(rows)).toEqual([
      { kind: 'student', external_id: 'r1', zuv_uuid: 'u1', ignored: false },
      { kind: 'student', external_id: 'r2', zuv_uuid: null, ignored: true },
      { kind: 'student', external_id: 'a2', zuv_uuid: 'u7', ignored: false },
      { kind: 'educator', external_id: 'd2', zuv_uuid: null, ignored: true },
    ])
    // r3 is to be opened locally; picking someone for it clears that
    expect(toOpenLocally(rows).map((r) => r.key)).toEqual(['student:r3'])
    pick(rows[2], 'u8')
    expect(toOpenLocally(rows)).toEqual([])
    setCreateLocal(rows[2], true)
    expect([rows[2].pickedUuid, toOpenLocally(rows).length]).toEqual(['', 1])
  })

  it.each([
    ['one live holder of the same role links', [{ canonical: { uuid: 'x', individual_type: 1, deleted: false } }, { canonical: { uuid: 'x', individual_type: 1, deleted: false } }], { link: 'x' }],
    ['a deleted holder is restorable', [{ canonical: { uuid: 'x', individual_type: 1, deleted: true } }], 'restorable'],
    ['another role is blocked', [{ canonical: { uuid: 'x', individual_type: 2, deleted: false } }], 'blocked'],
    ['two holders are blocked', [{ canonical: { uuid: 'x', individual_type: 1 } }, { canonical: { uuid: 'y', individual_type: 1 } }], 'blocked'],
    ['a candidate without a canonical person is blocked', [{ canonical: { uuid: 'x', individual_type: 1 } }, { uuid: 'z' }], 'blocked'],
  ])('%s', (_, candidates, outcome) => {
    expect(classifyDuplicate({ kind: 'identity_duplicate', candidates }, 1)).toEqual(outcome)
  })
})

describe('lessons of one day', () => {
  const people = peopleByKey([
    person('educator', 'e1', { resolved_uuid: 'E1' }),
    person('educator', 'e2', { full_name: 'Yeni Hoca' }),
    person('student', 's1', { resolved_uuid: 'S1' }),
    person('student', 's2', { resolved_uuid: 'S2' }),
    person('student', 's3', { full_name: 'Eşsiz Öğrenci' }),
  ])
  const lesson = (id: string, educator: string, students: string[]): ImportLesson => ({
    external_id: id,
    date: '2025-01-30',
    start: '09:00',
    end: '09:40',
    educator: { kind: 'educator', external_id: educator },
    students: students.map((s) => ({ kind: 'student', external_id: s })),
    session_name: '',
    classroom: '',
    module: '',
  })

  it('numbers distinct lessons in order', () => {
    expect([...lessonNumbers([lesson('L7', 'e1', []), lesson('L3', 'e1', []), lesson('L7', 'e1', [])])]).toEqual([
      ['L7', 1],
      ['L3', 2],
    ])
  })

  it.each([
    [lesson('done', 'e1', ['s1']), 'Zaten aktarıldı', { educator: 'E1', students: ['S1'] }],
    [lesson('L1', 'e2', ['s1']), 'Eğitimci eşleşmedi', null],
    [lesson('L1', 'e1', ['s1', 's3']), 'Öğrenci eşleşmedi: Eşsiz Öğrenci', null],
    [lesson('L1', 'e1', ['s3', 's1']), 'Öğrenci eşleşmedi: Eşsiz Öğrenci', null],
    [lesson('L1', 'e1', ['s1', 's2']), null, { educator: 'E1', students: ['S1', 'S2'] }],
  ])('importable rule %#', (l, reason, linked) => {
    expect(notImportableReason(l, people, new Set(['done']))).toBe(reason)
    // What the apply sends: no lesson goes with a person left unlinked.
    expect(lessonPeople(l, people)).toEqual(linked)
  })

  it.each([
    [{ status: 'applied' }, { status: 'applied', issues: [] }],
    [{ status: 'time_changed', stored_start: 'a', stored_end: 'b' }, { status: 'time_changed', issues: [] }],
    [
      { status: 'conflict', issues: [{ kind: 'educator_conflict', gap_minutes: 5 }, 'x', null, [], { gap_minutes: 1 }] },
      { status: 'conflict', issues: [{ kind: 'educator_conflict', gap_minutes: 5 }] },
    ],
    [{ status: 7, issues: 'none' }, { status: null, issues: [] }],
    [null, { status: null, issues: [] }],
    ['applied', { status: null, issues: [] }],
    [[{ status: 'applied' }], { status: null, issues: [] }],
  ] as [JsonValue, unknown][])('reads the apply answer %j', (answer, outcome) => {
    expect(applyOutcome(answer)).toEqual(outcome)
  })

  it('takes the mark, else the one shared student default, else the default kind', () => {
    const defaults: Record<string, number> = { S1: 5, S2: 6 }
    const active = new Set([1, 5, 6])
    const kindOf = (l: ImportLesson, marks = new Map<string, number>()) => lessonKindId(l, marks, people, (u) => defaults[u], active)
    expect(kindOf(lesson('a', 'e1', ['s1']))).toBe(5)
    expect(kindOf(lesson('a', 'e1', ['s1', 's2']))).toBe(1)
    expect(kindOf(lesson('a', 'e1', ['s1', 's2']), new Map([['a', 6]]))).toBe(6)
  })

  it('marks on the first click and unmarks on the second, keeping the lesson chosen', () => {
    const marks = new Map<string, number>()
    const sel = new Set<number>()
    toggleMark(marks, sel, 'a', 1, 5)
    expect([marks.get('a'), sel.has(1)]).toEqual([5, true])
    toggleMark(marks, sel, 'a', 1, 5)
    expect([marks.has('a'), sel.has(1)]).toEqual([false, true])
  })

  it('gives unresolved educators a column of their name and adds orphan educators after', () => {
    const cols = importColumns(
      [lesson('a', 'e1', []), lesson('b', 'e2', []), lesson('c', 'e1', [])],
      [{ zuv_plan_id: 9, external_id: 'x', start_at: '', end_at: '', educator_uuid: 'E3', student_uuids: [] }],
      people,
      (u) => `name of ${u}`,
    )
    expect(cols).toEqual([
      { uuid: 'E1', name: 'Kişi e1', unresolved: false },
      { uuid: 'name:Yeni Hoca', name: 'Yeni Hoca', unresolved: true },
      { uuid: 'E3', name: 'name of E3', unresolved: false },
    ])
  })

  it.each([
    [{ imported: 2, unchanged: 1, removed: 1, lessonFailures: 0, removalFailures: 0 }, 'success', '2 ders içe aktarıldı, 1 ders zaten mevcut planla eşleşti (yeni kayıt yazılmadı), 1 ders kaldırıldı'],
    [{ imported: 0, unchanged: 2, removed: 0, lessonFailures: 0, removalFailures: 0 }, 'info', '2 ders zaten mevcut planla eşleşti (yeni kayıt yazılmadı)'],
    [{ imported: 1, unchanged: 0, removed: 0, lessonFailures: 1, removalFailures: 1 }, 'error', '1 ders içe aktarıldı · 2 hata'],
    [{ imported: 0, unchanged: 0, removed: 0, lessonFailures: 0, removalFailures: 2 }, 'error', 'Hiçbir ders kaldırılamadı'],
    [{ imported: 0, unchanged: 0, removed: 0, lessonFailures: 1, removalFailures: 1 }, 'error', 'Hiçbir ders içe aktarılamadı'],
  ] as const)('result %#', (counts, kind, text) => {
    expect(importResultMessage(counts)).toMatchObject({ kind, text })
  })
})
