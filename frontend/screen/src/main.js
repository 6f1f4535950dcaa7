import m from 'mithril'
import './style.css'
import { boot, codeFromPath } from './boot.js'
import { ScreenConnection } from './connection.js'
import { PresenceFollower } from './presence.js'
import { app, setRedraw } from './state.js'
import { onAudioStateChange } from './kit/audio.js'
import { makeViews } from './views/views.js'

/* global __SCREEN_BUILD__ */
const BUILD = typeof __SCREEN_BUILD__ === 'string' ? __SCREEN_BUILD__ : 'dev'
const MODE = 'local'

function unsupported() {
  document.body.innerHTML = ''
  const box = document.createElement('div')
  box.className = 'unsupported'
  box.textContent =
    'Bu cihaz/tarayıcı desteklenmiyor. Lütfen güncel bir Chrome, Edge, Safari veya akıllı TV tarayıcısı kullanın.'
  document.body.appendChild(box)
}

function pointManifest(code) {
  const path = `/manifest/${code}`
  let link = document.querySelector('link[rel="manifest"]')
  if (!link) {
    link = document.createElement('link')
    link.rel = 'manifest'
    link.href = path
    document.head.appendChild(link)
  } else if (!link.getAttribute('href') || !link.getAttribute('href').endsWith(path)) {
    link.href = path
  }
}

function start() {
  if (typeof WebSocket !== 'function' && typeof WebSocket !== 'object') {
    unsupported()
    return
  }
  console.log(
    `%c[quorel-pwa] build=${BUILD} mode=${MODE} origin=${location.origin}`,
    'color:#22d3ee;font-weight:bold',
  )
  const code = codeFromPath(location.pathname)
  if (code) {
    pointManifest(code)
    app.activeCode = code
    app.inputCode = code
  }
  const connection = new ScreenConnection({ win: window })
  const presence = new PresenceFollower({ reconnectNow: () => connection.tryReconnectNow() })
  const views = makeViews({ connection, presence })
  m.route.prefix = ''
  m.route(document.getElementById('app'), '/', {
    '/': views.Form,
    '/e/:code': views.Form,
    '/e/:code/connect': views.Connecting,
    '/e/:code/offline': views.Offline,
    '/e/:code/error': views.ErrorView,
    '/e/:code/screen': views.Screen,
  })
  setRedraw(() => m.redraw())
  onAudioStateChange(() => m.redraw())
  void boot({ location, connection, navigate: (path) => m.route.get() !== path && m.route.set(path) })
  presence.arm()
  try {
    const lock = navigator.wakeLock?.request('screen')
    if (lock && lock.catch) lock.catch(() => {})
  } catch {
    // refused: the display may sleep
  }
}

start()
