// The plan-control appearance editor's section rows and the live preview's sample screen, built
// from a configuration through the shared text catalogue.
import {
  SAMPLE_NAME,
  SECTIONS,
  createTextResolver,
  isGridLayout,
  showPlanWindow,
  showTimes,
  visibleSections,
  type SectionId,
} from '../../../../shared/planControlTexts.mjs'
import { sectionsValue, type Config } from './screenConfig'

export interface SectionRow {
  id: SectionId
  titleKey: string
  visible: boolean
}

/** The editor's rows: the visible sections in their order, then the hidden ones in catalogue order. */
export function sectionRows(config: Config): SectionRow[] {
  const shown = visibleSections(config)
  const rows: SectionRow[] = shown.map((id) => ({ id, titleKey: SECTIONS.find((s) => s.id === id)!.titleKey, visible: true }))
  for (const s of SECTIONS) if (!shown.includes(s.id)) rows.push({ id: s.id, titleKey: s.titleKey, visible: false })
  return rows
}

/** The changes showing or hiding a section makes, in the order they are emitted. */
export function toggleSectionChanges(config: Config, id: SectionId): [string, unknown][] {
  const shown = visibleSections(config)
  const visible = shown.includes(id)
  const out: [string, unknown][] = []
  if (id === 'no_plan') out.push(['show_no_plan', !visible])
  const order = visible ? shown.filter((s) => s !== id) : [...shown, id]
  out.push(['sections', sectionsValue(order)])
  return out
}

/** The `sections` value after a visible section swaps with its neighbour (-1 up, +1 down). */
export function moveSection(config: Config, id: SectionId, step: -1 | 1): SectionId[] | undefined {
  const order = [...visibleSections(config)]
  const i = order.indexOf(id)
  const j = i + step
  if (i < 0 || j < 0 || j >= order.length) return sectionsValue(order)
  ;[order[i], order[j]] = [order[j], order[i]]
  return sectionsValue(order)
}

export type Tone = 'neutral' | 'info' | 'success' | 'warn' | 'danger'

export interface PreviewItem {
  name: string
  details: { text: string; tone?: Tone }[]
  badge?: { text: string; tone: Tone }
  countdown?: string
  highlight?: boolean
}

export interface PreviewSection {
  id: SectionId
  title: string
  grid: boolean
  items: PreviewItem[]
}

const NAMES = ['ELİF YILDIRIM', 'EMRE KAYA', 'ZEYNEP ÇELİK', 'MERT AKSOY', 'DENİZ ŞAHİN', 'AYŞE DEMİR', 'CAN ÖZTÜRK', 'SELİN ARSLAN', 'BURAK YILMAZ']

/** The sample screen the preview draws for a configuration. */
export function previewSections(config: Config): PreviewSection[] {
  const r = createTextResolver(config)
  const win = showPlanWindow(config)
  const times = showTimes(config)
  const grid = isGridLayout(config)
  const window = (t: string, e: string) => (win ? [{ text: r.t('plannedWindow', { t, e }) }] : [])
  const entry = (t: string, tone?: Tone) => (times ? [{ text: r.t('entryAt', { t }), tone }] : [])
  const exit = (t: string) => (times ? [{ text: r.t('exitAt', { t }) }] : [])
  let n = 0
  const name = () => NAMES[n++ % NAMES.length]
  const samples: Record<SectionId, () => PreviewItem[]> = {
    expected: () => [
      { name: name(), details: [{ text: '10:00' }, { text: r.t('minutesUntil', { n: 12 }) }], badge: { text: r.t('upcoming'), tone: 'neutral' } },
      { name: name(), details: [{ text: '09:30' }], badge: { text: r.t('minutesLate', { n: 7 }), tone: 'warn' } },
    ],
    in_progress: () => [
      {
        name: SAMPLE_NAME,
        details: [...window('10:00', '10:40'), ...entry('09:58'), ...exit('10:28')],
        badge: { text: r.t('earlyExitWarn'), tone: 'danger' },
        countdown: r.t('untilEnd', { m: 12, s: '30' }),
        highlight: true,
      },
      { name: name(), details: [...window('10:00', '10:40'), ...entry('10:01', 'info')], countdown: r.t('untilEnd', { m: 12, s: '30' }) },
      { name: name(), details: [...window('09:00', '09:40'), ...entry('08:57')], badge: { text: r.t('awaitingExit'), tone: 'warn' } },
    ],
    done: () => [
      { name: name(), details: [...window('09:00', '09:40'), ...exit('09:41')], badge: { text: r.t('onTime'), tone: 'success' } },
      { name: name(), details: [...window('09:00', '09:40'), ...exit('09:28')], badge: { text: r.t('doneEarly', { n: 12 }), tone: 'danger' } },
      { name: name(), details: [...window('08:00', '08:40')], badge: { text: r.t('noShow'), tone: 'danger' } },
    ],
    no_plan: () => [
      { name: name(), details: times ? [{ text: r.t('entryAt', { t: '09:12' }) }, { text: r.t('noExitYet') }] : [], badge: { text: r.t('noPlanWarn'), tone: 'neutral' } },
    ],
  }
  return visibleSections(config).map((id) => {
    const items = samples[id]()
    const label = r.t(SECTIONS.find((s) => s.id === id)!.titleKey)
    return { id, title: r.t('sectionTitleFmt', { label, n: items.length }), grid, items }
  })
}
