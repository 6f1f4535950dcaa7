// The command contract of the UIs: every program command with its arguments (camelCase keys, as
// the desktop takes them; the web bridge turns them into the route's snake_case body) and its
// answer, the wire record. Both come from the program's declarations (contract.gen.ts, written by
// tools/quorel_contract), so a renamed command, a changed argument or a changed answer fails the
// type check where it is used. Calls go through `api.call` (index.ts). Only two short tables below
// are the UI's own: where it takes a narrower type than the program declares, and where a web route
// answers in another form than the desktop's command.
import type { Contract, WebAnswers } from './contract.gen'
import type { SignInRequest } from './planRecords'

/**
 * No answer: the desktop's command writes null, which a client copy's call through its hub gives
 * as undefined, and a web route that writes answers {"ok":true}.
 */
export type Done = null | undefined | { ok: true }

/**
 * Where the UI takes a narrower type than the program declares, each with its reason. An entry
 * must still be what the program takes (contract.check.ts).
 */
export interface Narrowings {
  /** The program keeps the provider as any text; the UI signs in only to the three it knows. */
  save_provider_credentials: { args: SignInRequest }
  /** The same sign-in, tried before it is saved. */
  test_provider_connection: { args: SignInRequest }
}

/**
 * The web routes that answer in another form than the desktop's command, each with its reason:
 * the UI takes either form. Those whose declaration gives the form (the value inside an object,
 * the new row's id) come from the program (contract.gen.ts); the rest are the UI's own.
 */
export interface WebForms extends WebAnswers {
  /** The browser's sign-in also takes `remember` and answers the account it signed in. */
  login: { args: Contract['login']['args'] & { remember: boolean }; answer: { username?: string; user_id?: number } }
}

export type CommandName = keyof Contract

/** What the UI passes: the program's arguments, or the table's narrower or web form. */
export type ArgsOf<K extends CommandName> = K extends keyof Narrowings
  ? Narrowings[K] extends { args: infer A }
    ? A
    : Contract[K]['args']
  : K extends keyof WebForms
    ? WebForms[K] extends { args: infer A }
      ? A
      : Contract[K]['args']
    : Contract[K]['args']

type WebAnswer<K> = K extends keyof WebForms ? (WebForms[K] extends { answer: infer A } ? A : never) : never

/**
 * What the UI is given: the program's answer, as the bridges give it; where the web route answers
 * in its own form, that form instead of {"ok":true}.
 */
export type AnswerOf<K extends CommandName> = [WebAnswer<K>] extends [never]
  ? [Contract[K]['answer']] extends [null]
    ? Done
    : Contract[K]['answer']
  : Contract[K]['answer'] | WebAnswer<K>

/** The argument list of a call: none for a command without arguments. */
export type CallArgs<K extends CommandName> = [ArgsOf<K>] extends [void] ? [] : [args: ArgsOf<K>]
