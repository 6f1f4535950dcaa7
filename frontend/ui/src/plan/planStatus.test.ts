// @vitest-environment node
import { describe, expect, it } from 'vitest'
import { badgeStyle, paletteColor } from './lessonKindColors'
import { cardTint, hasOwnColors, kindColorOrDefault, onTimeTextColor, tintStyle, validColor } from './planCellTint'
import { issuesToast, issueText, type PlanIssue } from './planConflicts'
import type { LessonKindRef, LessonOutcome } from './planGrid'
import { lessonStatus } from './planStatus'

const kind = (patch: Partial<LessonKindRef> = {}): LessonKindRef => ({
  id: 2,
  name: 'Bireysel',
  camera_check: true,
  flexible: false,
  color: null,
  color_on_time: null,
  color_incomplete: null,
  color_absent: null,
  active: true,
  ...patch,
})

describe('worst-student rule', () => {
  const s = (...st: LessonOutcome[]) => st.map((status) => ({ status }) as never)
  it.each([
    ['exempt lesson', 'exempt', s('absent'), 'exempt'],
    ['no students', 'partial', [], 'absent'],
    ['all on time', 'attended_on_time', s('on_time', 'on_time'), 'on_time'],
    ['the lowest wins', 'partial', s('late', 'incomplete', 'on_time'), 'incomplete'],
    ['absent is lowest', 'no_activity', s('incomplete', 'absent'), 'absent'],
    ['exempt students do not lower it', 'partial', s('exempt', 'late'), 'late'],
    ['only exempt students', 'partial', s('exempt'), 'on_time'],
  ])('%s', (_, cell, students, expected) => {
    expect(lessonStatus({ cell_status: cell as never, students })).toBe(expected)
  })
})

describe('kind colours', () => {
  it.each([
    [' #AABBCC ', '#aabbcc'],
    ['#a1b2c3', '#a1b2c3'],
    ['#abc', null],
    ['sky', null],
    ['', null],
    [null, null],
  ])('valid colour %j', (c, expected) => expect(validColor(c)).toBe(expected))

  it('uses own colours or the defaults', () => {
    const k = kind({ color_on_time: '#112233', color_absent: 'nope' })
    expect(hasOwnColors(k)).toBe(true)
    expect(hasOwnColors(kind({ color_absent: '#abc' }))).toBe(false)
    expect(kindColorOrDefault(k, 'on_time')).toBe('#112233')
    expect(kindColorOrDefault(k, 'absent')).toBe('#ef4444')
    expect(kindColorOrDefault(k, 'incomplete')).toBe('#f59e0b')
  })

  it('tints only camera-checked kinds, never an exempt lesson', () => {
    const colours = { color_on_time: '#10B981 ', color_incomplete: '#f59e0b', color_absent: '#ef4444' }
    expect(cardTint(kind({ ...colours, camera_check: false }), 'on_time', 'zuv-light')).toBeNull()
    expect(cardTint(kind(colours), 'exempt', 'zuv-light')).toBeNull()
    expect(cardTint(kind(), 'on_time', 'zuv-light')).toBeNull()
    const late = cardTint(kind(colours), 'late', 'zuv-light')
    expect(late?.background).toBe('color-mix(in oklab, #10b981 var(--plan-tint-late), var(--color-base-100))')
    expect(late?.color).toBeUndefined()
    const onTime = cardTint(kind(colours), 'on_time', 'zuv-light')
    expect(onTime?.background).toContain('var(--plan-tint-ontime)')
    expect(onTime?.color).toBeDefined()
    expect(cardTint(kind(colours), 'absent', 'zuv-dark')?.background).toContain('#ef4444 var(--plan-tint-absent)')
    expect(tintStyle('#123456', 'exempt', 'zuv-light')).toBeNull()
  })

  it.each([
    // colour, theme, text: a light mix reads dark, a deep colour on dark ground reads white
    ['#ffff00', 'zuv-light', '#0f172a'],
    ['#10b981', 'zuv-light', '#0f172a'],
    ['#000000', 'zuv-light', '#ffffff'],
    ['#1e3a8a', 'zuv-light', '#0f172a'],
    ['#1e3a8a', 'zuv-dark', '#ffffff'],
    ['#fde68a', 'zuv-dark', '#0f172a'],
  ] as const)('on-time text on %s in %s', (c, theme, expected) => {
    expect(onTimeTextColor(c, theme)).toBe(expected)
  })

  it('styles palette badges with alpha 22/55 and falls back to the ghost badge', () => {
    expect(paletteColor('rose')).toBe('#e11d48')
    expect(badgeStyle('sky')).toEqual({ backgroundColor: '#0284c722', color: '#0284c7', borderColor: '#0284c755' })
    expect(badgeStyle('purple')).toBeNull()
    expect(badgeStyle(null)).toBeNull()
  })
})

describe('issue texts', () => {
  const names: Record<string, string> = { s1: 'Ayşe Kaya', s2: 'Ali Er', blank: '  ' }
  const ctx = { educatorName: ' Mehmet Demir ', nameOf: (u: string) => names[u] ?? '' }
  it.each<[PlanIssue, string]>([
    [{ kind: 'outside_working_hours', start_hhmm: '07:30', window_start: '08:00', window_end: '20:00' }, '07:30 çalışma saatleri dışında (08:00–20:00).'],
    [{ kind: 'outside_working_hours', start_hhmm: '07:30' }, '07:30 çalışma saatleri dışında (–).'],
    [{ kind: 'not_working_day', iso_weekday: 7 }, 'Seçilen gün kurumun kapalı olduğu bir haftagün.'],
    [{ kind: 'educator_conflict', gap_minutes: 5, min_break_minutes: 15 }, 'Mehmet Demir için en az 15 dk ara verilmesi gerekiyor (şu an 5 dk).'],
    [{ kind: 'educator_conflict', gap_minutes: 0 }, 'Mehmet Demir için en az 10 dk ara verilmesi gerekiyor (şu an 0 dk).'],
    [{ kind: 'student_conflict', student_uuid: 's1', gap_minutes: 3, min_break_minutes: 25 }, 'Ayşe Kaya için en az 10 dk ara verilmesi gerekiyor (şu an 3 dk).'],
    [{ kind: 'student_conflict', student_uuid: 'blank', gap_minutes: 3 }, '— için en az 10 dk ara verilmesi gerekiyor (şu an 3 dk).'],
    [{ kind: 'invalid_student_count' }, 'En az bir öğrenci seçmelisiniz.'],
    [{ kind: 'lesson_kind_not_found' }, 'Seçilen ders türü artık bulunamıyor.'],
    [{ kind: 'service_not_found' }, 'Seçilen servis artık bulunamıyor.'],
    [{ kind: 'person_not_found', person_uuid: 's2' }, 'Ali Er kişi kaydında bulunamadı.'],
    [{ kind: 'person_deleted' }, '— silinmiş olduğu için yeni plana eklenemez.'],
    [{ kind: 'person_merged', person_uuid: 's2', target_uuid: 's1' }, 'Ali Er, Ayşe Kaya kişisine birleştirilmiş. Güncel kişiyi seçin.'],
    [{ kind: 'educator_role_invalid' }, 'Seçilen kişi eğitimci rolünde değil.'],
    [{ kind: 'student_role_invalid', person_uuid: 's1' }, 'Ayşe Kaya öğrenci rolünde değil.'],
  ])('%j', (issue, text) => expect(issueText(issue, ctx)).toBe(text))

  it('names a nameless educator, and fills a placeholder-looking name only once', () => {
    expect(issueText({ kind: 'educator_conflict', gap_minutes: 2 }, { nameOf: () => '' })).toMatch(/^Eğitimci için/)
    const odd = { nameOf: (u: string) => (u === 'x' ? '{target}' : 'Hedef') }
    expect(issueText({ kind: 'person_merged', person_uuid: 'x', target_uuid: 'y' }, odd)).toBe('{target}, Hedef kişisine birleştirilmiş. Güncel kişiyi seçin.')
  })

  it('joins issues for a toast, with a generic text for none', () => {
    expect(issuesToast([], ctx)).toBe('Plan kaydedilemedi: kural ihlali')
    expect(issuesToast([{ kind: 'invalid_student_count' }, { kind: 'not_working_day' }], ctx)).toBe(
      'En az bir öğrenci seçmelisiniz. · Seçilen gün kurumun kapalı olduğu bir haftagün.',
    )
  })
})
