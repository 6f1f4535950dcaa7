// The UIs' way to run a program command: `api.call(name, args)` with the name, arguments and
// answer of the contract in commands.ts (the program's declarations), over the platform's bridge.
import { platform } from '../platform'
import type { AnswerOf, CallArgs, CommandName } from './commands'

export type { AnswerOf, ArgsOf, CallArgs, CommandName, Done } from './commands'
export type * from './records'
export type * from './planRecords'

/** Runs a command of the contract through the platform's bridge. */
function call<K extends CommandName>(name: K, ...args: CallArgs<K>): Promise<AnswerOf<K>> {
  // No arguments means no second argument at all, as the bridges and their tests see a call.
  return args.length === 0
    ? platform.call<AnswerOf<K>>(name)
    : platform.call<AnswerOf<K>>(name, args[0] as Record<string, unknown>)
}

/** The UIs' one way to run a program command. */
export const api = { call }
