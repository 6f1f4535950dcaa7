// @vitest-environment node
import { readFileSync } from 'node:fs'
import { fileURLToPath } from 'node:url'
import { describe, expect, it } from 'vitest'
import { commands } from './commands'

// The desktop's command table, as the program's dispatcher lists it.
function dispatcherNames(): Set<string> {
  const source = readFileSync(fileURLToPath(new URL('../../../../src/commands/dispatcher.cpp', import.meta.url)), 'utf8')
  const table = /kCommands\[\] = \{([\s\S]*?)\n\};/.exec(source)
  if (!table) throw new Error('the command table of dispatcher.cpp was not found')
  return new Set([...table[1].matchAll(/^\s*\{"([a-z_]+)",/gm)].map((m) => m[1]))
}

describe('the command contract', () => {
  it('names only commands the program knows', () => {
    const known = dispatcherNames()
    // A sanity floor: a broken parse must not pass as "no unknown names".
    expect(known.size).toBeGreaterThan(100)
    expect(Object.keys(commands).filter((name) => !known.has(name))).toEqual([])
  })
})
