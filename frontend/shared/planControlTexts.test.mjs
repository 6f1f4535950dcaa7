// @vitest-environment node
import { describe, expect, it } from 'vitest'
import {
  cleanText,
  createTextResolver,
  fillPlaceholders,
  isGridLayout,
  nameStyle,
  SAMPLE_NAME,
  showFlashTime,
  showPlanWindow,
  showTimes,
  spokenName,
  terminologyTexts,
  TEXT_SPECS,
  textScaleFactor,
  visibleSections,
} from './planControlTexts.mjs'

describe('the catalogue', () => {
  it('holds 38 keys, once each, whose defaults use only their own placeholders within their limit', () => {
    expect(TEXT_SPECS).toHaveLength(38)
    expect(new Set(TEXT_SPECS.map((s) => s.key)).size).toBe(38)
    for (const s of TEXT_SPECS) {
      const used = [...s.def.matchAll(/\{([A-Za-z]+)\}/g)].map((m) => m[1])
      expect([s.key, [...new Set(used)].sort()]).toEqual([s.key, [...s.vars].sort()])
      expect(s.def.length).toBeLessThanOrEqual(s.maxLen)
      expect(Object.keys(s.sample).every((v) => s.vars.includes(v))).toBe(true)
    }
    expect(TEXT_SPECS.filter((s) => s.simple).map((s) => s.key)).toEqual([
      'heading', 'sectionExpected', 'sectionInProgress', 'sectionDone', 'sectionNoPlan', 'untilEnd', 'earlyExitWarn',
      'flashEntryCaption', 'flashExitOkCaption', 'flashEarlyCaption', 'flashEarlyBig', 'ttsEarlyExit', 'ttsMinutesLeft',
    ])
  })

  it('fills the placeholders that have a value and leaves the others', () => {
    expect(fillPlaceholders('{a}-{b}-{c}', { a: 1, b: null })).toBe('1-{b}-{c}')
    expect(fillPlaceholders('{a}', undefined)).toBe('{a}')
  })
})

describe('cleaning a replacement', () => {
  it.each([
    ['line breaks, tabs and blank runs become single blanks', 'heading', ' Üst\r\n\tyazı   burada ', 'Üst yazı burada'],
    ['a cut placeholder at the end goes', 'heading', `${'x'.repeat(56)} {ab}${'y'.repeat(10)}`, 'x'.repeat(56)],
    ['a cut inside plain text stays at the limit', 'flashEarlyBig', 'a'.repeat(30), 'a'.repeat(24)],
    ['a whole placeholder at the limit stays', 'flashEarlyBig', `${'a'.repeat(21)}{n}zz`, `${'a'.repeat(21)}{n}`],
  ])('%s', (_, key, text, cleaned) => expect(cleanText(key, text)).toBe(cleaned))

  it('cuts a 70-character text with a brace at 58 to its first 57 characters', () => {
    const text = `${'b'.repeat(57)}{ab${'c'.repeat(10)}`
    expect(text).toHaveLength(70)
    expect(cleanText('heading', text)).toBe('b'.repeat(57))
  })
})

describe('effective texts', () => {
  it('takes a non-blank replacement, else the preset, else the default', () => {
    const r = createTextResolver({
      texts: { heading: '  Bugünkü Dersler ', empty: ' \n\t ', untilEnd: 5 },
      terminology: { person: 'danisan', lesson: 'seans' },
    })
    expect(r.t('heading')).toBe('Bugünkü Dersler')
    expect(r.isOverridden('heading')).toBe(true)
    expect(r.t('empty')).toBe('Bugün planlı danışan yok')
    expect(r.isOverridden('empty')).toBe(false)
    expect(r.isOverridden('untilEnd')).toBe(false)
    expect(r.t('untilEnd', { m: 3, s: '05' })).toBe('Seans bitişine 3 dk 05 sn')
    expect(r.t('genericStudent')).toBe('Bir danışan')
    expect(r.t('noShow')).toBe('Katılmadı')
    expect(r.t('nope')).toBe('')
    expect(r.isOverridden('nope')).toBe(false)
  })

  it.each([
    [{ person: 'kursiyer', lesson: 'gorusme' }, { genericStudent: 'Bir kursiyer', empty: 'Bugün planlı kursiyer yok', untilEnd: 'Görüşme bitişine {m} dk {s} sn', plannedWindow: 'Görüşme {t}–{e}' }],
    [{ person: 'ogrenci', lesson: 'ders' }, {}],
    [{ person: 'uzayli', lesson: 'etkinlik' }, { untilEnd: 'Etkinlik bitişine {m} dk {s} sn', plannedWindow: 'Etkinlik {t}–{e}' }],
    [null, {}],
  ])('presets %j replace %j', (terminology, texts) => expect(terminologyTexts(terminology)).toEqual(texts))

  it('reads without any configuration', () => {
    expect(createTextResolver().t('sectionTitleFmt', { label: 'Devam Edenler', n: 3 })).toBe('Devam Edenler (3)')
  })
})

describe('spoken names and announcements', () => {
  it.each([
    ['Ayşe Nur Kaya', 'full', 'Ayşe Nur Kaya'],
    ['  Ayşe   Nur Kaya ', 'first', 'Ayşe Nur'],
    ['Ayşe', 'first', 'Ayşe'],
    ['Ayşe Kaya', 'generic', null],
    ['A*** K***', 'full', null],
    ['Ayşe K•••', 'first', null],
    ['A· Kaya', 'full', null],
    ['   ', 'full', null],
    [null, 'full', null],
  ])('%j in style %s is said as %j', (name, style, said) => expect(spokenName(name, style)).toBe(said))

  it.each([
    ['first', true, 'full'],
    ['first', undefined, 'first'],
    ['full', false, 'generic'],
    ['generic', false, 'generic'],
    ['full', 'yes', 'full'],
    [undefined, false, 'generic'],
    ['loud', true, 'full'],
    [undefined, undefined, 'full'],
  ])('style %j with the older flag %j is %s', (style, flag, out) => expect(nameStyle(style, flag)).toBe(out))

  it.each([
    ['entry', { displayName: 'Ali Can', role: 1, style: 'full' }, 'Ali Can giriş yaptı'],
    ['exit_ok', { displayName: 'A*** C***', role: 1, style: 'full' }, 'Bir öğrenci çıkış yaptı'],
    ['no_plan', { displayName: 'Veli Can', role: 2, style: 'generic' }, 'Bir eğitimci planlamada bulunamadı'],
    ['entry', { displayName: '', role: null, style: 'full' }, 'Bir kişi giriş yaptı'],
    ['exit_early', { displayName: 'Ali Can Er', role: 1, style: 'first', minutesLeft: 5 }, 'Ali Can erken çıkış yaptı, bitişe 5 dakika kaldı'],
    ['exit_early', { displayName: 'Ali', role: 1, style: 'full', minutesLeft: 0 }, 'Ali erken çıkış yaptı'],
  ])('%s of %j says %j', (event, input, said) => expect(createTextResolver({}).phrase(event, input)).toBe(said))

  it('joins a tail that does not start with punctuation after a blank', () => {
    const r = createTextResolver({ texts: { ttsMinutesLeft: 'bitişe {n} dakika var', genericStudent: 'Bir kursiyer' } })
    expect(r.phrase('exit_early', { displayName: 'X* Y*', role: 1, style: 'full', minutesLeft: 3 })).toBe('Bir kursiyer erken çıkış yaptı bitişe 3 dakika var')
    expect(r.phrase('entry', { displayName: SAMPLE_NAME, style: 'full' })).toBe(`${SAMPLE_NAME} giriş yaptı`)
  })
})

describe('layout readers', () => {
  it.each([
    [{ sections: ['done', 'expected', 'done', 'garip'] }, ['done', 'expected']],
    [{ show_no_plan: false }, ['expected', 'in_progress', 'done']],
    [{ sections: ['no_plan', 'done'], show_no_plan: false }, ['done']],
    [undefined, ['expected', 'in_progress', 'done', 'no_plan']],
  ])('sections of %j are %j', (config, ids) => expect(visibleSections(config)).toEqual(ids))

  it.each([
    [{ text_scale: 'xlarge' }, 1.45],
    [{ text_scale: 'small' }, 0.85],
    [{ text_scale: 'huge' }, 1],
    [null, 1],
  ])('scale of %j is %d', (config, factor) => expect(textScaleFactor(config)).toBe(factor))

  it('reads the layout flags, true unless set false', () => {
    expect([isGridLayout({ layout: 'grid' }), isGridLayout({ layout: 'list' }), isGridLayout(null)]).toEqual([true, false, false])
    const off = { show_plan_window: false, show_times: false, show_flash_time: false }
    expect([showPlanWindow(off), showTimes(off), showFlashTime(off)]).toEqual([false, false, false])
    expect([showPlanWindow({}), showTimes({ show_times: 0 }), showFlashTime(undefined)]).toEqual([true, true, true])
  })
})
