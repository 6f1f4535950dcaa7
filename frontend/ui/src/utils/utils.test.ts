// @vitest-environment node
import { describe, expect, it } from 'vitest'
import { fill, texts } from '../texts'
import { followToday, formatUtc3, msUntilNextDay, startOfTodayText, todayYmd } from './day'
import { browserLead, failureParts } from './failure'
import { lessonStatusText, type LessonPersonStatus } from './lessonStatus'
import { normalizeServerUrl } from './text'
import { turkishFold } from './turkish'
import { visibleSpan } from './visibleSpan'

describe('the UTC+3 day', () => {
  it.each([
    ['2025-03-09T20:59:59Z', '2025-03-09'],
    ['2025-03-09T21:00:00Z', '2025-03-10'],
    ['2025-12-31T21:30:00Z', '2026-01-01'],
  ])('%s is %s', (instant, day) => {
    expect(todayYmd(new Date(instant))).toBe(day)
    expect(startOfTodayText(Date.parse(instant))).toBe(`${day}T00:00:00`)
  })

  it('counts to the next UTC+3 midnight and follows today only from the previous day', () => {
    expect(msUntilNextDay(Date.parse('2025-03-09T20:59:59Z'))).toBe(1000)
    expect(msUntilNextDay(Date.parse('2025-03-09T21:00:00Z'))).toBe(24 * 3600 * 1000)
    expect(followToday('2025-03-09', '2025-03-09', '2025-03-10')).toBe('2025-03-10')
    expect(followToday('2025-03-01', '2025-03-09', '2025-03-10')).toBe('2025-03-01')
  })

  it('writes a poll time on the UTC+3 wall clock', () => {
    expect(formatUtc3('2025-03-09T21:30:00Z')).toBe('10.03.2025 00:30:00')
    expect(formatUtc3('garbage')).toBeNull()
  })
})

describe('normalizeServerUrl', () => {
  it.each([
    ['  http://10.0.0.5:3000/giris?x=1#y  ', 'http://10.0.0.5:3000'],
    ['https://zuv.example.org/', 'https://zuv.example.org'],
    ['10.0.0.5:3000', '10.0.0.5:3000'],
    ['  zuv.local:3000/path ', 'zuv.local:3000/path'],
    ['localhost:3000', 'localhost:3000'],
    ['   ', ''],
  ])('%j gives %j', (input, output) => {
    expect(normalizeServerUrl(input)).toBe(output)
  })
})

describe('turkishFold', () => {
  it.each([
    ['KİTAPÇI', 'kitapci'],
    ['kitapçı', 'kitapci'],
    ['DOĞRU', 'dogru'],
    ['ILIK', 'ilik'],
    ['ılık', 'ilik'],
    ['ŞÜÖĞ', 'suog'],
    ['', ''],
  ])('%s folds to %s', (input, output) => {
    expect(turkishFold(input)).toBe(output)
  })
  it('treats a missing text as empty', () => expect(turkishFold(null)).toBe(''))
  it('folds as the Turkish lower-casing does, accents, combining dots and other scripts included', () => {
    // One character at a time: a final sigma stays σ, where the locale's lower-casing of the whole
    // text would write ς.
    const locale = (t: string) => t.toLocaleLowerCase('tr-TR').replace(/[ıçğöşü]/g, (c) => ({ ı: 'i', ç: 'c', ğ: 'g', ö: 'o', ş: 's', ü: 'u' })[c]!)
    for (const t of ['I\u0307STANBUL', 'İi Iı', 'ÂŞIK Îman ÛMİT', 'ÄÖÜ ẞ', 'A*** Y*** 12', 'Straße', 'ǅ ǈ', 'i\u0307'])
      expect(turkishFold(t), t).toBe(locale(t))
    expect(turkishFold('ΟΔΟΣ Σ')).toBe('οδοσ σ')
  })
})

describe('the lesson status wording', () => {
  const lesson = { effective_start_at: '2025-03-10T10:00:00+03:00', effective_end_at: '2025-03-10T10:40:00+03:00' }
  const at = (hhmm: string) => `2025-03-10T${hhmm}:00+03:00`
  const now = (hhmm: string) => Date.parse(at(hhmm))
  it.each<[string, LessonPersonStatus, string | null, string | null, boolean, string, string]>([
    ['absent', 'absent', null, null, true, '10:20', 'Derste yoktu'],
    ['on time', 'on_time', at('09:58'), at('10:41'), false, '12:00', 'Dersi tamamladı'],
    ['late', 'late', null, null, false, '12:00', 'Geç'],
    ['exempt', 'exempt', null, null, false, '12:00', 'Kamera takibi yok'],
    ['late entry, no exit', 'incomplete', at('10:05'), null, true, '10:20', 'Derse geç geldi'],
    ['past day, no exit', 'incomplete', at('10:00'), null, false, '12:00', 'Çıkış kaydı yok'],
    ['today before the start', 'incomplete', null, null, true, '09:50', 'Ders başlamadı'],
    ['exit before the start is no exit', 'incomplete', at('09:30'), at('09:40'), true, '10:20', 'Ders sürüyor'],
    ['today after the end', 'incomplete', at('09:59'), null, true, '10:45', 'İçeride · çıkış bekleniyor'],
    ['late and early', 'incomplete', at('10:05'), at('10:30'), false, '12:00', 'Geç geldi, erken çıktı'],
    ['late, stayed', 'incomplete', at('10:05'), at('10:40'), false, '12:00', 'Derse geç geldi'],
    ['early exit', 'incomplete', at('10:00'), at('10:30'), false, '12:00', 'Dersten erken çıktı'],
  ])('%s', (_, status, first, last, isToday, clock, expected) => {
    expect(lessonStatusText({ status, first_entry_at: first, last_exit_at: last }, lesson, isToday, now(clock))).toBe(expected)
  })
})

describe('fill', () => {
  it('replaces each placeholder with the text form of its value and keeps line breaks', () => {
    expect(fill(texts.status.errorReason, { msg: 'timeout' })).toBe('Hata nedeni: timeout')
    expect(fill(texts.recovery.tenantMismatch, { existing: 'A', new: 'B' })).toBe(
      'Bu adres farklı bir kuruma ait. Kayıt yapılmadı.\nMevcut: A\nGirdiğiniz adres: B',
    )
    expect(fill(texts.update.downloading, { percent: 45 })).toBe('İndiriliyor… 45%')
  })
})

describe('failure texts', () => {
  const lead = 'Bir şey olmadı. Yeniden deneyin.'
  it.each([
    ['an English program text', 'browser: browser launch: the browser has closed', { lead, detail: 'browser: browser launch: the browser has closed' }],
    ['a code', ' giris_timeout ', { lead, detail: 'giris_timeout' }],
    ['a Turkish text of the program', 'eÇop bağlantısı kurulamadı: the session was lost', { lead: 'eÇop bağlantısı kurulamadı: the session was lost', detail: null }],
    ['a dictionary text without Turkish letters', texts.setup.credentials.unexpected, { lead: texts.setup.credentials.unexpected, detail: null }],
    ['nothing at all', '', { lead, detail: null }],
  ])('%s', (_name, raw, parts) => expect(failureParts(raw, lead)).toEqual(parts))

  it.each([
    ['no browser installed', 'browser: tarayici_bulunamadi', texts.failure.browser],
    ['a browser that never answered', 'browser: browser launch: Target.setDiscoverTargets: no answer within 10000 ms, on both starts', texts.failure.browserStart],
    ['a browser that exited', 'browser: browser launch: the browser exited with status 1; its last lines: Missing X server', texts.failure.browserStart],
    ['a failure of another step', 'mebbis: giris_timeout', lead],
  ])('leads a failure of the program\'s own browser window by what was seen: %s', (_name, raw, expected) =>
    expect(browserLead(raw, lead)).toBe(expected))
})

describe('visibleSpan with the least its content takes', () => {
  const win = [{ top: 0, bottom: 800 }]
  it.each([
    { name: 'tall enough: the part in view', el: { top: 100, bottom: 700 }, need: 300, span: { top: 0, height: 600 } },
    { name: 'short: reaches below', el: { top: 100, bottom: 160 }, need: 300, span: { top: 0, height: 300 } },
    { name: 'short near the bottom: below, then above', el: { top: 700, bottom: 760 }, need: 300, span: { top: -200, height: 300 } },
    { name: 'more than the view: the whole view', el: { top: 100, bottom: 160 }, need: 2000, span: { top: -100, height: 800 } },
    { name: 'no need: only the element', el: { top: 100, bottom: 160 }, need: 0, span: { top: 0, height: 60 } },
  ])('$name', ({ el, need, span }) => {
    expect(visibleSpan(el, win, need)).toEqual(span)
  })
})
