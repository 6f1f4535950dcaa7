import { createPinia, setActivePinia } from 'pinia'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { h, nextTick, ref } from 'vue'
import PersonMergeAutoPrompt from '../../components/PersonMergeAutoPrompt.vue'
import PersonMergeDialog from '../../components/PersonMergeDialog.vue'
import { resetLessonKindsForTest } from '../../composables/useLessonKinds'
import { resetServicesForTest } from '../../composables/useServices'
import { resetTenantConfigForTest } from '../../composables/useTenantConfig'
import { platform, type EventHandler } from '../../platform'
import { resetMergeCandidatesForTest } from '../../stores/mergeCandidates'
import { resetPeopleCacheForTest, usePeopleCache } from '../../stores/peopleCache'
import { flushPromises, mount } from '../../testing/mount'
import PersonDeleteModal from './PersonDeleteModal.vue'
import PersonDrawer from './PersonDrawer.vue'
import { answerCalls, type Answer, type Call } from '../../testing/platformCalls'

let answers: Record<string, Answer>
let calls: Call[]
const handlers = new Map<string, EventHandler<unknown>[]>()

beforeEach(() => {
  setActivePinia(createPinia())
  document.body.innerHTML = ''
  resetMergeCandidatesForTest()
  resetPeopleCacheForTest()
  resetServicesForTest()
  resetLessonKindsForTest()
  resetTenantConfigForTest()
  handlers.clear()
  calls = []
  answers = {
    list_services: () => [],
    list_lesson_kinds: () => [],
    get_tenant_config: () => ({ contact_phone_enabled: false }),
    list_individuals: () => [],
  }
  answerCalls(calls, () => answers)
  vi.spyOn(platform, 'subscribe').mockImplementation(async (event, handler) => {
    handlers.set(event, [...(handlers.get(event) ?? []), handler as EventHandler<unknown>])
    return () => handlers.set(event, (handlers.get(event) ?? []).filter((x) => x !== handler))
  })
})
afterEach(() => vi.restoreAllMocks())

const called = (command: string) => calls.filter((c) => c.command === command)
const person = (uuid: string, source: 'zuv' | 'local', type = 1) => ({ uuid, display_name: uuid.toUpperCase(), source, individual_type: type, deleted_at: null })
const candidate = (a: ReturnType<typeof person>, b: ReturnType<typeof person>) => ({
  person_a: a,
  person_b: b,
  evidence: 'plain_tc_exact',
  evidence_fingerprint: `${a.uuid}${b.uuid}`,
  merge_allowed: true,
})
const preview = (extra = {}) => ({
  target: { deleted_at: null },
  evidence_fingerprint: 'fp',
  merge_revision: 7,
  references: { activities: 2 },
  plan_conflicts: [],
  source_choices: {},
  target_choices: {},
  recommended_choices: { full_name_plain: 'Ali', identity_number_plain: '12345678901', show_in_planning: true, extra: 1 },
  ...extra,
})
const button = (text: string) => [...document.querySelectorAll('button')].find((b) => b.textContent?.trim() === text) as HTMLButtonElement | undefined

describe('the merge dialog', () => {
  it('two Zuv records are blocked without a preview; the merge stays disabled', async () => {
    answers.list_person_merge_candidates = () => [candidate(person('a', 'zuv'), person('b', 'zuv'))]
    answers.preview_person_merge = () => preview()
    mount(PersonMergeDialog, { props: { open: true, startUuid: 'b' } })
    await flushPromises()
    expect(document.body.textContent).toContain('İki kamera kaydı Quorel içinde birleştirilemez; kayıt Zuv tarafında düzeltilmelidir.')
    expect(called('preview_person_merge')).toHaveLength(0)
    expect(button('Onayla ve birleştir')?.disabled).toBe(true)
  })

  it('a local record goes into the Zuv one; the merge sends exactly the seven choices', async () => {
    answers.list_person_merge_candidates = () => [candidate(person('z', 'zuv'), person('l', 'local'))]
    answers.preview_person_merge = () => preview()
    answers.merge_people = () => ({ target_uuid: 'z', pending_merge_count: 0 })
    const m = mount(PersonMergeDialog, { props: { open: true, startUuid: 'l' }, events: ['merged'] })
    await flushPromises()
    expect(called('preview_person_merge')[0]?.args).toEqual({ sourceUuid: 'l', targetUuid: 'z' })
    expect(document.querySelector('[data-testid="merge-references"]')?.textContent).toContain('Giriş/çıkış')
    button('Onayla ve birleştir')!.click()
    await flushPromises()
    const input = called('merge_people')[0]?.args?.input as Record<string, unknown>
    expect(input).toMatchObject({ source_uuid: 'l', target_uuid: 'z', evidence_fingerprint: 'fp', merge_revision: 7 })
    expect(Object.keys(input.choices as object)).toHaveLength(7)
    expect(input.choices).not.toHaveProperty('extra')
    expect(m.emitted('merged')?.[0]?.[0]).toMatchObject({ target_uuid: 'z' })
  })

  it('two local records: only the newest preview shows; a plan conflict disables the merge', async () => {
    answers.list_person_merge_candidates = () => [candidate(person('a', 'local'), person('b', 'local'))]
    const pending: { args?: Record<string, unknown>; resolve: (v: unknown) => void }[] = []
    answers.preview_person_merge = (args) => new Promise((resolve) => pending.push({ args, resolve }))
    mount(PersonMergeDialog, { props: { open: true, startUuid: 'a' } })
    await flushPromises()
    expect(pending[0]?.args).toEqual({ sourceUuid: 'a', targetUuid: 'b' })
    const radios = [...document.querySelectorAll<HTMLInputElement>('input[name="merge-target"]')]
    radios[0]!.checked = true
    radios[0]!.dispatchEvent(new Event('change'))
    await flushPromises()
    expect(pending[1]?.args).toEqual({ sourceUuid: 'b', targetUuid: 'a' })
    const conflict = { source_plan_id: 4, target_plan_id: 9, source_start_at: '10:00', source_end_at: '10:40', target_start_at: '10:20', target_end_at: '11:00' }
    pending[1]!.resolve(preview({ plan_conflicts: [conflict] }))
    await flushPromises()
    pending[0]!.resolve(preview({ references: { aliases: 5 } }))
    await flushPromises()
    expect(document.body.textContent).toContain('#4 (10:00 – 10:40) ile #9 (10:20 – 11:00) çakışıyor.')
    expect(document.body.textContent).not.toContain('Eski kimlik')
    expect(button('Onayla ve birleştir')?.disabled).toBe(true)
  })
})

describe('the automatic merge prompt', () => {
  it('one surfaced pair opens on it, several open the list, inactive takes nothing', async () => {
    const active = ref(false)
    const one = [candidate(person('l', 'local'), person('z', 'zuv'))]
    const three = [one[0]!, candidate(person('x', 'local'), person('y', 'zuv')), candidate(person('p', 'local'), person('q', 'zuv'))]
    let surfaced: unknown[] = one
    answers.take_unsurfaced_person_merge_candidates = () => surfaced
    answers.list_person_merge_candidates = () => three
    answers.preview_person_merge = () => preview()
    const m = mount({ render: () => h(PersonMergeAutoPrompt, { active: active.value }) })
    await flushPromises()
    expect(called('take_unsurfaced_person_merge_candidates')).toHaveLength(0)
    // The candidate list follows the event itself; the prompt adds its own listener while active.
    const listeners = () => (handlers.get('person_merge_candidates_changed') ?? []).length
    const base = listeners()
    active.value = true
    await flushPromises()
    expect(called('preview_person_merge')[0]?.args).toEqual({ sourceUuid: 'l', targetUuid: 'z' })
    expect(listeners()).toBe(base + 1)
    active.value = false
    await flushPromises()
    expect(document.querySelector('[role="dialog"]')).toBeNull()
    expect(listeners()).toBe(base)

    surfaced = three
    active.value = true
    await flushPromises()
    expect(document.querySelectorAll('[data-testid="merge-candidate"]')).toHaveLength(3)
    expect(called('preview_person_merge')).toHaveLength(1)
    m.unmount()
  })

  it('events during a running check fold into one more round', async () => {
    let release!: (v: unknown) => void
    answers.take_unsurfaced_person_merge_candidates = () => new Promise((r) => (release = r))
    answers.list_person_merge_candidates = () => []
    mount(PersonMergeAutoPrompt, { props: { active: true } })
    await flushPromises()
    const fire = () => handlers.get('person_merge_candidates_changed')?.forEach((f) => f({ payload: null }))
    fire()
    fire()
    fire()
    expect(called('take_unsurfaced_person_merge_candidates')).toHaveLength(1)
    release([])
    await flushPromises()
    expect(called('take_unsurfaced_person_merge_candidates')).toHaveLength(2)
    release([])
    await flushPromises()
    expect(called('take_unsurfaced_person_merge_candidates')).toHaveLength(2)
  })
})

describe('the person drawer', () => {
  const type = async (id: string, value: string) => {
    const el = document.getElementById(id) as HTMLInputElement | HTMLSelectElement
    el.value = value
    el.dispatchEvent(new Event(el.tagName === 'SELECT' ? 'change' : 'input'))
    await nextTick()
  }
  const submit = async () => {
    ;(document.getElementById('person-drawer-form') as HTMLFormElement).requestSubmit()
    await flushPromises()
  }

  it('a create whose service call failed is updated, not created again, and the role stays locked', async () => {
    answers.list_services = () => [{ id: 3, name: 'Servis A', color: 'sky', note: null, active: true }]
    answers.create_local_person = () => ({ uuid: 'new-1' })
    answers.update_local_person = () => null
    let serviceFails = true
    answers.set_individual_service = () => (serviceFails ? Promise.reject({ kind: 'service_not_found' }) : null)
    const drawer = ref<InstanceType<typeof PersonDrawer> | null>(null)
    mount({ render: () => h(PersonDrawer, { ref: drawer }) })
    await flushPromises()
    drawer.value!.openCreate(1)
    await flushPromises()
    await type('person-plain-name', '  Elif   Kaya ')
    await type('person-plain-tc', '123.456.789-01')
    await type('person-service', '3')
    await submit()
    expect(called('create_local_person')[0]?.args?.input).toMatchObject({ full_name_plain: 'Elif Kaya', identity_number_plain: '12345678901' })
    expect(document.body.textContent).toContain('Servis bulunamadı.')
    expect((document.getElementById('person-role') as HTMLSelectElement).disabled).toBe(true)

    serviceFails = false
    await submit()
    expect(called('create_local_person')).toHaveLength(1)
    expect(called('update_local_person')[0]?.args?.input).toMatchObject({ uuid: 'new-1', full_name_plain: 'Elif Kaya' })
    expect(called('set_individual_service').at(-1)?.args).toMatchObject({ uuid: 'new-1', serviceId: 3 })
    expect(document.getElementById('person-drawer-form')).toBeNull()
  })

  it('an invalid TC calls nothing; an answer for an older opening changes nothing', async () => {
    answers.list_individuals = () => [
      { uuid: 'z1', source: 'zuv', individual_type: 2, full_name: 'A*** B***', visible_weekdays: 127, show_in_planning: true },
      { uuid: 'z2', source: 'zuv', individual_type: 2, full_name: 'C*** D***', visible_weekdays: 127, show_in_planning: true },
    ]
    await usePeopleCache().reload()
    const drawer = ref<InstanceType<typeof PersonDrawer> | null>(null)
    mount({ render: () => h(PersonDrawer, { ref: drawer }) })
    drawer.value!.openCreate(1)
    await flushPromises()
    await type('person-plain-name', 'Ali')
    await type('person-plain-tc', '1234567890')
    await submit()
    expect(document.body.textContent).toContain('TC kimlik numarası boş bırakılmalı veya 11 rakam olmalıdır.')
    expect(calls.filter((c) => !c.command.startsWith('list_') && c.command !== 'get_tenant_config')).toHaveLength(0)

    let fail!: (e: unknown) => void
    answers.set_person_masked_overrides = () => new Promise((_, reject) => (fail = reject))
    drawer.value!.openEdit('z1')
    await flushPromises()
    await type('person-masked-name', 'Ali Bey')
    await submit()
    expect(called('set_person_masked_overrides')[0]?.args).toEqual({ uuid: 'z1', nameOverride: 'Ali Bey', tcOverride: null })
    drawer.value!.openEdit('z2')
    await flushPromises()
    fail({ kind: 'person_not_found' })
    await flushPromises()
    expect(document.body.textContent).not.toContain('Kişi kaydı bulunamadı.')
    expect((document.getElementById('person-masked-name') as HTMLInputElement).value).toBe('C*** D***')
  })
})

describe('the delete modal', () => {
  const base = { deleted_at: null, references: {}, hard_delete_eligible: false, lineage_exists: false, may_reappear_after_sync: false }
  it.each([
    ['lineage', { lineage_exists: true, references: { merge_history: 1 } }, 'Birleştirme geçmişi kimlik bütünlüğü için korunmalıdır; bu kişi kalıcı olarak silinemez.', true],
    ['references', { references: { activities: 3 } }, 'İlişkili kayıtları bulunan bir kişi kalıcı olarak silinemez. Geri alınabilir silmeyi kullanabilirsiniz.', true],
    ['eligible', { hard_delete_eligible: true }, 'Bu kişiyle ilişkili bir domain kaydı bulunamadı.', false],
  ])('%s', (_name, extra, text, disabled) => {
    mount(PersonDeleteModal, { props: { preview: { ...base, ...extra }, busy: false, error: null } })
    expect(document.body.textContent).toContain(text)
    expect(button('Kalıcı sil')?.disabled).toBe(disabled)
    document.body.innerHTML = ''
  })
})

describe('merging with a duplicate from the drawer', () => {
  it('validates, prepares the merge with the update input and opens the dialog for this person', async () => {
    answers.list_individuals = () => [
      { uuid: 'l1', source: 'local', individual_type: 1, full_name_plain: 'Ali', identity_number_plain: null, visible_weekdays: 127, show_in_planning: true },
    ]
    answers.get_individual_contact = () => null
    answers.update_local_person = () => Promise.reject({ kind: 'identity_duplicate', candidates: [{ uuid: 'z9', deleted_at: null, merged_into_uuid: null }] })
    answers.prepare_local_person_merge = () => null
    answers.list_person_merge_candidates = () => []
    await usePeopleCache().reload()
    const drawer = ref<InstanceType<typeof PersonDrawer> | null>(null)
    const opened: unknown[] = []
    mount({ render: () => h(PersonDrawer, { ref: drawer, onOpenMerge: (u: unknown) => opened.push(u) }) })
    drawer.value!.openEdit('l1')
    await flushPromises()
    const tc = document.getElementById('person-plain-tc') as HTMLInputElement
    tc.value = '999 888 777 66'
    tc.dispatchEvent(new Event('input'))
    ;(document.getElementById('person-drawer-form') as HTMLFormElement).requestSubmit()
    await flushPromises()
    expect(document.body.textContent).toContain('Bu TC kimlik numarasıyla kayıtlı bir kişi zaten var.')
    expect(button('Mevcut kişiyi aç · z9')).toBeDefined()
    button('Bu kişiyle birleştir')!.click()
    await flushPromises()
    expect(called('prepare_local_person_merge')[0]?.args).toEqual({
      input: { uuid: 'l1', full_name_plain: 'Ali', identity_number_plain: '99988877766', show_in_planning: true, visible_weekdays: 127, phone: null },
      targetUuid: 'z9',
    })
    expect(opened).toEqual(['l1'])
  })
})
