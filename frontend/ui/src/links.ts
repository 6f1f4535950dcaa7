// Addresses of the outside world that the UI shows or opens; settings of the build (CMake cache
// values handed to Vite as VITE_ variables), with the same defaults when built by hand.
const env = import.meta.env as Record<string, string | undefined>

const setting = (name: string, fallback: string) => {
  const v = env[name]
  return typeof v === 'string' && v.trim() !== '' ? v.trim() : fallback
}

/** The maker's web address, as shown on the outdated-version page. */
export const MAKER_SITE = setting('VITE_QUOREL_MAKER_SITE', 'quorel.app')
/** The host of the help-video page; a video is its "/videolar?v=<slug>". */
export const HELP_VIDEO_HOST = setting('VITE_QUOREL_HELP_VIDEO_HOST', 'https://quorel.app')
/** The BKDS management site that the setup help names. */
export const BKDS_SITE = setting('VITE_QUOREL_BKDS_SITE', 'https://bkds.meb.gov.tr')
