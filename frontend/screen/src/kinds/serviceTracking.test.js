import m from 'mithril'
import { describe, expect, test } from 'vitest'
import { chipColors, groupRows, ServiceTrackingRenderer, splitRows, statusOf, tomorrowLabel } from './serviceTracking.js'

const row = (uuid, extra = {}) => ({
  uuid,
  display_name: `Öğrenci ${uuid}`,
  service_id: 1,
  service_name: 'Servis A',
  service_color: 'sky',
  at: '2026-03-05T09:00:00+03:00',
  status: 'waiting',
  ...extra,
})

// Draws the renderer's view into a detached element and answers its text.
function draw(renderer, payload, code = 'ABCDEFGH') {
  const root = document.createElement('div')
  m.render(root, renderer.view(payload, code))
  return root
}

describe('service board', () => {
  test.each([
    ['2026-03-06', 'Yarın · 6 Mart'],
    ['2026-12-31', 'Yarın · 31 Aralık'],
    ['2026-02-30', 'Yarın'],
    ['2026-13-01', 'Yarın'],
    ['6.3.2026', 'Yarın'],
    [null, 'Yarın'],
  ])('tomorrow heading of %s', (text, want) => expect(tomorrowLabel(text)).toBe(want))

  test.each([
    [{ status: 'waiting' }, 'pickup', ['Kuruma gelişi bekleniyor', 'neutral', null]],
    [{ status: 'waiting' }, 'dropoff', ['Ders bitişi bekleniyor', 'neutral', null]],
    [{ status: 'waiting', day: 'tomorrow' }, 'pickup', ['Yarınki program', 'neutral', null]],
    [{ status: 'arrived', since: '2026-03-05T08:47:00+03:00' }, 'pickup', ['Kuruma geldi · 08:47', 'success', null]],
    [{ status: 'arrived' }, 'pickup', ['Kuruma geldi · —', 'success', null]],
    [{ status: 'missing' }, 'pickup', ['Giriş kaydı yok', 'danger', 'Ders saati geçti.']],
    [{ status: 'ready' }, 'dropoff', ['Ders saati bitti', 'warn', null]],
    [{ status: 'left', since: '2026-03-05T15:02:00+03:00' }, 'dropoff', ['Kurumdan çıktı · 15:02', 'success', null]],
    [{ status: 'no_camera' }, 'dropoff', ['Kamera takibi yok', 'info', 'Geliş ve çıkış durumu kameradan doğrulanmıyor.']],
  ])('status %o in %s', (r, list, want) => expect(statusOf(r, list)).toEqual(want))

  test('chips take the palette colour with alpha 33 and 66; other names are plain', () => {
    expect(chipColors('rose')).toEqual({ color: '#e11d48', background: '#e11d4833', borderColor: '#e11d4866' })
    expect(chipColors('pink')).toBeNull()
  })

  test('grouping: by service with several services, by hour when asked, else one plain list', () => {
    const rows = [
      row('a', { service_id: 2, service_name: 'B', at: '2026-03-05T10:40:00+03:00' }),
      row('b', { service_id: 1, service_name: 'A' }),
      row('c', { service_id: 2, service_name: 'B', at: '2026-03-05T09:10:00+03:00' }),
      row('d', { at: undefined }),
    ]
    expect(groupRows(rows, { group_by: 'service' }, 1)).toBeNull()
    expect(groupRows(rows, {}, 2).map((g) => [g.title, g.rows.map((r) => r.uuid)])).toEqual([
      ['B', ['a', 'c']],
      ['A', ['b', 'd']],
    ])
    expect(groupRows(rows, { group_by: 'hour' }, 1).map((g) => [g.title, g.rows.map((r) => r.uuid)])).toEqual([
      ['10:00', ['a']],
      ['09:00', ['b', 'c']],
      ['—', ['d']],
    ])
    expect(splitRows([row('x', { past: true }), row('y', { day: 'tomorrow' }), row('z')])).toEqual({
      current: [row('z')],
      past: [row('x', { past: true })],
      tomorrow: [row('y', { day: 'tomorrow' })],
    })
  })

  test('only the lists asked for; an empty list names the next time; past rows wait behind a fold that a new day closes', () => {
    const r = new ServiceTrackingRenderer()
    const payload = {
      lists: 'dropoff',
      today: '2026-03-05',
      tomorrow: '2026-03-06',
      services: [{}],
      pickups: [row('p1')],
      dropoffs: [row('d1', { past: true, status: 'left', since: '2026-03-05T12:00:00+03:00', note: 'Kapıda' })],
      next_dropoff_at: '2026-03-05T15:30:00+03:00',
      config: {},
    }
    let root = draw(r, payload)
    expect(root.textContent).not.toContain('Kuruma geliş')
    expect(root.querySelector('h2').textContent).toBe('Kurumdan dönüş · 0 öğrenci')
    expect(root.textContent).toContain('Şu an dönüş listesi boş. Yeni öğrenciler en erken 15:30 itibarıyla görünebilir.')
    const fold = root.querySelector('button.fold')
    expect([fold.textContent, fold.getAttribute('aria-expanded')]).toEqual(['▸ Bugünün önceki kayıtları · 1 öğrenci', 'false'])
    expect(root.textContent).not.toContain('Öğrenci d1')
    r.open.dropoff = true
    root = draw(r, payload)
    expect(root.querySelector('button.fold').textContent.startsWith('▾')).toBe(true)
    expect(root.textContent).toContain('Kurumdan çıktı · 12:00')
    expect(root.textContent).toContain('Dönüş notu: Kapıda')
    // The same day keeps it open; a new day closes it.
    expect(draw(r, { ...payload }).textContent).toContain('Öğrenci d1')
    expect(draw(r, { ...payload, today: '2026-03-06' }).textContent).not.toContain('Öğrenci d1')
    expect(draw(r, { ...payload, config: { show_notes: false } }).textContent).not.toContain('Dönüş notu')
  })

  test('tomorrow rows under their heading; rings only on current missing and ready rows; loading text without payload', () => {
    const r = new ServiceTrackingRenderer()
    const root = draw(r, {
      lists: 'both',
      today: '2026-03-05',
      tomorrow: '2026-02-30',
      services: [{}, {}],
      pickups: [row('m', { status: 'missing' }), row('t', { day: 'tomorrow' })],
      dropoffs: [row('r', { status: 'ready' })],
      config: {},
    })
    expect([...root.querySelectorAll('h2')].map((h) => h.textContent)).toEqual(['Kuruma geliş · 1 öğrenci', 'Kurumdan dönüş · 1 öğrenci'])
    expect([...root.querySelectorAll('h3')].map((h) => h.textContent)).toEqual(['Yarın · 1 öğrenci'])
    expect(root.querySelectorAll('.row-danger')).toHaveLength(1)
    expect(root.querySelectorAll('.row-warn')).toHaveLength(1)
    expect(draw(new ServiceTrackingRenderer(), null).textContent).toContain('Servis listesi yükleniyor…')
  })
})
