import { createPinia, setActivePinia } from 'pinia'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { PLACEHOLDER_LABELS } from '../../../../shared/planControlTexts.mjs'
import { platform } from '../../platform'
import { useScreens } from '../../stores/screens'
import { flushPromises, mount } from '../../testing/mount'
import ConfigNumber from './ConfigNumber.vue'
import { moveSection, previewSections, sectionRows, toggleSectionChanges } from './planControl'
import {
  EDUCATOR_EXIT_EXTRA,
  FLASH_DURATION,
  PENDING_EXIT_EXTRA,
  alertChanges,
  alertChoice,
  applyConfigChange,
  applyTerminology,
  applyTextChange,
  changeKind,
  clampNumber,
  colourOr,
  kindDefaults,
  labelsToVars,
  newScreenForm,
  pairChanges,
  pairChoice,
  parseConfig,
  screenErrorText,
  screenLink,
  serviceMinutes,
  timeOr,
  varsToLabels,
  type ScreenRow,
  type ScreenKind,
} from './screenConfig'
import { pairingLink, scopeLabel } from '../mobile/mobile'

describe('screens store', () => {
  let answers: Record<string, () => unknown>
  let calls: string[]
  beforeEach(() => {
    setActivePinia(createPinia())
    answers = {}
    calls = []
    vi.spyOn(platform, 'call').mockImplementation(async (command: string) => {
      calls.push(command)
      const a = answers[command]
      if (!a) throw new Error(`unexpected ${command}`)
      return a() as never
    })
  })
  afterEach(() => vi.restoreAllMocks())

  it('refresh keeps the old list and clears loading when it fails; changes refresh only after success', async () => {
    const s = useScreens()
    answers.list_screens = () => [{ id: 1, name: 'A' }]
    await s.refresh()
    expect(s.list.value.map((x) => x.id)).toEqual([1])
    answers.list_screens = () => {
      throw new Error('pool not ready')
    }
    await expect(s.refresh()).rejects.toThrow('pool not ready')
    expect(s.list.value.map((x) => x.id)).toEqual([1])
    expect(s.loading.value).toBe(false)

    calls = []
    answers.update_screen = () => {
      throw 'educator_not_found'
    }
    await expect(s.update(1, newScreenForm())).rejects.toBe('educator_not_found')
    expect(calls).toEqual(['update_screen'])
    answers.list_screens = () => [{ id: 1 }, { id: 2 }]
    answers.regenerate_access_code = () => ({ id: 1, access_code: 'NEWCODE2', relay_url: null })
    expect((await s.regenerateCode(1)).access_code).toBe('NEWCODE2')
    expect(calls.slice(1)).toEqual(['regenerate_access_code', 'list_screens'])
    expect(s.list.value).toHaveLength(2)
  })
})

describe('configuration change rules', () => {
  it('sets and deletes keys; showing the no-plan warning puts its section back only for plan control', () => {
    const base = { a: 1, sections: ['done', 'expected'] }
    expect(applyConfigChange('live_feed', base, 'a', undefined)).toEqual({ sections: ['done', 'expected'] })
    expect(applyConfigChange('plan_control', base, 'show_no_plan', true).sections).toEqual(['done', 'expected', 'no_plan'])
    expect(applyConfigChange('plan_control', base, 'show_no_plan', false).sections).toEqual(['done', 'expected'])
    expect(applyConfigChange('pending', base, 'show_no_plan', true).sections).toEqual(['done', 'expected'])
    expect(applyConfigChange('plan_control', { x: 1 }, 'show_no_plan', true)).toEqual({ x: 1, show_no_plan: true })
    expect(base).toEqual({ a: 1, sections: ['done', 'expected'] })
  })

  it('text overrides: blank removes, untrimmed is kept, no overrides removes texts', () => {
    const one = applyTextChange({}, 'heading', '  Giriş ')
    expect(one).toEqual({ texts: { heading: '  Giriş ' } })
    expect(applyTextChange(one, 'heading', '   ')).toEqual({})
  })

  it('terminology keeps only words that differ from the defaults', () => {
    const c = applyTerminology({}, { person: 'danisan' })
    expect(c.terminology).toEqual({ person: 'danisan' })
    expect(applyTerminology({ terminology: { person: 'danisan', lesson: 'seans' } }, { person: 'ogrenci' }).terminology).toEqual({ lesson: 'seans' })
    expect(applyTerminology(c, { person: 'ogrenci', lesson: 'ders' })).toEqual({})
  })

  it('an unparsable configuration reads as empty', () => {
    expect(parseConfig('not json')).toEqual({})
    expect(parseConfig('[1]')).toEqual({})
  })
})

describe('kind change of a new screen', () => {
  const to = (form: ScreenRow, kind: ScreenKind) => changeKind({ ...form, kind }, form.kind)
  it('untouched audience follows the kind family, a chosen one stays, the configuration starts over', () => {
    const start = newScreenForm()
    const service = to(start, 'service_tracking')
    expect([service.mode, service.name_display, service.role_filter]).toEqual(['server', 'plain', 'student'])
    const back = to(service, 'live_feed')
    expect([back.mode, back.name_display, back.role_filter]).toEqual(['local', 'masked', 'all'])

    const plain = to({ ...start, name_display: 'plain', config_json: JSON.stringify({ limit: 50 }) }, 'pending')
    expect(plain.name_display).toBe('plain')
    expect(JSON.parse(plain.config_json)).toEqual(kindDefaults('pending'))

    const daily = to({ ...start, role_filter: 'educator' }, 'daily_attendance')
    expect(daily.role_filter).toBe('all')
  })
})

describe('error texts and the screen link', () => {
  it.each([
    ['educator_camera_unlinked', "BKDS'ye kayıtlı olmayan eğitimci için fiziksel seans ekranı oluşturulamaz"],
    ['Error:   tenant_required ', 'Önce kurum bilgisi yapılandırılmalı'],
    [new Error('sound_tone_invalid'), 'Geçersiz ses tonu'],
    ['worker_register_failed: 502', 'worker_register_failed: 502'],
    ['internal_error', 'internal_error'],
  ])('%s', (err, text) => expect(screenErrorText(err)).toBe(text))

  it('local links name the LAN server, server links the worker, and nothing without a code or network', () => {
    const info = { local_ip: '192.168.1.20', port: 9123, worker_url: 'https://w.example', web_port: 8080 }
    expect(screenLink('local', 'ABCD2345', info)).toBe('http://192.168.1.20:9123/e/ABCD2345')
    expect(screenLink('server', 'ABCD2345', info)).toBe('https://w.example/e/ABCD2345')
    expect(screenLink('local', '', info)).toBe('')
    expect(screenLink('local', 'ABCD2345', null)).toBe('')
  })
})

describe('number and time fields', () => {
  it.each([
    ['45', EDUCATOR_EXIT_EXTRA, 10],
    ['45', PENDING_EXIT_EXTRA, 45],
    ['', FLASH_DURATION, 3],
    ['2.5', FLASH_DURATION, 2.5],
    ['-4', FLASH_DURATION, 0],
    ['12.5', serviceMinutes(60), 60],
    ['900', serviceMinutes(60), 720],
    ['', serviceMinutes(60), 0],
  ])('%j gives the stored value', (raw, rule, v) => expect(clampNumber(raw, rule)).toBe(v))

  it('a time that is not HH:MM falls back', () => {
    expect(timeOr('', '16:00')).toBe('16:00')
    expect(timeOr('7:30', '16:00')).toBe('16:00')
    expect(timeOr('07:30', '16:00')).toBe('07:30')
  })

  it('writes the clamped value back into the field it emits', async () => {
    const m = mount(ConfigNumber, { props: { label: 'x', unit: 'dk', value: 2, rule: EDUCATOR_EXIT_EXTRA }, events: ['change'] })
    const field = m.el.querySelector('input')!
    field.value = '45'
    field.dispatchEvent(new Event('change'))
    await flushPromises()
    expect(field.value).toBe('10')
    expect(m.emitted('change')).toEqual([[10]])
    m.unmount()
  })
})

describe('sound choices', () => {
  it('a speech choice writes three keys; a tone afterwards keeps the stored style', () => {
    expect(pairChanges('exit', 'tts_generic')).toEqual([
      ['sound_exit', 'tts'],
      ['tts_name_style_exit', 'generic'],
      ['tts_named_exit', false],
    ])
    let c: Record<string, unknown> = { sound_exit: 'off' }
    for (const [k, v] of [...pairChanges('exit', 'tts_generic'), ...pairChanges('exit', 'tone2')]) c = applyConfigChange('live_feed', c, k, v)
    expect(c).toMatchObject({ sound_exit: 'tone2', tts_name_style_exit: 'generic' })
    expect(pairChoice(c, 'exit')).toBe('tone2')
    expect(pairChoice({ sound_entry: 'tts', tts_name_style_entry: 'full', tts_named_entry: false }, 'entry')).toBe('tts_generic')
    expect(pairChoice({}, 'entry')).toBe('off')
  })

  it('alert screens read generic speech as the full name and write tone and style together', () => {
    expect(alertChoice({ sound_tone: 'tts', tts_name_style: 'generic' })).toBe('tts_full')
    expect(alertChoice({ sound_tone: 'tts', tts_name_style: 'first' })).toBe('tts_first')
    expect(alertChoice({})).toBe('tone1')
    expect(alertChanges('tts_first')).toEqual([
      ['sound_tone', 'tts'],
      ['tts_name_style', 'first'],
    ])
    expect(alertChanges('tone3')).toEqual([['sound_tone', 'tone3']])
  })
})

describe('plan-control appearance', () => {
  const apply = (c: Record<string, unknown>, changes: [string, unknown][]) =>
    changes.reduce((acc, [k, v]) => applyConfigChange('plan_control', acc, k, v), c)

  it('hiding and showing the no-plan section, and moving sections, follow the order rule', () => {
    const start = kindDefaults('plan_control')
    const hidden = apply(start, toggleSectionChanges(start, 'no_plan'))
    expect(hidden.show_no_plan).toBe(false)
    expect(hidden.sections).toEqual(['expected', 'in_progress', 'done'])
    expect(sectionRows(hidden).map((r) => [r.id, r.visible])).toEqual([
      ['expected', true],
      ['in_progress', true],
      ['done', true],
      ['no_plan', false],
    ])
    const shown = apply(hidden, toggleSectionChanges(hidden, 'no_plan'))
    expect(shown.show_no_plan).toBe(true)
    expect('sections' in shown).toBe(false)

    const moved = apply(start, [['sections', moveSection(start, 'done', -1)]])
    expect(moved.sections).toEqual(['expected', 'done', 'in_progress', 'no_plan'])
    expect('sections' in apply(moved, [['sections', moveSection(moved, 'done', 1)]])).toBe(false)
  })

  it('labels and variables convert both ways; unknown names stay as written', () => {
    expect(varsToLabels('{name} çıktı {zz}', PLACEHOLDER_LABELS)).toBe('«Kişi adı» çıktı {zz}')
    expect(labelsToVars('«Kişi adı» geldi «Başka»', PLACEHOLDER_LABELS)).toBe('{name} geldi «Başka»')
  })

  it('a colour counts only as # and six hex digits', () => {
    expect(colourOr('red', '#2563eb')).toBe('#2563eb')
    expect(colourOr('#ABCDEF', '#2563eb')).toBe('#ABCDEF')
    expect(colourOr('#abc', '#2563eb')).toBe('#2563eb')
  })

  it('the preview lists the visible sections in order with titles, counts and the row-detail rules', () => {
    const s = previewSections({ sections: ['done', 'expected'], show_times: false, layout: 'grid', texts: { sectionDone: 'Bitti' } })
    expect(s.map((x) => [x.id, x.title, x.grid])).toEqual([
      ['done', 'Bitti (3)', true],
      ['expected', 'Beklenen Girişler (2)', true],
    ])
    expect(s[0].items[1].details.map((d) => d.text)).toEqual(['Plan 09:00–09:40'])
    const full = previewSections({ show_no_plan: false, show_plan_window: false })
    expect(full.map((x) => x.id)).toEqual(['expected', 'in_progress', 'done'])
    expect(full[1].items[0].details.map((d) => d.text)).toEqual(['Giriş 09:58', 'Çıkış 10:28'])
  })
})

describe('mobile page labels', () => {
  it('scope labels and the pairing link to draw', () => {
    const eds = [{ uuid: 'u1', display_name: 'Ayşe Hoca' }]
    expect(scopeLabel(null, eds)).toBe('Tüm eğitmenler')
    expect(scopeLabel('u1', eds)).toBe('Ayşe Hoca')
    expect(scopeLabel('gone', eds)).toBe('Tümü (eğitmen kaldırılmış)')
    expect(pairingLink({ registered: true, provision_url: '' })).toBe('')
    expect(pairingLink({ registered: false, provision_url: 'quorel-mobile://provision#x' })).toBe('')
    expect(pairingLink({ registered: true, provision_url: 'quorel-mobile://provision#x' })).toBe('quorel-mobile://provision#x')
  })
})
