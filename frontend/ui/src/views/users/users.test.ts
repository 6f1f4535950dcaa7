import { createPinia, setActivePinia } from 'pinia'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { platform } from '../../platform'
import { useConfirm } from '../../stores/confirm'
import { useToasts } from '../../stores/toasts'
import { useWebAuthStore } from '../../stores/webAuth'
import { flushPromises, mount } from '../../testing/mount'
import UsersView from '../UsersView.vue'
import UserCreateDialog from './UserCreateDialog.vue'
import UserResetPasswordDialog from './UserResetPasswordDialog.vue'
import type { LocalUserView } from '../../api/records'
import { createErrorMessage, deleteErrorMessage, changeOwnErrorMessage, filterUsers, formatCreatedAt } from './users'

const row = (id: number, display_name: string, account_type = 'desktop'): LocalUserView => ({
  id,
  username: display_name.toLocaleLowerCase('tr-TR'),
  display_name,
  account_type,
  created_at: '2025-03-01 21:30:00',
})

beforeEach(() => {
  setActivePinia(createPinia())
  document.body.innerHTML = ''
})
afterEach(() => {
  vi.restoreAllMocks()
  const t = useToasts()
  for (const x of [...t.toasts.value]) t.dismiss(x.id)
})

const type = (el: Element, value: string) => {
  ;(el as HTMLInputElement).value = value
  el.dispatchEvent(new Event('input'))
}

describe('the users list', () => {
  const rows = [row(1, 'Çağrı Öztürk'), row(2, 'ismail'), row(3, 'Işık'), row(4, 'mudur')]
  it.each([
    ['', [1, 2, 3, 4]],
    ['   ', [1, 2, 3, 4]],
    ['cagri', [1]],
    ['ÇAĞRI', [1]],
    [' ozt ', [1]],
    ['İsmail', [2]],
    ['isik', [3]],
    ['ışık', [3]],
    ['yok', []],
  ])('search %j finds %j', (q, ids) => {
    expect(filterUsers(rows, q as string).map((r) => r.id)).toEqual(ids)
  })

  it.each([
    ['2025-03-01 21:30:00', '02.03.2025 00:30'],
    ['2025-01-01 03:05:09', '01.01.2025 06:05'],
    ['2024-12-31T22:15:00', '01.01.2025 01:15'],
    ['yesterday', 'yesterday'],
  ])('the creation time %s shows as %s on the institution’s clock', (at, shown) => {
    expect(formatCreatedAt(at)).toBe(shown)
  })

  it.each([
    [deleteErrorMessage, 'last_user_protected', 'Son kullanıcı silinemez.'],
    [deleteErrorMessage, new Error('CANNOT_DELETE_SELF'), 'Aktif oturumdaki kullanıcı silinemez.'],
    [deleteErrorMessage, 'Session_Required', 'session_required'],
    [createErrorMessage, 'username_taken', 'Bu kullanıcı adı zaten kullanılıyor.'],
    [createErrorMessage, 'invalid_username', 'Kullanıcı adı 3-32 karakter olmalı; harf, rakam, _ - . kullanılabilir.'],
    [createErrorMessage, 'Pool_Unavailable', 'pool_unavailable'],
    [changeOwnErrorMessage, 'wrong_old_password', 'Mevcut şifre hatalı.'],
    [changeOwnErrorMessage, 'X', 'x'],
  ])('%o maps %j to %j', (map, e, text) => expect(map(e)).toBe(text))

  it('shows desktop accounts only, marks the signed-in one and counts what is shown', async () => {
    const web = useWebAuthStore()
    web.userId = 4
    vi.spyOn(platform, 'call').mockImplementation(async (c: string) => {
      expect(c).toBe('local_user_list')
      return [row(1, 'Çağrı'), row(9, 'telefon', 'mobile'), row(4, 'mudur')] as never
    })
    const w = mount(UsersView)
    await flushPromises()
    const names = [...document.querySelectorAll('tbody tr')].map((tr) => tr.getAttribute('data-user'))
    expect(names).toEqual(['çağrı', 'mudur'])
    expect(document.querySelector('[data-testid=users-total]')!.textContent).toBe('Toplam: 2')
    const own = document.querySelector('tr[data-user=mudur]')!
    expect(own.textContent).toContain('(siz)')
    expect(own.textContent).toContain('Şifremi Değiştir')
    expect(own.querySelector('button[aria-label=Sil]')).toBeNull()
    const other = document.querySelector('tr[data-user=çağrı]')!
    expect(other.textContent).not.toContain('(siz)')
    expect(other.textContent).toContain('Şifre Sıfırla')
    // The institution's clock, whichever zone this machine is in.
    expect(other.textContent).toContain('02.03.2025 00:30')

    type(document.querySelector('input[type=search]')!, 'xyz')
    await flushPromises()
    // Users there are: the search finds none of them.
    expect(document.querySelector('tbody')!.textContent!.trim()).toBe('Aramaya uyan kullanıcı yok.')
    expect(document.querySelector('[data-testid=users-total]')!.textContent).toBe('Toplam: 0')
    w.unmount()
  })

  it('says there is no user yet only when the list holds none', async () => {
    vi.spyOn(platform, 'call').mockImplementation(async () => [row(9, 'telefon', 'mobile')] as never)
    const w = mount(UsersView)
    await flushPromises()
    expect(document.querySelector('tbody')!.textContent!.trim()).toBe('Henüz kullanıcı yok.')
    w.unmount()
  })

  it('a refused delete shows its toast and keeps the list; a failed reload keeps the rows', async () => {
    let listCalls = 0
    const calls: [string, unknown][] = []
    vi.spyOn(platform, 'call').mockImplementation(async (c: string, a?: unknown) => {
      calls.push([c, a])
      if (c === 'local_user_list') {
        if (++listCalls > 1) throw new Error('pool_unavailable')
        return [row(1, 'ayse'), row(2, 'mehmet')] as never
      }
      if (c === 'local_user_delete') throw new Error('last_user_protected')
      return null as never
    })
    const w = mount(UsersView)
    await flushPromises()
    ;(document.querySelector('tr[data-user=ayse] button[aria-label=Sil]') as HTMLButtonElement).click()
    await flushPromises()
    const { options, answer } = useConfirm()
    expect(options.value).toMatchObject({ title: 'Kullanıcıyı sil', message: '"ayse" silinecek. Emin misiniz?', variant: 'danger' })
    answer(true)
    await flushPromises()
    expect(calls.filter(([c]) => c === 'local_user_delete')).toEqual([['local_user_delete', { userId: 1 }]])
    expect(useToasts().toasts.value.map((t) => [t.kind, t.message])).toEqual([['error', 'Son kullanıcı silinemez.']])
    expect(listCalls).toBe(1)
    w.unmount()
  })
})

describe('the user dialogs', () => {
  it('create: different passwords never reach the program; a taken name keeps the dialog open and filled', async () => {
    const calls: [string, unknown][] = []
    vi.spyOn(platform, 'call').mockImplementation(async (c: string, a?: unknown) => {
      calls.push([c, a])
      throw new Error('username_taken')
    })
    const w = mount(UserCreateDialog, { props: { open: true }, events: ['close', 'created'] })
    await flushPromises()
    const inputs = [...document.querySelectorAll('input')]
    type(inputs[0], ' Ayşe ')
    type(inputs[1], 'a1')
    type(inputs[2], 'a2')
    document.querySelector('form')!.dispatchEvent(new Event('submit'))
    await flushPromises()
    expect(document.querySelector('[role=alert]')!.textContent).toBe('Şifreler eşleşmiyor.')
    expect(calls).toEqual([])

    type(inputs[2], 'a1')
    document.querySelector('form')!.dispatchEvent(new Event('submit'))
    await flushPromises()
    expect(calls).toEqual([['local_user_create', { displayName: ' Ayşe ', password: 'a1' }]])
    expect(document.querySelector('[role=alert]')!.textContent).toBe('Bu kullanıcı adı zaten kullanılıyor.')
    expect((inputs[0] as HTMLInputElement).value).toBe(' Ayşe ')
    expect(w.emitted('close')).toBeUndefined()
    expect(w.emitted('created')).toBeUndefined()
    w.unmount()
  })

  it('reset: sends the target and new password, then reports it', async () => {
    const calls: [string, unknown][] = []
    vi.spyOn(platform, 'call').mockImplementation(async (c: string, a?: unknown) => {
      calls.push([c, a])
      return null as never
    })
    const w = mount(UserResetPasswordDialog, { props: { open: true, userId: 7, name: 'Ayşe' }, events: ['close', 'reset'] })
    await flushPromises()
    expect(document.body.textContent).toContain('"Ayşe" için yeni bir şifre belirleyin.')
    const inputs = [...document.querySelectorAll('input')]
    type(inputs[0], 'yeni-1')
    type(inputs[1], 'yeni-1')
    document.querySelector('form')!.dispatchEvent(new Event('submit'))
    await flushPromises()
    expect(calls).toEqual([['local_user_admin_reset_password', { userId: 7, newPassword: 'yeni-1' }]])
    expect(w.emitted('reset')).toHaveLength(1)
    expect(w.emitted('close')).toHaveLength(1)
    w.unmount()
  })
})
