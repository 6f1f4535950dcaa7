// @vitest-environment node
import { describe, expect, it } from 'vitest'
import {
  acceptsProgress,
  classifyError,
  cleanNotice,
  confirmedRows,
  dayCount,
  dayOffers,
  hasFindings,
  newRunId,
  orphanPlanIds,
  presetRange,
  progressText,
  rangeFlags,
  rangeValid,
  readSelection,
  recountTotals,
  replaceDay,
  skippedNotices,
  writeSelection,
  type KeyStore,
  type PlanCheckDay,
  type PlanCheckReport,
  type PlanCheckTotals,
  type SaatCheckDay,
  type SourceIssueRow,
} from './planCheck'

const memory = (entries: Record<string, string> = {}, failing = false): KeyStore & { m: Map<string, string> } => {
  const m = new Map(Object.entries(entries))
  return {
    m,
    get: (k) => {
      if (failing) throw new Error('denied')
      return m.get(k) ?? null
    },
    set: (k, v) => {
      if (failing) throw new Error('denied')
      m.set(k, v)
    },
  }
}

describe('range', () => {
  it.each([
    ['today', '2024-03-15', '2024-03-15', '2024-03-15'],
    ['yesterday', '2024-03-01', '2024-02-29', '2024-02-29'],
    ['this_week', '2024-03-17', '2024-03-11', '2024-03-17'],
    ['last_week', '2024-03-13', '2024-03-04', '2024-03-10'],
    ['this_month', '2024-03-15', '2024-03-01', '2024-03-15'],
    ['last_month', '2024-03-15', '2024-02-01', '2024-02-29'],
    ['last_month', '2025-01-10', '2024-12-01', '2024-12-31'],
    ['last_7', '2024-03-03', '2024-02-26', '2024-03-03'],
    ['last_30', '2024-03-15', '2024-02-15', '2024-03-15'],
  ] as const)('%s on %s', (preset, today, start, end) => {
    expect(presetRange(preset, today)).toEqual({ start, end })
  })

  it.each([
    ['2025-01-01', '2025-04-02', 92, true],
    ['2025-01-01', '2025-04-03', 93, false],
    ['2025-03-30', '2025-03-31', 2, true],
    ['2025-02-02', '2025-02-01', 0, false],
  ])('%s – %s is %i days', (start, end, n, ok) => {
    expect(dayCount(start, end)).toBe(n)
    expect(rangeValid(dayCount(start, end))).toBe(ok)
  })
})

describe('check selection', () => {
  it('reads each stored boolean, keeps defaults for the rest, and survives a broken store', () => {
    expect(readSelection(memory({ 'quorel.plan.check.selection': '{"saat":false,"source":"no"}' }))).toEqual({ completion: true, coverage: true, source: true, saat: false })
    expect(readSelection(memory({ 'quorel.plan.check.selection': '{bad' }))).toEqual({ completion: true, coverage: true, source: true, saat: true })
    expect(readSelection(memory({}, true)).saat).toBe(true)
    const store = memory()
    writeSelection(store, { completion: false, coverage: true, source: true, saat: true })
    expect(readSelection(store).completion).toBe(false)
    expect(() => writeSelection(memory({}, true), { completion: true, coverage: true, source: true, saat: true })).not.toThrow()
  })
})

describe('runs and progress', () => {
  it('makes a run id without a UUID source', () => {
    expect(newRunId(() => 'u-1', 0, Math.random)).toBe('u-1')
    expect(newRunId(undefined, 36 ** 3, () => 0.5)).toBe('run-1000-iiiiiiii')
  })

  it.each([
    [null, { run_id: 'a' }, false],
    ['a', { run_id: 'a' }, true],
    ['a', { run_id: 'b' }, false],
    ['a', { phase: 'fetching' }, true],
    ['a', { run_id: null }, true],
  ])('run %s accepts %j: %s', (current, p, ok) => {
    expect(acceptsProgress(current, p)).toBe(ok)
  })

  it.each([
    ['plans', { phase: 'source', day: 'x', index: 1, total: 2 }, 'Planlar güncelleniyor…'],
    [null, null, 'Dersler dış programdan getiriliyor…'],
    ['saat', { phase: 'saat', day: '2025-01-29', index: 1, total: 3 }, 'Ders saatleri yazılıyor: 2025-01-29 (1/3)'],
    [null, { phase: 'saat', day: '2025-01-29', index: 1, total: 3 }, 'Ders saatleri kıyaslanıyor: 2025-01-29 (1/3)'],
    [null, { phase: 'coverage' }, 'Öğrenci seansları denetleniyor:  (0/0)'],
  ] as const)('%s %j', (applying, p, text) => {
    expect(progressText(applying, p)).toBe(text)
  })

  it.each([
    ['busy', 'busy', null],
    [{ kind: 'busy' }, 'busy', null],
    [{ error: 'report_stale' }, 'report_stale', null],
    [new Error('login_failed'), 'login_failed', null],
    ['disk full', 'unknown', 'disk full'],
    [{ code: 7 }, 'unknown', '{"code":7}'],
  ])('classifies %j', (e, code, detail) => {
    expect(classifyError(e)).toEqual({ code, detail })
  })
})

const source = (kind: SourceIssueRow['kind'], extra: Partial<SourceIssueRow> = {}): SourceIssueRow => ({
  kind,
  source_start: '09:00',
  source_end: '09:40',
  quorel_start: null,
  quorel_end: null,
  external_id: null,
  zuv_plan_id: null,
  educator_uuid: null,
  student_uuids: [],
  educator_name: null,
  student_names: [],
  unresolved_people: [],
  ...extra,
})
const saat = (extra: Partial<SaatCheckDay> = {}): SaatCheckDay => ({
  update: 0,
  low_confidence: 0,
  same: 0,
  unmatched: 0,
  partial: 0,
  locked: 0,
  conflict: 0,
  other: 0,
  no_actual: 0,
  error: null,
  rows: [],
  ...extra,
})
const day = (date: string, extra: Partial<PlanCheckDay> = {}): PlanCheckDay => ({ date, future: false, source: null, saat: null, completion: null, coverage: null, ...extra })
// The totals a case names over all-zero ones.
const report = (
  days: PlanCheckDay[],
  extra: Omit<Partial<PlanCheckReport>, 'totals'> & { totals?: Partial<PlanCheckTotals> } = {},
): PlanCheckReport => ({
  provider: 'lila',
  start: days[0]?.date ?? '',
  end: days.at(-1)?.date ?? '',
  checks: { completion: true, coverage: true, source: true, saat: true },
  days,
  skipped: [],
  unmatched_people: [],
  unreadable_source_rows: 0,
  unreadable_source_examples: [],
  ...extra,
  totals: { ...recountTotals([]), ...extra.totals },
})

describe('report notices', () => {
  it('groups skips by reason with the provider failure last, cutting long details', () => {
    const long = 'x'.repeat(230)
    const notices = skippedNotices(
      [
        { check: 'saat', reason: 'provider_error', detail: ' timeout ' },
        { check: 'source', reason: 'no_provider', detail: null },
        { check: 'source', reason: 'login_failed', detail: '' },
        { check: 'completion', reason: 'login_failed', detail: long },
      ],
      'lila',
    )
    expect(notices.map((n) => [n.tone, n.text, n.detail])).toEqual([
      ['info', 'Dış program bağlı olmadığı için atlanan denetimler: Lila ile plan farkı', null],
      ['warning', 'Lila ile plan farkı, Tamamlanmayan dersler çalıştırılamadı: Dış program girişi reddedildi. Raporun geri kalanı koştu.', `${'x'.repeat(200)}…`],
      ['warning', 'Lila ile ders saati farkı çalıştırılamadı: Dış programa ulaşılamadı. Raporun geri kalanı koştu.', 'timeout'],
    ])
    expect(skippedNotices([{ check: 'saat', reason: 'no_provider', detail: null }], '')[0].text).toBe(
      'Dış program bağlı olmadığı için atlanan denetimler: Dış programla ders saati farkı',
    )
  })

  it.each([
    [day('d', { source: { source_lessons: 1, quorel_plans: 1, matched: 1, rows: [] } }), false],
    [day('d', { saat: saat({ error: 'timeout' }) }), true],
    [day('d', { saat: saat({ locked: 1 }) }), true],
    [day('d', { saat: saat({ update: 2, no_actual: 1 }) }), false],
    [day('d', { source: { source_lessons: 1, quorel_plans: 0, matched: 0, rows: [source('missing')] } }), true],
  ])('findings %#', (d, yes) => {
    expect(hasFindings(d)).toBe(yes)
  })

  it.each([
    [{ manual_only: 2, days_not_evaluated: 1 }, true, "Seçilen denetimlerde bulgu yok. Yalnız Quorel'da elle eklenmiş 2 plan var; Lila bunları bilmiyor, otomatik düzeltme dokunmaz."],
    [{ days_not_evaluated: 1 }, true, 'Koşabilen denetimlerde bulgu yok. Atlanan denetimler yukarıda yazıyor.'],
    [{ days_not_evaluated: 3, completion_pending: 1 }, false, 'Denetlenebilen günlerde bulgu yok. 3 gün henüz gelmediği için denetlenmedi.'],
    [{ completion_camera_less: 1 }, false, 'Hüküm verilebilen derslerde bulgu yok. Günün kalanı bitince hüküm verilmemiş dersler netleşecek.'],
    [{}, false, 'Seçilen denetimlerde bulgu yok.'],
  ])('clean notice %#', (totals, skipped, text) => {
    expect(cleanNotice(report([], { totals }), skipped)).toBe(text)
  })
})

describe('corrections', () => {
  const rows = [source('missing'), source('moved'), source('orphan', { zuv_plan_id: 7 }), source('unresolved'), source('manual_only')]
  const d1 = day('2025-01-29', { source: { source_lessons: 3, quorel_plans: 3, matched: 1, rows }, saat: saat({ update: 2 }) })
  const d2 = day('2025-01-30', { source: { source_lessons: 1, quorel_plans: 1, matched: 0, rows: [source('orphan', { zuv_plan_id: 9 }), source('orphan')] } })
  const opts = { createLocalUnmatched: false, updateOnTimeChange: true, removeOrphans: true }

  it('offers per day by the options; unresolved people count only when the report lists them', () => {
    const r = report([d1, d2])
    expect(dayOffers(r, opts).get('2025-01-29')).toEqual({ planFixes: 3, planApplicable: 3, saatFixes: 2 })
    const withPeople = report([d1, d2], { unmatched_people: [{ kind: 'student', full_name: 'X' }] })
    expect(dayOffers(withPeople, { createLocalUnmatched: true, updateOnTimeChange: false, removeOrphans: false }).get('2025-01-29')).toEqual({
      planFixes: 4,
      planApplicable: 2,
      saatFixes: 2,
    })
    expect(dayOffers(report([d1], { provider: '' }), opts).size).toBe(0)
  })

  it.each([
    [{ moved: 2 }, { ...opts, updateOnTimeChange: false }, true, false],
    [{ moved: 2 }, opts, true, true],
    [{ unresolved: 1 }, opts, false, false],
    [{ orphan: 1 }, { ...opts, removeOrphans: false }, true, false],
  ])('range flags %#', (totals, o, has, can) => {
    const f = rangeFlags(report([], { totals }), o)
    expect([f.hasPlanFixes, f.canFixPlans]).toEqual([has, can])
  })

  it('sends only the chosen day’s orphans, none when orphans are kept', () => {
    const r = report([d1, d2])
    expect(orphanPlanIds(r, true, '2025-01-30')).toEqual([9])
    expect(orphanPlanIds(r, true)).toEqual([7, 9])
    expect(orphanPlanIds(r, false)).toEqual([])
  })

  it('confirms only confident rows with a proposed time', () => {
    const row = (id: string, proposed: string | null, low = false) => ({ id, tarih: '2025-01-29', slot: '09:00', ogrenci_ad: 'a', personel_ad: 'b', current: null, proposed, low_confidence: low })
    const r = report([day('2025-01-29', { saat: saat({ rows: [row('1', '09:05'), row('2', '09:10', true), row('3', null), row('4', '')] }) })])
    expect(confirmedRows(r)).toEqual([{ tarih: '2025-01-29', id: '1', proposed: '09:05' }])
  })

  it('replaces one day, adds new skips but no future-range one, and counts the totals from the days', () => {
    const comp = (status: string) => ({ plan_id: 1, cell_status: status }) as never
    const r = report([d1, d2, day('2025-02-20')], {
      totals: { days: 3, missing: 99 },
      skipped: [{ check: 'saat', reason: 'login_failed', detail: null }],
    })
    const freshDay = day('2025-01-29', {
      source: { source_lessons: 3, quorel_plans: 3, matched: 3, rows: [] },
      saat: saat({ update: 0, unmatched: 1, locked: 1, error: 'x' }),
      completion: { checked: 4, pending: 1, provisional: 0, camera_less: 0, exempt: 0, rows: [comp('no_activity'), comp('partial')] },
      coverage: { present: 3, rows: [{ uuid: 'u', first_entry: '09:00', last_exit: '10:00', exit_read: true, exempt_lessons: 0 }] },
    })
    const fresh = report([freshDay], {
      skipped: [
        { check: 'saat', reason: 'provider_error', detail: null },
        { check: 'coverage', reason: 'future_range', detail: null },
        { check: 'source', reason: 'provider_error', detail: null },
      ],
    })
    const next = replaceDay(r, fresh, '2025-01-29')
    expect(next.days[0]).toBe(freshDay)
    expect(next.days[1]).toBe(d2)
    expect(next.skipped.map((x) => x.check)).toEqual(['saat', 'source'])
    expect(next.totals).toMatchObject({
      days: 2,
      days_not_evaluated: 1,
      source_lessons: 4,
      matched: 3,
      missing: 0,
      orphan: 2,
      saat_unmatched: 1,
      saat_unwritten: 2,
      saat_day_errors: 1,
      completion_checked: 4,
      no_activity: 1,
      partial: 1,
      uncovered_students: 1,
    })
    expect(replaceDay(r, report([]), '2025-01-29')).toBe(r)
  })
})
