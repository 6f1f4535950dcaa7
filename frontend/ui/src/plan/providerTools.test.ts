// @vitest-environment node
import { describe, expect, it } from 'vitest'
import { addTrigger, blockedLines, changeTriggerTime, clampSpan, flipWeekday, normalizeTime, summaryText, autoSyncErrorText, type Trigger } from './autoSync'
import { applyStored, defaultFields, discoverOutcome, discoverRequest, signInRequest, splitServerUrl } from './integration'
import { applyItems, preselected, saatCounts, saatErrorCode, saatTexts, type SaatPreviewRow } from './saat'

describe('provider sign-in', () => {
  it.each([
    ['db.local:3306/ecop', { host: 'db.local', port: '3306', database: 'ecop' }],
    ['10.0.0.5:1433/', { host: '10.0.0.5', port: '1433', database: '' }],
    ['server/Rhdata1', { host: 'server', port: '', database: 'Rhdata1' }],
    ['onlyhost', { host: 'onlyhost', port: '', database: '' }],
  ])('splits %s', (url, parts) => {
    expect(splitServerUrl(url)).toEqual(parts)
  })

  it('fills stored data over the start values, keeping a start value for a missing piece', () => {
    const f = defaultFields()
    applyStored(f, 'ecop', { server_url: 'db.local/okul', username: 'ecop' })
    expect(f.ecop).toMatchObject({ host: 'db.local', port: '3541', database: 'okul', username: 'ecop', password: '' })
    applyStored(f, 'yopeck', { server_url: '10.1.1.1:1433/Rh1', username: '' })
    expect(f.yopeck).toMatchObject({ host: '10.1.1.1', port: '1433', database: 'Rh1', windowsAuth: true })
  })

  it('builds each provider request from trimmed fields, passwords as typed', () => {
    const f = defaultFields()
    f.lila = { url: ' http://s/LilaMobil ', username: ' kurum ', password: ' p ' }
    expect(signInRequest('lila', f)).toEqual({ provider: 'lila', serverUrl: 'http://s/LilaMobil', username: 'kurum', password: ' p ' })
    f.ecop = { host: ' h ', port: ' 3306 ', username: ' root ', password: 'x', database: ' ecop ' }
    expect(signInRequest('ecop', f)).toEqual({ provider: 'ecop', serverUrl: 'h:3306/ecop', username: 'root', password: 'x' })
    f.yopeck = { host: 'y', port: '1433', database: 'Rh', username: 'sa', password: 'pw', windowsAuth: true }
    expect(signInRequest('yopeck', f)).toEqual({ provider: 'yopeck', serverUrl: 'y:1433/Rh', username: '', password: '' })
    expect(discoverRequest(f)).toEqual({ serverUrl: 'y:1433', username: '', password: '' })
  })

  it('ships no eÇop password', () => {
    expect(defaultFields().ecop.password).toBe('')
  })

  it('takes the first database found and names them all when there are several', () => {
    expect(discoverOutcome(['A', 'B'])).toMatchObject({ database: 'A', good: true, message: 'Birden fazla uygun veritabanı bulundu: A, B. İlki seçildi.' })
    expect(discoverOutcome(['A'])).toEqual({ database: 'A', message: null, good: true })
    expect(discoverOutcome([])).toMatchObject({ database: null, good: false })
  })
})

describe('scheduled job triggers', () => {
  it.each([
    ['9:05', '09:05'],
    [' 23:59 ', '23:59'],
    ['24:00', null],
    ['09:5', null],
    ['9', null],
  ])('reads %s as %s', (text, time) => {
    expect(normalizeTime(text)).toBe(time)
  })

  it('adds sorted, refuses a duplicate and a seventh', () => {
    let list: Trigger[] = []
    for (const time of ['18:00', '8:00', '12:30']) list = addTrigger(list, time) as Trigger[]
    expect(list.map((x) => x.time)).toEqual(['08:00', '12:30', '18:00'])
    expect(addTrigger(list, '08:00')).toBe('duplicate_time')
    expect(addTrigger(list, '7:60')).toBe('invalid_time')
    for (const time of ['01:00', '02:00', '03:00']) list = addTrigger(list, time) as Trigger[]
    expect(list).toHaveLength(6)
    expect(addTrigger(list, '04:00')).toBe('too_many_triggers')
  })

  it('moves a time and re-sorts, keeping the old one on a clash', () => {
    const list: Trigger[] = [
      { time: '08:00', span_days: 1 },
      { time: '12:00', span_days: 2 },
    ]
    expect(changeTriggerTime(list, 0, '13:00')).toEqual([
      { time: '12:00', span_days: 2 },
      { time: '13:00', span_days: 1 },
    ])
    expect(changeTriggerTime(list, 0, '12:00')).toBe('duplicate_time')
    expect(changeTriggerTime(list, 0, '08:00')).toEqual(list)
  })

  it('limits spans and weekday bits', () => {
    expect([clampSpan(NaN), clampSpan(3.9), clampSpan(99), clampSpan(-2)]).toEqual([0, 3, 40, 0])
    expect(flipWeekday(127, 7)).toBe(63)
    expect(flipWeekday(0, 1)).toBe(1)
  })

  it('tells the known codes and hides the rest', () => {
    expect(autoSyncErrorText('busy')).toBe('Başka bir otomatik iş çalışıyor, birazdan tekrar deneyin.')
    expect(autoSyncErrorText(new Error('triggers_required'))).toBe('Otomatik çalıştırmayı açmak için en az bir tetikleme ekleyin.')
    expect(autoSyncErrorText('disk full')).toBe('Senkronizasyon başarısız')
  })
})

describe('last run texts', () => {
  it.each([
    ['import', { reason: 'no_provider' }, 'Dış program bağlı değil'],
    ['saat', { reason: 'credentials_error' }, 'Giriş bilgisi yok veya oturum süresi dolmuş'],
    ['import', { reason: 'fetch: timeout' }, 'fetch: timeout'],
    [
      'import',
      { applied: 3, updated: 1, unchanged: 2, skipped_unmatched: 1, skipped_time_changed: 1, conflict_skipped: 1, failed: 1, local_person_failed: 2 },
      '3 eklendi · 1 güncellendi · 5 atlandı · 3 hata',
    ],
    ['saat', { applied: 4, proposed: '6', skipped_low_confidence: 1, skipped_other: 2, failed: 1, day_errors: 1 }, '4/0 saat yazıldı · 3 atlandı · 2 hata'],
  ] as const)('%s %j', (job, summary, text) => {
    expect(summaryText(job, summary)).toBe(text)
  })

  it('writes one line per blocked person', () => {
    expect(
      blockedLines({
        blocked_people: [
          { full_name: 'Ali Veli', reason: 'identity_restorable' },
          { full_name: '', reason: 'weird' },
        ],
      }),
    ).toEqual(["Ali Veli: TC'si silinmiş bir kişiye ait — Kişiler ekranından geri alın", '?: weird'])
    expect(blockedLines({ blocked_people: 'x' })).toEqual([])
  })
})

describe('lesson-hour preview', () => {
  const row = (id: number, action: string, extra: Partial<SaatPreviewRow> = {}): SaatPreviewRow => ({
    id: String(id),
    save_ref: `r${id}`,
    tarih: '2025-01-29',
    slot: '09:00',
    ogrenci_ad: 'Öğrenci',
    personel_ad: 'Eğitmen',
    current: null,
    proposed: '09:05',
    action,
    low_confidence: false,
    ...extra,
  })
  const rows = [row(1, 'update'), row(2, 'update', { low_confidence: true }), row(3, 'same'), row(4, 'no_actual'), row(5, 'unmatched'), row(6, 'conflict'), row(7, 'locked'), row(8, 'update', { proposed: null })]

  it('counts by action, every unnamed action as unmatched', () => {
    expect(saatCounts(rows)).toEqual({ update: 3, same: 1, none: 1, partial: 0, locked: 1, unmatched: 2 })
  })

  it('starts with the confident update rows and sends only chosen rows with proposed hours', () => {
    const sel = preselected(rows)
    expect([...sel]).toEqual(['1', '8'])
    expect(applyItems(rows, sel)).toEqual([{ id: '1', save_ref: 'r1', tarih: '2025-01-29', proposed: '09:05' }])
    expect(applyItems(rows, new Set(['8']))).toEqual([])
  })

  it.each([
    ['no_credentials', 'ecop', 'Önce entegrasyon ayarından EÇOP bağlantısını yapılandırın.'],
    [{ kind: 'credentials_error' }, 'yopeck', 'Yo-Peck bilgileri okunamadı.'],
    [new Error('no_credentials'), 'lila', 'Önce Plan İçe Aktar bölümünden Lila bilgilerini girin.'],
    [{ message: 'boom' }, 'lila', 'Lila listesi alınamadı. Bağlantıyı ve bilgileri kontrol edin.'],
  ] as const)('shows %j for %s', (e, provider, text) => {
    expect(saatTexts(provider).error(saatErrorCode(e))).toBe(text)
  })
})
