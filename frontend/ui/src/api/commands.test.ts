// @vitest-environment node
import { describe, expect, it } from 'vitest'
import { commands } from './commands'
import { commandNames } from './contract.gen'

// The desktop's command table, as the program lists it (written by tools/quorel_contract).
function dispatcherNames(): Set<string> {
  return new Set<string>(commandNames)
}

describe('the command contract', () => {
  it('names only commands the program knows', () => {
    const known = dispatcherNames()
    // A sanity floor: a broken parse must not pass as "no unknown names".
    expect(known.size).toBeGreaterThan(100)
    expect(Object.keys(commands).filter((name) => !known.has(name))).toEqual([])
  })
})
