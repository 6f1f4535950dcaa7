// @vitest-environment node
import { fileURLToPath } from 'node:url'
import { describe, expect, it } from 'vitest'
import { checkAgainst } from '../../scripts/check-texts.mjs'
import { texts as fixtureTexts } from '../../scripts/fixtures/texts/texts'
import { texts } from './texts'

const dir = (rel: string) => fileURLToPath(new URL(rel, import.meta.url))
type Result = { faults: string[]; paths: number }

describe('the text check', () => {
  it('finds missing paths, placeholder mismatches and bad placeholder names', () => {
    const { faults } = checkAgainst(fixtureTexts, dir('../../scripts/fixtures/texts')) as Result
    expect(faults.map((f) => f.replace(/^.*?: /, ''))).toEqual([
      'placeholder "{Not ok}" is not a camelCase name',
      'texts.a.gone is not in the dictionary',
      'texts.b.c is not in the dictionary',
      'texts.a.hello has {name} but is filled with {who}',
      'texts.a.plain has {} but is filled with {n}',
    ])
  })

  it('passes the product sources', () => {
    const { faults, paths } = checkAgainst(texts, dir('.')) as Result
    expect(faults).toEqual([])
    expect(paths).toBeGreaterThan(50)
  })
})
