// @vitest-environment node
import { describe, expect, it } from 'vitest'
import type { IndividualRow } from '../../stores/peopleCache'
import { person } from '../../testing/records'
import { texts } from '../../texts'
import { candidateKey, choiceText, copyChoices, maskedTc, mergeDirection, mergeErrorText, sortOrderValue, type Candidate } from './merge'
import {
  buildCreateInput,
  buildUpdateInput,
  emptyPick,
  errorKind,
  filterPeople,
  indexPeople,
  newLocalPersonForm,
  normalizeTc,
  overrideValue,
  personErrorText,
  statusFromQuery,
  validateLocalPersonForm,
  validatePick,
  withReturnMode,
  withReturnService,
  withService,
} from './people'

describe('local person form', () => {
  it.each([
    ['12345678901', '12345678901'],
    [' 123 456.789/01-1 ', undefined],
    ['123.456.789-01', '12345678901'],
    ['123 456 789 01', '12345678901'],
    ['1234/5678/901', '12345678901'],
    ['1234567890', undefined],
    ['1234567890a', undefined],
    ['   ', null],
  ])('TC %j normalises to %j', (input, expected) => {
    expect(normalizeTc(input)).toBe(expected)
  })

  it('names are trimmed with single blanks; blanks only, a bad TC and a bad role are field errors', () => {
    const form = { ...newLocalPersonForm(2), fullNamePlain: '  Ayşe \t  Yılmaz  ', identityNumberPlain: '123-456-789-01', phone: '  ' }
    expect(buildCreateInput(form)).toEqual({
      full_name_plain: 'Ayşe Yılmaz',
      identity_number_plain: '12345678901',
      individual_type: 2,
      show_in_planning: true,
      visible_weekdays: 127,
      phone: null,
    })
    expect(buildUpdateInput('u1', { ...form, visibleWeekdays: 0xff, phone: ' 0555 ' })).toEqual({
      uuid: 'u1',
      full_name_plain: 'Ayşe Yılmaz',
      identity_number_plain: '12345678901',
      show_in_planning: true,
      visible_weekdays: 127,
      phone: '0555',
    })
    const bad = { ...newLocalPersonForm(), fullNamePlain: '   ', identityNumberPlain: '1234567890', individualType: 3 }
    expect(validateLocalPersonForm(bad)).toEqual({ fullNamePlain: 'required', identityNumberPlain: 'invalid', individualType: 'invalid' })
    expect(() => buildCreateInput(bad)).toThrow('local_person_form_invalid')
  })
})

describe('failure kinds', () => {
  it.each([
    [{ kind: 'identity_duplicate', candidates: [] }, 'identity_duplicate'],
    ['{"kind":"person_merged"}', 'person_merged'],
    [new Error('{"kind":"name_empty"}'), 'name_empty'],
    ['merge_candidate_stale', 'merge_candidate_stale'],
    ['', 'internal_error'],
    [null, 'internal_error'],
    [{ message: 'service_not_found' }, 'service_not_found'],
  ])('%j reads as %s', (e, kind) => {
    expect(errorKind(e)).toBe(kind)
  })

  it('texts fall back to the generic one; not_found is the service text', () => {
    expect(personErrorText({ kind: 'identity_duplicate' })).toBe('Bu TC kimlik numarasıyla kayıtlı bir kişi zaten var.')
    expect(personErrorText('not_found')).toBe('Servis bulunamadı.')
    expect(personErrorText('Bağlantı koptu')).toBe(texts.people.errors.other)
    expect(personErrorText('other')).toBe(texts.people.errors.other)
    expect(mergeErrorText('merge_plan_conflict')).toBe(texts.people.merge.errors.merge_plan_conflict)
    expect(mergeErrorText({ kind: 'toString' })).toBe(texts.people.merge.errors.other)
  })
})

describe('service choice', () => {
  it('choosing no service clears everything; the pick-up service as return turns other into same', () => {
    let p = withService(emptyPick(), 1)
    p = { ...withReturnService(p, 2), serviceNote: 'not', returnNote: 'dönüş' }
    expect(p.returnServiceMode).toBe('other')
    expect(withService(p, null)).toEqual(emptyPick())
    expect(withService(p, 2)).toMatchObject({ serviceId: 2, returnServiceMode: 'same', returnServiceId: null })
    expect(withReturnService(p, 1)).toMatchObject({ returnServiceMode: 'same', returnServiceId: null })
    expect(withReturnMode(p, 'none')).toMatchObject({ returnServiceMode: 'none', returnServiceId: null, returnNote: '' })
    expect(withReturnMode(p, 'same')).toMatchObject({ returnServiceId: null, returnNote: 'dönüş' })
  })

  it.each([
    [{ ...emptyPick(), serviceId: 1, returnServiceMode: 'other' as const }, 'return_service_required'],
    [{ ...emptyPick(), serviceId: 1, serviceNote: 'ş'.repeat(201) }, 'invalid_note'],
    [{ ...emptyPick(), serviceId: 1, serviceNote: ` ${'ş'.repeat(200)} ` }, null],
    [{ ...emptyPick(), serviceId: 1, returnServiceMode: 'none' as const, returnNote: 'x'.repeat(300) }, null],
    [{ ...emptyPick(), serviceId: 1, returnNote: 'x'.repeat(201) }, 'invalid_note'],
  ])('pick %# validates to %s', (pick, expected) => {
    expect(validatePick(pick)).toBe(expected)
  })

  it('a masked value equal to the server value or empty is no override', () => {
    expect(overrideValue(' A*** B*** ', 'A*** B***')).toBeNull()
    expect(overrideValue('  ', 'A***')).toBeNull()
    expect(overrideValue(' Ali ', 'A***')).toBe('Ali')
  })
})

describe('people list', () => {
  const row = (uuid: string, name: string, extra: Partial<IndividualRow> = {}): IndividualRow =>
    person({ uuid, full_name: `${name[0]}***`, full_name_plain: name, individual_type: 1, ...extra })
  const rows = [
    row('1', 'Derya'),
    row('2', 'Çağla', { individual_type: 2 }),
    row('3', 'Cem', { source: 'local' }),
    row('4', 'Işık', { deleted_at: '2026-01-01' }),
    row('5', 'İpek', { merged_into_uuid: '1' }),
    row('6', 'Zeki', { individual_type: undefined }),
  ]
  const idx = indexPeople(rows, (r) => r.full_name_plain as string)
  const names = (f: Partial<Parameters<typeof filterPeople>[1]>, sort: { key: 'name' | 'role'; asc: boolean } = { key: 'name', asc: true }) =>
    filterPeople(idx, { search: '', role: null, source: null, status: 'active', ...f }, sort).map((r) => r.full_name_plain)

  it('sorts by Turkish collation and filters by status, source and role', () => {
    expect(names({})).toEqual(['Cem', 'Çağla', 'Derya', 'Zeki'])
    expect(names({}, { key: 'name', asc: false })).toEqual(['Zeki', 'Derya', 'Çağla', 'Cem'])
    expect(names({ status: 'deleted' })).toEqual(['Işık', 'İpek'])
    expect(names({ status: 'all', source: 'local' })).toEqual(['Cem'])
    expect(names({ role: 2 })).toEqual(['Çağla'])
  })

  it('role sort puts a missing role last, ties by name, in either direction', () => {
    expect(names({}, { key: 'role', asc: true })).toEqual(['Cem', 'Derya', 'Çağla', 'Zeki'])
    expect(names({}, { key: 'role', asc: false })).toEqual(['Zeki', 'Çağla', 'Cem', 'Derya'])
  })

  it('orders as the Turkish collator does, names with uncommon letters and case-only differences included', () => {
    // A fixed pseudo-random set of names over letters with and without sort keys.
    const letters = ['a', 'A', 'â', 'c', 'ç', 'Ç', 'ı', 'I', 'i', 'İ', 'î', 'o', 'ö', 's', 'ş', 'u', 'ü', 'Ü', 'z', ' ', '*', '.', '-', '1', '9', 'é', 'ß', 'Ω']
    let seed = 7
    const next = () => (seed = (seed * 1103515245 + 12345) % 2147483648)
    const names = Array.from({ length: 3000 }, () => Array.from({ length: 1 + (next() % 6) }, () => letters[next() % letters.length]).join(''))
    const rows = names.map((n, i) => row(String(i), n))
    const mine = filterPeople(indexPeople(rows, (r) => r.full_name_plain as string), { search: '', role: null, source: null, status: 'all' }, { key: 'name', asc: true })
    const want = [...names].sort(new Intl.Collator('tr-TR').compare)
    expect(mine.map((r) => r.full_name_plain)).toEqual(want)
  })

  it('search folds Turkish letters and also matches the server name', () => {
    expect(names({ search: ' CAG ' })).toEqual(['Çağla'])
    expect(names({ search: 'isik', status: 'all' })).toEqual(['Işık'])
    expect(names({ search: 'ipek', status: 'all' })).toEqual(['İpek'])
    expect(names({ search: 'd***' })).toEqual(['Derya'])
  })

  it.each([
    ['deleted', 'deleted'],
    ['all', 'all'],
    ['bogus', 'active'],
    [undefined, 'active'],
  ])('route status %j reads as %s', (q, s) => {
    expect(statusFromQuery(q)).toBe(s)
  })
})

describe('merge direction', () => {
  const p = (uuid: string, source: string, type = 1) => ({
    uuid,
    source,
    individual_type: type,
    display_name: uuid,
    deleted_at: null,
    merged_into_uuid: null,
  })
  const cand = (a: ReturnType<typeof p>, b: ReturnType<typeof p>, extra: Partial<Candidate> = {}): Candidate => ({
    person_a: a,
    person_b: b,
    evidence: 'plain_tc_exact',
    evidence_fingerprint: 'f',
    status: 'pending',
    detected_at: '2025-01-01 09:00:00',
    decided_at: null,
    merge_allowed: true,
    ...extra,
  })
  it.each([
    ['local into zuv', cand(p('a', 'local'), p('b', 'zuv')), null, ['a', 'b', true, null]],
    ['zuv first still remains', cand(p('a', 'zuv'), p('b', 'local')), null, ['b', 'a', true, null]],
    ['two zuv', cand(p('a', 'zuv'), p('b', 'zuv')), null, ['a', 'b', true, 'two_zuv']],
    ['roles differ', cand(p('a', 'local', 1), p('b', 'zuv', 2)), null, ['a', 'b', true, 'role_conflict']],
    ['role_conflict evidence', cand(p('a', 'local'), p('b', 'zuv'), { evidence: 'role_conflict' }), null, ['a', 'b', true, 'role_conflict']],
    ['not allowed', cand(p('a', 'zuv'), p('b', 'local'), { merge_allowed: false }), null, ['a', 'b', true, 'role_conflict']],
    ['two local, default', cand(p('a', 'local'), p('b', 'local')), null, ['a', 'b', false, null]],
    ['two local, a chosen', cand(p('a', 'local'), p('b', 'local')), 'a', ['b', 'a', false, null]],
    ['two local, stranger chosen', cand(p('a', 'local'), p('b', 'local')), 'x', ['a', 'b', false, null]],
    ['unknown source', cand(p('a', 'bkds'), p('b', 'zuv')), null, ['a', 'b', true, 'invalid_source']],
  ])('%s', (_name, c, chosen, [source, target, locked, blocked]) => {
    const d = mergeDirection(c, chosen)
    expect([d.source.uuid, d.target.uuid, d.locked, d.blocked]).toEqual([source, target, locked, blocked])
  })

  it('a candidate key joins both uuids and the fingerprint', () => {
    expect(candidateKey(cand(p('a', 'zuv'), p('b', 'local')))).toBe('abf')
  })
})

describe('merge values', () => {
  it.each([
    ['12345678901', '1*********1'],
    ['123 456 789 01', '1*********1'],
    ['1234567890', '•••••••••••'],
    ['', 'Belirtilmemiş'],
    [null, 'Belirtilmemiş'],
  ])('TC %j shows as %s', (v, shown) => {
    expect(maskedTc(v)).toBe(shown)
  })

  it('weekdays, flags and empties read as words', () => {
    expect(choiceText('visible_weekdays', 0b1000101)).toBe('Pzt, Çar, Paz')
    expect(choiceText('visible_weekdays', 0)).toBe('Belirtilmemiş')
    expect(choiceText('show_in_planning', false)).toBe('Hayır')
    expect(choiceText('final_deleted', true)).toBe('Evet')
    expect(choiceText('phone', '')).toBe('Belirtilmemiş')
    expect(choiceText('sort_order', 0)).toBe('0')
  })

  it('copies exactly the seven choice keys, in order', () => {
    const answered = {
      phone: '05',
      full_name_plain: 'A',
      extra: 1,
      final_deleted: false,
      sort_order: 0,
      visible_weekdays: 3,
      show_in_planning: true,
      identity_number_plain: null,
    }
    const copied = copyChoices(answered)
    expect(Object.keys(copied)).toEqual([
      'full_name_plain',
      'identity_number_plain',
      'phone',
      'show_in_planning',
      'visible_weekdays',
      'sort_order',
      'final_deleted',
    ])
    expect(copied).toMatchObject({ phone: '05', full_name_plain: 'A', identity_number_plain: null, final_deleted: false, sort_order: 0 })
  })

  it.each([
    ['', null],
    ['  ', null],
    ['abc', null],
    ['3.9', 3],
    ['-2.5', -2],
  ])('sort order %j is %j', (v, n) => {
    expect(sortOrderValue(v)).toBe(n)
  })
})
