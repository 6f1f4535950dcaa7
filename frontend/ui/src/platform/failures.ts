// Failure reports: every failed command is told to the program once per command, kind and detail,
// and at most 100 times in a page's life, so a view that fails in a loop cannot flood the reporter.

export interface FailureReport {
  command: string
  kind: string
  detail: string
}

const MAX_REPORTS = 100
const reported = new Set<string>()

/** The kind and detail of an error value as the bridges reject with it. */
export function describeCommandError(error: unknown): { kind: string; detail: string } {
  if (typeof error === 'string') return { kind: 'error', detail: error }
  if (error !== null && typeof error === 'object') {
    const e = error as Record<string, unknown>
    const kind = typeof e.kind === 'string' ? e.kind : 'error'
    if (typeof e.message === 'string' && e.message !== '') return { kind, detail: e.message }
    let detail: string | undefined
    try {
      detail = JSON.stringify(error)
    } catch {
      detail = undefined
    }
    return { kind, detail: detail ?? String(error) }
  }
  return { kind: 'error', detail: String(error) }
}

const SILENT = new Set(['network_error', 'unauthorized'])

/** The report to send for a failed command, or null when it is not to be reported. */
export function buildFailureReport(command: string, error: unknown): FailureReport | null {
  if (command === 'report_command_failure') return null
  const { kind, detail } = describeCommandError(error)
  if (SILENT.has(kind) || SILENT.has(detail)) return null
  const key = `${command}|${kind}|${detail}`
  if (reported.has(key) || reported.size >= MAX_REPORTS) return null
  reported.add(key)
  return { command, kind, detail }
}

/** Test hook: forgets the reports of this page life. */
export function resetFailureReportsForTest(): void {
  reported.clear()
}

/** The same object with its top-level keys in snake_case; nested keys are left as they are. */
export function toSnakeKeys(args: Record<string, unknown> | undefined | null): Record<string, unknown> {
  const out: Record<string, unknown> = {}
  if (!args) return out
  for (const [k, v] of Object.entries(args)) out[k.replace(/[A-Z]/g, (c) => `_${c.toLowerCase()}`)] = v
  return out
}

// Commands whose web route takes one of the arguments as its whole body, not the arguments.
const WHOLE_BODY_ARGUMENT: Readonly<Record<string, string>> = { set_notification_prefs: 'prefs' }

/** The body of the web route of `command` (also what a client copy forwards to its hub). */
export function routeBody(command: string, args: Record<string, unknown> | undefined | null): Record<string, unknown> {
  const whole = WHOLE_BODY_ARGUMENT[command]
  const record = whole ? args?.[whole] : undefined
  if (record && typeof record === 'object' && !Array.isArray(record)) return toSnakeKeys(record as Record<string, unknown>)
  return toSnakeKeys(args)
}
