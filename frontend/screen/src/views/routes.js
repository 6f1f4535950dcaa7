// Where each status view sends the page for a phase that belongs to another view.

const TABLE = {
  connect: { online: 'screen', connecting: null, offline: 'offline', error: 'error', login: null },
  offline: { online: 'screen', connecting: 'connect', offline: null, error: 'error', login: 'form' },
  error: { online: null, connecting: null, offline: null, error: null, login: null },
  screen: { online: null, connecting: 'connect', offline: 'offline', error: 'error', login: 'form' },
}

/** The route a view moves to instead of drawing, or null when it draws. */
export function redirectFor(view, phase, payload, code) {
  let target = TABLE[view]?.[phase] ?? null
  if (view === 'screen' && phase === 'connecting' && payload !== null) target = null
  if (!target) return null
  if (target === 'form') return code ? `/e/${code}` : '/'
  return `/e/${code}/${target}`
}

export const ERROR_TEXTS = {
  unknown_code: 'Erişim kodu bulunamadı',
  producer_offline: 'Ekran yayıncısı çevrimdışı',
  bad_password: 'Şifre hatalı',
  bad_token: 'Kimlik doğrulanamadı',
  rate_limit: 'Çok fazla deneme. Biraz bekleyin.',
  full: 'Ekran dolu, başka cihaz bağlı',
  disabled: 'Bu ekran pasif',
  key_derivation_failed: 'Şifre türetme başarısız',
}

export function errorText(code) {
  return Object.prototype.hasOwnProperty.call(ERROR_TEXTS, code) ? ERROR_TEXTS[code] : 'Bağlantı hatası'
}
