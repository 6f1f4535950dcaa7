import { createPinia, setActivePinia } from 'pinia'
import { afterEach, describe, expect, it, vi } from 'vitest'
import { nextTick, reactive } from 'vue'
import { platform } from '../../platform'
import type { MebbisMatch } from '../../api/records'
import { startsSelected, useMebbisWizardStore, workingRow } from '../../stores/mebbis'
import { mount } from '../../testing/mount'
import MebbisReviewStep from './MebbisReviewStep.vue'
import MebbisScrapeStep from './MebbisScrapeStep.vue'
import { texts } from '../../texts'
import { applyItems, canSave, reasonText } from './mebbis'

const match = (over: Partial<MebbisMatch> = {}): MebbisMatch => ({
  zuv_uuid: 'u-1',
  individual_type: 2,
  zuv_masked_name: 'AY** ÖĞ**',
  zuv_masked_tc: '2*********2',
  zuv_existing_plain_name: null,
  zuv_existing_plain_tc: null,
  suggested_name: 'Ayşe Öğretmen',
  suggested_tc: '22222222222',
  confidence: 'high',
  match_reason: 'tc_and_name',
  has_conflict: false,
  ...over,
})

describe('MEBBİS initial selection', () => {
  it.each([
    ['high, clean', {}, true],
    ['medium', { confidence: 'medium' }, true],
    ['low', { confidence: 'low' }, false],
    ['none', { confidence: 'none' }, false],
    ['a conflict', { has_conflict: true }, false],
    ['no suggestion', { suggested_name: null }, false],
    ['a blank suggestion', { suggested_name: '  ' }, false],
    ['a plain name already stored', { zuv_existing_plain_name: 'Ayşe Ö.' }, false],
  ] as const)('%s → %s', (_, over, selected) => {
    expect(startsSelected(match(over))).toBe(selected)
    expect(workingRow(match(over)).selected).toBe(selected)
  })

  it('the editable fields start from the proposal, empty without one', () => {
    expect(workingRow(match())).toMatchObject({ editable_name: 'Ayşe Öğretmen', editable_tc: '22222222222' })
    expect(workingRow(match({ suggested_name: null, suggested_tc: null }))).toMatchObject({ editable_name: '', editable_tc: '' })
  })
})

describe('MEBBİS match reasons', () => {
  // Every reason the matcher gives reads in Turkish; only an unknown one shows its code.
  it.each([
    ['plain_tc', 'Kayıtlı açık TC eşleşti'],
    ['plain_name', 'Kayıtlı açık ad eşleşti'],
    ['tc_and_name', 'TC + isim eşleşti'],
    ['tc_only', 'Sadece TC'],
    ['name_unique', 'Tek isim adayı'],
    ['name_ambiguous', 'Birden fazla isim adayı'],
    ['no_match', 'Eşleşme bulunamadı'],
    ['yeni_kural', 'yeni_kural'],
  ])('%s → %s', (reason, shown) => {
    expect(reasonText(reason)).toBe(shown)
  })
})

describe('MEBBİS apply items', () => {
  it('sends the selected rows trimmed, an emptied field as null', () => {
    const rows = [
      { ...workingRow(match({ zuv_uuid: 'a' })), editable_name: '  Ayşe Öğretmen ', editable_tc: ' ' },
      { ...workingRow(match({ zuv_uuid: 'b' })), editable_tc: ' 33333333333 ' },
      { ...workingRow(match({ zuv_uuid: 'c' })), selected: false },
    ]
    expect(applyItems(rows)).toEqual([
      { uuid: 'a', plain_name: 'Ayşe Öğretmen', plain_tc: null },
      { uuid: 'b', plain_name: 'Ayşe Öğretmen', plain_tc: '33333333333' },
    ])
  })

  it('a selected row with an emptied name blocks the save until it is filled or unselected', () => {
    const row = { ...workingRow(match()), editable_name: '   ' }
    expect(canSave([row])).toBe(false)
    expect(canSave([{ ...row, editable_name: 'Ayşe' }])).toBe(true)
    expect(canSave([{ ...row, selected: false }])).toBe(true)
  })
})

describe('MEBBİS review step', () => {
  it('a row without a proposal cannot be picked; emptying a picked name blocks the save; named rows sit apart', async () => {
    const rows = reactive([
      workingRow(match({ zuv_uuid: 'a' })),
      workingRow(match({ zuv_uuid: 'b', suggested_name: null, suggested_tc: null, confidence: 'none', match_reason: 'no_match' })),
      workingRow(match({ zuv_uuid: 'c', zuv_existing_plain_name: 'Ayşe Ö.' })),
    ])
    const m = mount(MebbisReviewStep, { props: { rows, saving: false, last: false } })
    const row = (uuid: string) => m.el.querySelector(`tr[data-uuid="${uuid}"]`)!
    const box = (uuid: string) => row(uuid).querySelector('input[type="checkbox"]') as HTMLInputElement
    const save = () => m.buttons().find((b) => b.textContent?.includes('Kaydet ve İleri'))!
    expect(m.el.querySelector('[data-testid="mebbis-new"]')?.textContent).toContain('Yeni eşleştirmeler (2)')
    expect(m.el.querySelector('details[data-testid="mebbis-named"]')?.textContent).toContain('Zaten açık adı girili olanlar (1)')
    expect([box('a').checked, box('a').disabled]).toEqual([true, false])
    expect([box('b').checked, box('b').disabled]).toEqual([false, true])
    expect(box('c').checked).toBe(false)
    expect(m.el.textContent).toContain('1 eşleşme uygulanacak')

    const name = row('a').querySelector('textarea[aria-label^="Kaydedilecek Açık Ad"]') as HTMLTextAreaElement
    // A line break pasted into the name becomes a blank: a name is one line.
    name.value = 'Ayşe\r\nÖğretmen\n'
    name.dispatchEvent(new Event('input'))
    await nextTick()
    expect([rows[0].editable_name, name.value]).toEqual(['Ayşe Öğretmen ', 'Ayşe Öğretmen '])
    name.value = ''
    name.dispatchEvent(new Event('input'))
    await nextTick()
    expect(save().disabled).toBe(true)
    expect(name.getAttribute('aria-invalid')).toBe('true')
    box('a').click()
    await nextTick()
    expect(save().disabled).toBe(false)
    expect(name.disabled).toBe(true)
    expect(m.el.textContent).toContain('0 eşleşme uygulanacak')
    m.unmount()
  })
})

describe('MEBBİS scrape events', () => {
  afterEach(() => vi.restoreAllMocks())

  it('count only while the page waits for its own scrape', async () => {
    setActivePinia(createPinia())
    const store = useMebbisWizardStore()
    // The end of a scrape cancelled before this visit: nothing changes.
    store.onProgress({ phase: 'login', message: 'x' })
    store.onError({ message: 'cancelled' })
    expect([store.progress, store.error, store.step]).toEqual([null, null, 'scrape'])

    vi.spyOn(platform, 'call').mockResolvedValue(null)
    await store.start()
    store.onProgress({ phase: 'login', message: 'x' })
    expect(store.progress).toEqual({ phase: 'login', message: 'x' })
    store.onError({ message: 'Giriş yapılamadı' })
    expect([store.error, store.busy]).toEqual(['Giriş yapılamadı', false])
  })
})

describe('MEBBİS scrape step after a failure', () => {
  // A copy without a display stays without one: running the sign-in again cannot end otherwise.
  it.each([
    ['no display', 'browser: masaustu_oturumu_gerekli: neither DISPLAY nor WAYLAND_DISPLAY is set', false],
    ['a sign-in that timed out', 'giris_timeout', true],
    ['a browser that did not start', 'browser: browser launch: the browser exited with status 1', true],
  ] as const)('%s (%s): a retry offered: %s', (_, error, offered) => {
    const m = mount(MebbisScrapeStep, { props: { busy: false, progress: null, error }, events: ['start'] })
    const retry = [...m.el.querySelectorAll('button')].find((b) => b.textContent?.trim() === texts.mebbis.retry)
    expect(m.el.querySelector('[role="alert"]')).not.toBeNull()
    expect(retry !== undefined).toBe(offered)
    retry?.click()
    expect(m.emitted('start')?.length ?? 0).toBe(offered ? 1 : 0)
    m.unmount()
  })
})
