/**
 * A setting once its read has answered, the rule of every card of the settings page: a value the
 * user changed while the read ran (it differs from what was shown when the read was asked for)
 * stays; otherwise the stored value is shown.
 */
export function keptUnlessEdited<T>(current: T, asked: T, stored: T): T {
  return current !== asked ? current : stored
}
