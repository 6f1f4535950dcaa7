// @vitest-environment node
import { spawnSync } from 'node:child_process'
import { fileURLToPath } from 'node:url'
import { describe, expect, it } from 'vitest'

const frontend = fileURLToPath(new URL('../..', import.meta.url))
const check = (...args: string[]) =>
  spawnSync(process.execPath, ['scripts/check-texts.mjs', ...args], { cwd: frontend, encoding: 'utf8' })

describe('the text check', { timeout: 60000 }, () => {
  it('finds missing paths, placeholder mismatches and bad placeholder names', () => {
    const r = check('scripts/fixtures/texts')
    expect(r.status).toBe(1)
    const faults = r.stderr.trim().split('\n').slice(0, -1).map((f) => f.replace(/^.*?: /, ''))
    expect(faults).toEqual([
      'placeholder "{Not ok}" is not a camelCase name',
      'texts.a.gone is not in the dictionary',
      'texts.b.c is not in the dictionary',
      'texts.a.hello has {name} but is filled with {who}',
      'texts.a.plain has {} but is filled with {n}',
    ])
  })

  it('passes the product sources', () => {
    const r = check()
    expect(r.stderr).toBe('')
    expect(r.status).toBe(0)
  })
})
