// The UI's hand contract (commands.ts) held against the program's declared commands
// (contract.gen.ts, written from the records by tools/quorel_contract): `npm run typecheck` fails,
// naming the command, when the UI sends a key the program does not read or a value it refuses,
// or expects an answer the program's record does not give.
import type { ArgsOf, AnswerOf, CommandName } from './commands'
import type { Contract } from './contract.gen'

type Shared = keyof Contract & CommandName
type Program<K extends Shared> = Contract[K]

/** What the UI passes is what the program reads, and no key besides. */
type ArgsAgree<K extends Shared> = [ArgsOf<K>] extends [void]
  ? [Program<K>['args']] extends [void]
    ? true
    : false
  : [ArgsOf<K>] extends [Program<K>['args']]
    ? [Exclude<keyof ArgsOf<K>, keyof Program<K>['args']>] extends [never]
      ? true
      : false
    : false

/** What the program answers is what the UI expects. */
type AnswerAgrees<K extends Shared> = [Program<K>['answer']] extends [AnswerOf<K>] ? true : false

/**
 * The one disagreement kept: `login` is the web sign-in's shape too (`remember`, the account in
 * the answer), which the desktop neither reads nor answers. Remove a name once it agrees; a name
 * here that agrees fails the check too.
 */
type Known = 'login'

/** The commands on which the two disagree. */
type Found = {
  [K in Shared]: ArgsAgree<K> extends true ? (AnswerAgrees<K> extends true ? never : K) : K
}[Shared]
export type Disagreements = Exclude<Found, Known> | Exclude<Known, Found>

// A command named here is one whose arguments or answer differ between commands.ts and the program.
export const contractAgrees: [Disagreements] extends [never] ? true : Disagreements = true
