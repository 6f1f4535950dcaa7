// The replaceable texts of the plan-control display screen: each key's default, placeholders,
// length limit and the editor's label and samples; the wording presets; how a screen's settings
// become the texts it shows and speaks; and the readers of its layout settings. Pure functions,
// no state: the desktop and LAN interfaces and the screen app import this module unchanged.

/** The example name of the editor's previews. */
export const SAMPLE_NAME = 'ELİF YILDIRIM'

const text = (key, group, kind, label, def, vars, maxLen, extra = {}) => ({ key, group, kind, label, def, vars, maxLen, sample: {}, ...extra })

export const TEXT_SPECS = Object.freeze([
  text('heading', 'sections', 'display', 'Ekran başlığı', 'Planlama Kontrol', [], 60, { simple: true }),
  text('sectionExpected', 'sections', 'display', 'Beklenen girişler bölümü', 'Beklenen Girişler', [], 40, { simple: true }),
  text('sectionInProgress', 'sections', 'display', 'Devam edenler bölümü', 'Devam Edenler', [], 40, { simple: true }),
  text('sectionDone', 'sections', 'display', 'Tamamlananlar bölümü', 'Tamamlananlar', [], 40, { simple: true }),
  text('sectionNoPlan', 'sections', 'display', 'Plansız hareketler bölümü', 'Planlamada Bulunmayanlar', [], 40, { simple: true }),
  text('sectionTitleFmt', 'sections', 'display', 'Bölüm başlığı biçimi', '{label} ({n})', ['label', 'n'], 40, {
    hint: 'Bölüm adı ve kişi sayısı nasıl yazılsın?',
    sample: { label: 'Devam Edenler', n: 3 },
  }),
  text('empty', 'sections', 'display', 'Boş ekran yazısı', 'Bugün planlı kişi yok', [], 60),
  text('upcoming', 'status', 'display', 'Girişi bekleniyor', 'Bekleniyor', [], 30),
  text('minutesUntil', 'status', 'display', 'Başlamasına kalan süre', '{n} dk sonra', ['n'], 30, { sample: { n: 12 } }),
  text('minutesLate', 'status', 'display', 'Gecikme süresi', '{n} dk gecikti', ['n'], 30, { sample: { n: 7 } }),
  text('untilEnd', 'status', 'display', 'Bitişe kalan süre sayacı', 'Bitişe {m} dk {s} sn', ['m', 's'], 30, { simple: true, sample: { m: 12, s: '30' } }),
  text('awaitingExit', 'status', 'display', 'Çıkışı bekleniyor', 'Çıkış bekleniyor', [], 30),
  text('earlyExitWarn', 'status', 'display', 'Erken çıkış uyarı rozeti', 'Erken çıkış', [], 30, { simple: true }),
  text('onTime', 'status', 'display', 'Zamanında tamamlandı', 'Zamanında', [], 30),
  text('doneEarly', 'status', 'display', 'Erken çıkış kesinleşti', 'Erken çıktı · {n} dk erken', ['n'], 40, { sample: { n: 12 } }),
  text('noShow', 'status', 'display', 'Hiç gelmedi', 'Katılmadı', [], 30),
  text('noPlanWarn', 'status', 'display', 'Plansız hareket rozeti', 'Planlamada bulunamadı', [], 40),
  text('noExitYet', 'status', 'display', 'Çıkış kaydı yok', 'Çıkış yok', [], 30),
  text('plannedWindow', 'row', 'display', 'Planlanan saat aralığı', 'Plan {t}–{e}', ['t', 'e'], 40, { sample: { t: '10:00', e: '10:40' } }),
  text('entryAt', 'row', 'display', 'Giriş saati', 'Giriş {t}', ['t'], 30, { sample: { t: '09:58' } }),
  text('exitAt', 'row', 'display', 'Çıkış saati', 'Çıkış {t}', ['t'], 30, { sample: { t: '10:40' } }),
  text('flashEntryCaption', 'flash', 'display', 'Giriş uyarısı başlığı', 'Giriş', [], 30, { simple: true }),
  text('flashExitOkCaption', 'flash', 'display', 'Zamanında çıkış uyarısı başlığı', 'Çıkış', [], 30, { simple: true }),
  text('flashEarlyCaption', 'flash', 'display', 'Erken çıkış uyarısı başlığı', '⚠ Erken Çıkış', [], 30, { simple: true }),
  text('flashNoPlanEntryCaption', 'flash', 'display', 'Plansız giriş uyarısı başlığı', '⚠ Planlamada bulunamadı · Giriş', [], 40),
  text('flashNoPlanExitCaption', 'flash', 'display', 'Plansız çıkış uyarısı başlığı', '⚠ Planlamada bulunamadı · Çıkış', [], 40),
  text('flashOkSub', 'flash', 'display', 'Zamanında çıkış alt satırı', 'Plan {t} · Zamanında', ['t'], 40, { sample: { t: '10:40' } }),
  text('flashPlanAt', 'flash', 'display', 'Erken çıkış alt satırı', 'Plan {t}', ['t'], 40, { sample: { t: '10:40' } }),
  text('flashEarlyBig', 'flash', 'display', 'Erken çıkış büyük yazısı', 'Bitişe {n} dk', ['n'], 24, {
    simple: true,
    hint: 'İsimle aynı puntoda görünür — kısa tutun.',
    sample: { n: 12 },
  }),
  text('ttsEntry', 'tts', 'tts', 'Giriş anonsu', '{name} giriş yaptı', ['name'], 160, { sample: { name: SAMPLE_NAME } }),
  text('ttsExitOk', 'tts', 'tts', 'Zamanında çıkış anonsu', '{name} çıkış yaptı', ['name'], 160, { sample: { name: SAMPLE_NAME } }),
  text('ttsEarlyExit', 'tts', 'tts', 'Erken çıkış anonsu', '{name} erken çıkış yaptı', ['name'], 160, { simple: true, sample: { name: SAMPLE_NAME } }),
  text('ttsNoPlan', 'tts', 'tts', 'Plansız hareket anonsu', '{name} planlamada bulunamadı', ['name'], 160, { sample: { name: SAMPLE_NAME } }),
  text('ttsMinutesLeft', 'tts', 'tts', 'Erken çıkışta kalan süre eki', ', bitişe {n} dakika kaldı', ['n'], 80, {
    simple: true,
    hint: 'Erken çıkış anonsunun sonuna eklenir.',
    sample: { n: 12 },
  }),
  text('genericStudent', 'tts', 'tts', 'Adı okunamayınca (öğrenci)', 'Bir öğrenci', [], 40, { hint: 'Maskeli adlarda anonsta ismin yerine bu geçer.' }),
  text('genericEducator', 'tts', 'tts', 'Adı okunamayınca (eğitimci)', 'Bir eğitimci', [], 40),
  text('genericPerson', 'tts', 'tts', 'Adı okunamayınca (diğer)', 'Bir kişi', [], 40),
  text('audioLocked', 'tts', 'display', 'Ses kilidi uyarısı', 'Sesli uyarı için ekrana dokunun', [], 60),
])

const BY_KEY = new Map(TEXT_SPECS.map((s) => [s.key, s]))

export const PLACEHOLDER_LABELS = Object.freeze({
  name: 'Kişi adı',
  n: 'Dakika',
  m: 'Kalan dakika',
  s: 'Kalan saniye',
  t: 'Saat',
  e: 'Bitiş saati',
  label: 'Bölüm adı',
})

export const PLACEHOLDER_SAMPLES = Object.freeze({ t: '10:40', n: 12, m: 12, s: '30', label: 'Devam Edenler', name: SAMPLE_NAME })

const person = (id, label, word) => ({
  id,
  label,
  texts: word ? { genericStudent: `Bir ${word}`, empty: `Bugün planlı ${word} yok` } : {},
})
export const PERSON_PRESETS = Object.freeze([
  person('ogrenci', 'Öğrenci', null),
  person('danisan', 'Danışan', 'danışan'),
  person('kursiyer', 'Kursiyer', 'kursiyer'),
  person('cocuk', 'Çocuk', 'çocuk'),
  person('katilimci', 'Katılımcı', 'katılımcı'),
])

const lesson = (id, label) => ({
  id,
  label,
  texts: id === 'ders' ? {} : { untilEnd: `${label} bitişine {m} dk {s} sn`, plannedWindow: `${label} {t}–{e}` },
})
export const LESSON_PRESETS = Object.freeze([lesson('ders', 'Ders'), lesson('seans', 'Seans'), lesson('etkinlik', 'Etkinlik'), lesson('gorusme', 'Görüşme')])

export const SECTIONS = Object.freeze([
  { id: 'expected', titleKey: 'sectionExpected' },
  { id: 'in_progress', titleKey: 'sectionInProgress' },
  { id: 'done', titleKey: 'sectionDone' },
  { id: 'no_plan', titleKey: 'sectionNoPlan' },
])

export const TEXT_SCALES = Object.freeze([
  { id: 'small', label: 'Küçük', factor: 0.85 },
  { id: 'normal', label: 'Orta', factor: 1 },
  { id: 'large', label: 'Büyük', factor: 1.2 },
  { id: 'xlarge', label: 'Çok büyük', factor: 1.45 },
])

export const NAME_STYLES = Object.freeze(['full', 'first', 'generic'])

export const PHRASE_KEYS = Object.freeze({ entry: 'ttsEntry', exit_ok: 'ttsExitOk', exit_early: 'ttsEarlyExit', no_plan: 'ttsNoPlan' })

const isObject = (v) => v !== null && typeof v === 'object' && !Array.isArray(v)

/** Each "{name}" that has a value replaced by it; the others stay as written. */
export function fillPlaceholders(text, values) {
  if (!values) return text
  return text.replace(/\{([A-Za-z]+)\}/g, (whole, name) => (values[name] === null || values[name] === undefined ? whole : String(values[name])))
}

/** A replacement text made fit for its key: one line, single blanks, at most the key's length. */
export function cleanText(key, text) {
  let out = String(text).replace(/[\r\n\t]+/g, ' ').replace(/ {2,}/g, ' ').trim()
  const max = BY_KEY.get(key)?.maxLen
  if (max !== undefined && out.length > max) {
    out = out.slice(0, max).replace(/\{[A-Za-z]*$/, '').trimEnd()
  }
  return out
}

/** The texts the chosen person and lesson words replace; unknown ids replace nothing. */
export function terminologyTexts(terminology) {
  if (!isObject(terminology)) return {}
  const p = PERSON_PRESETS.find((x) => x.id === terminology.person)
  const l = LESSON_PRESETS.find((x) => x.id === terminology.lesson)
  return { ...(p?.texts ?? {}), ...(l?.texts ?? {}) }
}

/** The name to speak in a style, or null when no name is to be said. */
export function spokenName(name, style) {
  if (style === 'generic') return null
  const trimmed = typeof name === 'string' ? name.trim() : ''
  if (!trimmed || /[*•·]/.test(trimmed)) return null
  if (style === 'first') {
    const words = trimmed.split(/\s+/)
    const kept = words.length > 1 ? words.slice(0, -1).join(' ') : words[0]
    return kept || null
  }
  return trimmed
}

/** A name style read together with the older "speak names" flag, which wins when they disagree. */
export function nameStyle(style, legacy) {
  const flag = typeof legacy === 'boolean' ? legacy : undefined
  if (NAME_STYLES.includes(style)) {
    if (flag === undefined || flag === (style === 'full')) return style
    return flag ? 'full' : 'generic'
  }
  return flag === false ? 'generic' : 'full'
}

/** The screen's texts: `t` fills a key's effective text, `phrase` builds an announcement. */
export function createTextResolver(config) {
  const cfg = isObject(config) ? config : {}
  const own = isObject(cfg.texts) ? cfg.texts : {}
  const preset = terminologyTexts(cfg.terminology)

  const replacement = (key) => {
    const v = own[key]
    if (typeof v !== 'string') return null
    const cleaned = cleanText(key, v)
    return cleaned === '' ? null : cleaned
  }
  const effective = (key) => {
    const s = BY_KEY.get(key)
    if (!s) return ''
    return replacement(key) ?? preset[key] ?? s.def
  }
  const t = (key, values) => fillPlaceholders(effective(key), values)
  const isOverridden = (key) => BY_KEY.has(key) && replacement(key) !== null

  function phrase(event, { displayName, role, style, minutesLeft } = {}) {
    const generic = role === 1 ? 'genericStudent' : role === 2 ? 'genericEducator' : 'genericPerson'
    const name = spokenName(displayName, style) ?? t(generic)
    const key = PHRASE_KEYS[event]
    if (!key) return ''
    let out = t(key, { name })
    if (event === 'exit_early' && typeof minutesLeft === 'number' && minutesLeft > 0) {
      const tail = t('ttsMinutesLeft', { n: minutesLeft })
      out += /^[,.;:!?)]/.test(tail) ? tail : ` ${tail}`
    }
    return out
  }
  return { t, isOverridden, phrase }
}

/** The sections a screen shows, in its order, each once. */
export function visibleSections(config) {
  const cfg = isObject(config) ? config : {}
  const known = SECTIONS.map((s) => s.id)
  let ids
  if (Array.isArray(cfg.sections)) {
    ids = []
    for (const id of cfg.sections) if (known.includes(id) && !ids.includes(id)) ids.push(id)
  } else {
    ids = [...known]
  }
  return cfg.show_no_plan === false ? ids.filter((id) => id !== 'no_plan') : ids
}

export function textScaleFactor(config) {
  const id = isObject(config) ? config.text_scale : undefined
  return TEXT_SCALES.find((s) => s.id === id)?.factor ?? 1
}

export const isGridLayout = (config) => isObject(config) && config.layout === 'grid'
export const showPlanWindow = (config) => !isObject(config) || config.show_plan_window !== false
export const showTimes = (config) => !isObject(config) || config.show_times !== false
export const showFlashTime = (config) => !isObject(config) || config.show_flash_time !== false
