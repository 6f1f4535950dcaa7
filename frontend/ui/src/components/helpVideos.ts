import { HELP_VIDEO_HOST } from '../links'
import { texts } from '../texts'

export interface HelpVideo {
  slug: string
  title: string
}
export interface HelpVideoGroup {
  title: string
  videos: HelpVideo[]
}

const v = texts.update.help.videos
const g = texts.update.help.groups

const planning: HelpVideoGroup = {
  title: g.planning,
  videos: [
    { slug: 'planlama-1--ders-ekleme', title: v.lessonAdd },
    { slug: 'planlama-2--planlama-kurallari', title: v.planningRules },
    { slug: 'planlama-3--dinamik-takip', title: v.dynamicTracking },
  ],
}
const quickPlanning: HelpVideoGroup = {
  title: g.quickPlanning,
  videos: [
    { slug: 'hizli-planlama-1--seans-tespit-et', title: v.detectSessions },
    { slug: 'hizli-planlama-2--hizli-seans-ekle', title: v.quickAdd },
    { slug: 'hizli-planlama-3--yeniden-hesapla', title: v.recompute },
    { slug: 'hizli-planlama-4--gecen-haftadan-kopyala', title: v.copyLastWeek },
  ],
}
const integration: HelpVideoGroup = { title: g.integration, videos: [{ slug: 'entegrasyon', title: v.integration }] }
const bkds: HelpVideoGroup = { title: g.bkds, videos: [{ slug: 'bkds-kiyas', title: v.bkds }] }
const report: HelpVideoGroup = { title: g.report, videos: [{ slug: 'seans-raporu', title: v.report }] }
const screens: HelpVideoGroup = {
  title: g.screens,
  videos: [
    { slug: 'ekranlar--genel-ayarlar', title: v.screensGeneral },
    { slug: 'ekranlar--son-giren-cikan', title: v.screensLastInOut },
    { slug: 'ekranlar--bekleyen-giris-cikislar', title: v.screensPending },
    { slug: 'ekranlar--gunluk-kisi-listesi', title: v.screensDaily },
    { slug: 'ekranlar--egitimci-seans-takibi', title: v.screensEducator },
  ],
}

/** The group lists the pages offer: planning, BKDS, report, screens, and all of them. */
export const PLANNING_VIDEOS: HelpVideoGroup[] = [planning, quickPlanning, integration]
export const BKDS_VIDEOS: HelpVideoGroup[] = [bkds]
export const REPORT_VIDEOS: HelpVideoGroup[] = [report]
export const SCREENS_VIDEOS: HelpVideoGroup[] = [screens]
export const ALL_VIDEOS: HelpVideoGroup[] = [planning, quickPlanning, integration, bkds, report, screens]

/** The page of one video on the maker's help site. */
export function helpVideoUrl(slug: string): string {
  return `${HELP_VIDEO_HOST.replace(/\/+$/, '')}/videolar?v=${encodeURIComponent(slug)}`
}
