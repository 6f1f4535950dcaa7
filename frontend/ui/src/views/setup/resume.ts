// Where a reload of the setup wizard comes back to. The program knows how far the setup went (its
// start-up state); the window's session storage keeps the step the user was on, since the steps
// before the first stored work leave nothing in the program. It holds the step's name only and
// lives as long as this window's page session.
import type { StartupStatus } from '../../stores/auth'
import type { SetupStep } from '../../stores/setupWizard'

const KEY = 'quorel.setup.step'
const STEPS: ReadonlySet<string> = new Set(['welcome', 'credentials', 'loading', 'local_user', 'mebbis', 'client', 'client_restart'])

export function rememberStep(step: SetupStep): void {
  try {
    sessionStorage.setItem(KEY, step)
  } catch {
    // no storage: a reload starts from what the program knows
  }
}

export function forgetStep(): void {
  try {
    sessionStorage.removeItem(KEY)
  } catch {
    // nothing kept
  }
}

export function rememberedStep(): SetupStep | null {
  try {
    const s = sessionStorage.getItem(KEY)
    return s !== null && STEPS.has(s) ? (s as SetupStep) : null
  } catch {
    return null
  }
}

/** What the wizard resumes with: a step, or "reread" for the institution re-read of a stored access. */
export type Resume = SetupStep | 'reread'

/**
 * The step a wizard that opens comes back to: the one the user was on, unless the program's state
 * says that it is done or that an earlier one still has work; null when the setup is finished and
 * nothing remains.
 */
export function resumeStep(status: StartupStatus, remembered: SetupStep | null, stored: { access: boolean; tenant: string }): Resume | null {
  // A stored access whose institution is lost is re-read whatever else the program says.
  if (stored.access && stored.tenant.trim() === '') return 'reread'
  switch (status) {
    case 'needs_local_user':
      // The Zuv access is stored: the people download (again, it is idempotent) leads to the
      // user step, unless the user was on that step already.
      return remembered === 'local_user' ? 'local_user' : 'loading'
    case 'ready':
    case 'locked':
      return remembered === 'local_user' || remembered === 'mebbis' ? 'mebbis' : null
    default:
      if (remembered === 'credentials' || remembered === 'loading') return 'credentials'
      if (remembered === 'client') return 'client'
      return 'welcome'
  }
}

/** Whether a signed-in window opening the wizard still has its last step to show. */
export const wizardUnfinished = () => resumeStep('ready', rememberedStep(), { access: true, tenant: 'x' }) !== null
