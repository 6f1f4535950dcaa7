// The program's side of platform.call in a unit test: each command answered from a table by its
// name and written down with its arguments; a command the table lacks fails the test.
import { vi } from 'vitest'
import { platform } from '../platform'

export type Answer = (args?: Record<string, unknown>) => unknown
export type Call = { command: string; args?: Record<string, unknown> }

/** Answers platform.call from `answers()` (read at each call, so a test may swap the table) into `calls`. */
export function answerCalls(calls: Call[], answers: () => Record<string, Answer>) {
  vi.spyOn(platform, 'call').mockImplementation(async (command: string, args?: Record<string, unknown>) => {
    calls.push({ command, args })
    const a = answers()[command]
    if (!a) throw new Error(`unexpected command ${command}`)
    return (await a(args)) as never
  })
}
