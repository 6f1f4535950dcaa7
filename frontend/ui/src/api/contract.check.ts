// The UI's own tables of commands.ts held against the program's declared commands
// (contract.gen.ts): `npm run typecheck` fails, naming the command, when a narrowing sends a key
// the program does not read or a value it refuses, when a narrowing or a web form no longer
// differs from what the program declares, or when a web form leaves out what the desktop takes.
import type { Narrowings, WebForms } from './commands'
import type { Contract } from './contract.gen'

type Same<A, B> = [A] extends [B] ? ([B] extends [A] ? true : false) : false
type ArgsIn<T> = T extends { args: infer A } ? A : never

/** A narrowing's arguments: what the program reads, no key besides, and narrower than it. */
type NarrowingHolds<K extends keyof Narrowings & keyof Contract> = [ArgsIn<Narrowings[K]>] extends [Contract[K]['args']]
  ? [Exclude<keyof ArgsIn<Narrowings[K]>, keyof Contract[K]['args']>] extends [never]
    ? Same<ArgsIn<Narrowings[K]>, Contract[K]['args']> extends true
      ? false
      : true
    : false
  : false

/**
 * A web form's arguments hold the desktop's and its answer is not one the desktop's gives; at
 * least one of the two differs from the desktop's.
 */
type WebFormHolds<K extends keyof WebForms & keyof Contract> = WebForms[K] extends { args: infer A }
  ? [A] extends [Contract[K]['args']]
    ? Same<A, Contract[K]['args']> extends true
      ? AnswerDiffers<K, false>
      : AnswerDiffers<K, true>
    : false
  : AnswerDiffers<K, false>
type AnswerDiffers<K extends keyof WebForms & keyof Contract, Otherwise> = WebForms[K] extends { answer: infer R }
  ? [R] extends [Contract[K]['answer']]
    ? false
    : true
  : Otherwise

type NarrowingFaults = {
  [K in keyof Narrowings & keyof Contract]: NarrowingHolds<K> extends true ? never : K
}[keyof Narrowings & keyof Contract]
type WebFormFaults = {
  [K in keyof WebForms & keyof Contract]: WebFormHolds<K> extends true ? never : K
}[keyof WebForms & keyof Contract]

/** The entries of the two tables that do not hold, and the names in them of no program command. */
export type Faults =
  | NarrowingFaults
  | WebFormFaults
  | Exclude<keyof Narrowings, keyof Contract>
  | Exclude<keyof WebForms, keyof Contract>

// A command named here is one whose entry in commands.ts's tables does not hold.
export const tablesHold: [Faults] extends [never] ? true : { [K in Faults]: 'does not hold' } = true
