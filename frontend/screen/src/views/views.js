// The route views: sign-in form, connecting, offline, error and the screen itself.
import m from 'mithril'
import { CODE_PATTERN } from '../boot.js'
import { forgetCredential, rememberedNow } from '../credential.js'
import { unlockAudio } from '../kit/audio.js'
import { DailyAttendanceRenderer } from '../kinds/dailyAttendance.js'
import { EducatorSessionRenderer } from '../kinds/educatorSession.js'
import { LiveFeedRenderer } from '../kinds/liveFeed.js'
import { PendingRenderer } from '../kinds/pending.js'
import { PlanControlRenderer } from '../kinds/planControl.js'
import { ServiceTrackingRenderer } from '../kinds/serviceTracking.js'
import { app } from '../state.js'
import { storage } from '../storage.js'
import { errorText, redirectFor } from './routes.js'

/** Wires the views to the page's connection and presence follower. */
export function makeViews({ connection, presence }) {
  const go = (path) => {
    if (m.route.get() !== path) m.route.set(path)
  }
  const guarded = (view, draw) => () => {
    const target = redirectFor(view, app.phase, app.payload, app.activeCode)
    if (target) {
      Promise.resolve().then(() => go(target))
      return null
    }
    return draw()
  }
  let remember = storage.get('remember_session') !== '0'

  const submit = (e) => {
    e.preventDefault()
    unlockAudio()
    const code = app.inputCode.trim().toUpperCase()
    const password = app.inputPassword
    if (!code || (!password && !rememberedNow(code))) return
    if (!CODE_PATTERN.test(code)) return
    storage.set('remember_session', remember ? '1' : '0')
    const stored = password ? null : rememberedNow(code)
    if (!remember || (stored && stored.legacy)) void forgetCredential(code)
    if (code !== app.activeCode) {
      app.activeCode = code
      go(`/e/${code}`)
    }
    try {
      const credential = password ? { password, remember } : stored.legacy ? { password: stored.password, legacy: remember } : stored
      connection.connect(code, credential, undefined)
      const presenceUrl = storage.get('presence_url')
      if (presenceUrl) presence.subscribe(presenceUrl, code)
      go(`/e/${code}/connect`)
    } catch {
      app.errorCode = 'unknown_code'
      app.phase = 'error'
      go(`/e/${code}/error`)
    }
  }

  const Form = {
    view() {
      const fixed = app.activeCode !== '' && app.activeCode === app.inputCode
      const code = app.inputCode.trim().toUpperCase()
      const ready = code !== '' && (app.inputPassword !== '' || rememberedNow(code) !== null)
      return m('main.center', [
        m('form.card.form', { onsubmit: submit, autocomplete: 'off' }, [
          m('h1.title', 'Quorel'),
          m('p.muted', 'Erişim bilgilerinizi girin'),
          m('label.field', [
            m('span', 'Erişim kodu'),
            m('input.mono', {
              name: 'code',
              placeholder: '8 karakter',
              maxlength: 8,
              autocapitalize: 'characters',
              autocomplete: 'off',
              spellcheck: false,
              disabled: fixed,
              readonly: fixed,
              value: app.inputCode,
              oninput: (e) => (app.inputCode = e.target.value),
            }),
          ]),
          m('label.field', [
            m('span', 'Şifre'),
            m('input[type=password]', {
              name: 'password',
              autocomplete: 'off',
              value: app.inputPassword,
              oninput: (e) => (app.inputPassword = e.target.value),
            }),
          ]),
          m('label.check', [
            m('input[type=checkbox]', { checked: remember, onchange: (e) => (remember = e.target.checked) }),
            m('span', 'Oturum açık kalsın'),
          ]),
          m('button.primary[type=submit]', { disabled: !ready }, 'Bağlan'),
        ]),
      ])
    },
  }

  const Connecting = {
    view: guarded('connect', () => m('main.center', [m('.spinner', { 'aria-hidden': 'true' }), m('p.status', 'Bağlanıyor…')])),
  }

  let ticker = null
  const Offline = {
    oncreate() {
      ticker = setInterval(() => m.redraw(), 1000)
    },
    onremove() {
      clearInterval(ticker)
      ticker = null
    },
    view: guarded('offline', () => {
      const attempt = app.reconnect.attempt
      const left = app.reconnect.nextRetryAt > 0 ? Math.max(0, Math.ceil((app.reconnect.nextRetryAt - Date.now()) / 1000)) : 0
      return m('main.center', [
        m('.card.status-card', [
          m('.icon', { 'aria-hidden': 'true' }, '📡'),
          m('h1.title', 'Çevrimdışı'),
          m('p.muted', 'Yayıncı bağlantısı yok.'),
          attempt > 0 ? m('p', `${attempt}. deneme`) : null,
          attempt > 0 ? m('p.muted', left > 0 ? `${left} sn sonra tekrar denenecek` : 'Bağlanmaya çalışılıyor…') : null,
          m('button.primary[type=button]', { onclick: () => connection.tryReconnectNow() }, 'Şimdi dene'),
        ]),
      ])
    }),
  }

  const ErrorView = {
    view: () =>
      m('main.center', [
        m('.card.status-card', [
          m('.icon', { 'aria-hidden': 'true' }, '⚠️'),
          m('h1.title', errorText(app.errorCode)),
          app.errorCode ? m('p.mono.small', app.errorCode) : null,
          m(
            'button.primary[type=button]',
            {
              onclick: () => {
                connection.disconnect()
                app.phase = 'login'
                app.errorCode = ''
                go(app.activeCode ? `/e/${app.activeCode}` : '/')
              },
            },
            'Tekrar dene',
          ),
        ]),
      ]),
  }

  const renderers = {
    live_feed: new LiveFeedRenderer(),
    pending: new PendingRenderer(),
    service_tracking: new ServiceTrackingRenderer(),
    daily_attendance: new DailyAttendanceRenderer(),
    educator_session_tracking: new EducatorSessionRenderer(),
    plan_control: new PlanControlRenderer(),
  }
  const Screen = {
    view: guarded('screen', () => {
      const kind = app.screenKind
      const payload = app.payload
      // The redraw timers of the kinds not shown stop.
      if (kind !== 'daily_attendance') renderers.daily_attendance.stopTicking()
      if (kind !== 'educator_session_tracking') renderers.educator_session_tracking.tick(false)
      if (kind !== 'plan_control') renderers.plan_control.tick(false)
      if (kind === 'live_feed') {
        renderers.live_feed.apply(payload, app.activeCode)
        return m('main.screen', renderers.live_feed.view(payload))
      }
      if (kind === 'pending') {
        renderers.pending.apply(payload, app.activeCode, app.connectionEpoch)
        return m('main.screen', renderers.pending.view(payload))
      }
      if (kind === 'plan_control') {
        renderers.plan_control.apply(payload, app.activeCode, app.connectionEpoch)
        return m('main.screen', renderers.plan_control.view(payload))
      }
      if (kind === 'educator_session_tracking') {
        renderers.educator_session_tracking.apply(payload)
        return m('main', renderers.educator_session_tracking.view(payload))
      }
      if (kind === 'daily_attendance') {
        renderers.daily_attendance.apply(payload, app.activeCode)
        return m('main.screen', renderers.daily_attendance.view(payload))
      }
      if (kind === 'service_tracking') return m('main.screen', renderers.service_tracking.view(payload, app.activeCode))
      return m('main.center', m('p.status', 'Bağlantı kuruluyor…'))
    }),
  }

  return { Form, Connecting, Offline, ErrorView, Screen }
}
