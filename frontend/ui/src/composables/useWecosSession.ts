// The WEÇOS side of the provider dialog: the eÇop transport, the stored session and the browser
// sign-in, which only the desktop shell can open. One instance per open dialog; `dispose` ends
// its event subscriptions.
import { ref } from 'vue'
import { failureText } from '../plan/integration'
import { api } from '../api'
import { platform, type Unsubscribe } from '../platform'

export type EcopTransport = 'mysql' | 'web'

export function useWecosSession() {
  const transport = ref<EcopTransport>('mysql')
  const obtainedAt = ref<string | null>(null)
  const busy = ref(false)
  const error = ref<string | null>(null)
  const canLogin = platform.kind === 'desktop'

  let subscribed = false
  let disposed = false
  const stops: Unsubscribe[] = []

  async function refresh(): Promise<void> {
    const tr = await api.call('get_ecop_transport')
    transport.value = tr === 'web' ? 'web' : 'mysql'
    const at = await api.call('wecos_session_status')
    obtainedAt.value = typeof at === 'string' && at !== '' ? at : null
  }
  const refreshQuietly = () => refresh().catch((e) => console.error('integration load failed:', e))

  async function setTransport(next: EcopTransport): Promise<void> {
    await api.call('set_ecop_transport', { transport: next })
    transport.value = next
  }

  function follow(event: string, handler: (payload: unknown) => void) {
    platform
      .subscribe(event, (m) => handler(m.payload))
      .then((stop) => (disposed ? stop() : stops.push(stop)))
      .catch((e) => console.error(`${event} subscribe failed:`, e))
  }
  function subscribeOnce() {
    if (subscribed) return
    subscribed = true
    follow('wecos_login_done', () => {
      busy.value = false
      void refreshQuietly()
    })
    follow('wecos_login_error', (p) => {
      busy.value = false
      const m = (p as { message?: unknown } | null)?.message
      error.value = typeof m === 'string' ? m : ''
    })
    follow('external_session_changed', (p) => {
      if ((p as { system?: unknown } | null)?.system === 'wecos') void refreshQuietly()
    })
  }

  async function startLogin(): Promise<void> {
    if (busy.value || !canLogin) return
    error.value = null
    busy.value = true
    subscribeOnce()
    try {
      await api.call('wecos_start_login')
    } catch (e) {
      busy.value = false
      error.value = failureText(e)
    }
  }

  function dispose() {
    disposed = true
    for (const s of stops.splice(0)) s()
  }

  return { transport, obtainedAt, busy, error, canLogin, refresh, setTransport, startLogin, dispose }
}
