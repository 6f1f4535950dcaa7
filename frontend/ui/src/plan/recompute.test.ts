// @vitest-environment node
import { describe, expect, it } from 'vitest'
import {
  clampMinutes,
  maximaValid,
  RECOMPUTE_DEFAULTS,
  recomputePayload,
  valuesFromOverride,
  valuesFromRules,
  valuesFromStore,
  type KeyStore,
} from './recompute'

const memory = (entries: Record<string, string> = {}): KeyStore => {
  const m = new Map(Object.entries(entries))
  return { get: (k) => m.get(k) ?? null, set: (k, v) => void m.set(k, v) }
}

const settings = {
  late_start_enabled: false,
  late_start_max_minutes: 30,
  early_finish_enabled: true,
  early_finish_max_minutes: 200,
  early_finish_ignore_educator_exit: false,
  early_start_enabled: true,
  early_start_max_minutes: 5,
}

describe('recompute values', () => {
  it.each([
    [12.9, 12],
    [-3, 0],
    [500, 120],
    [NaN, 20],
    ['x', 20],
    [null, 20],
  ])('clamps %j to %j', (v, want) => expect(clampMinutes(v, 20)).toBe(want))

  it('takes the settings with defaults for missing flags and clamped maxima', () => {
    expect(valuesFromRules({ early_finish_max_minutes: 200 })).toEqual({ ...RECOMPUTE_DEFAULTS, maxBackwardMinutes: 120 })
  })

  it('lets a stored key win over the settings when the day has no rules of its own', () => {
    const store = memory({
      'quorel.recompute.lateStartEnabled': '1',
      'quorel.recompute.maxEarlyStartMinutes': 'nope',
      'quorel.recompute.earlyStartEnabled': 'maybe',
      'quorel.recompute.maxForwardMinutes': '300',
    })
    const v = valuesFromStore(store, settings)
    expect(v.lateStartEnabled).toBe(true) // stored
    expect(v.maxForwardMinutes).toBe(120) // stored, clamped
    expect(v.earlyStartEnabled).toBe(true) // unreadable stored flag: the setting
    expect(v.maxEarlyStartMinutes).toBe(5) // unreadable stored number: the setting
    expect(v.maxBackwardMinutes).toBe(120)
    expect(v.ignoreEducatorExit).toBe(false)
  })

  it("uses the day's own flags, and the stored maximum behind a switched-off rule", () => {
    const store = memory({
      'quorel.recompute.earlyFinishEnabled': '1',
      'quorel.recompute.maxBackwardMinutes': '33',
      'quorel.recompute.maxForwardMinutes': '44',
    })
    const v = valuesFromOverride(
      {
        late_start_enabled: true,
        late_start_max_minutes: 7,
        early_finish_enabled: false,
        early_finish_max_minutes: 0,
        early_finish_ignore_educator_exit: false,
        early_start_enabled: false,
        early_start_max_minutes: 0,
      },
      store,
    )
    expect(v.earlyFinishEnabled).toBe(false) // never the stored flag
    expect(v.maxBackwardMinutes).toBe(33)
    expect(v.maxForwardMinutes).toBe(7)
    expect(v.maxEarlyStartMinutes).toBe(15) // nothing stored: the default
  })
})

describe('recompute submit', () => {
  const on = { ...RECOMPUTE_DEFAULTS, earlyStartEnabled: true }
  it.each([
    [{ maxForwardMinutes: 121 }, false],
    [{ maxForwardMinutes: -1 }, false],
    [{ maxBackwardMinutes: 12.5 }, false],
    [{ maxEarlyStartMinutes: '' as unknown as number }, false],
    [{ maxForwardMinutes: 121, lateStartEnabled: false }, true],
    [{ maxBackwardMinutes: 12.5, earlyFinishEnabled: false }, true],
    [{ maxForwardMinutes: 0, maxBackwardMinutes: 120 }, true],
  ])('maxima %j valid: %j', (change, want) => expect(maximaValid({ ...on, ...change })).toBe(want))

  it('sends 0 for switched-off rules and the ignore flag only for today with early finish on', () => {
    const v = { ...RECOMPUTE_DEFAULTS, lateStartEnabled: false, maxForwardMinutes: 121, maxBackwardMinutes: 25 }
    expect(recomputePayload('2026-03-02', v, true)).toEqual({
      date: '2026-03-02',
      maxForwardMinutes: 0,
      maxBackwardMinutes: 25,
      earlyFinishIgnoreEducatorExit: true,
      maxEarlyStartMinutes: 0,
    })
    expect(recomputePayload('2026-03-01', v, false).earlyFinishIgnoreEducatorExit).toBe(false)
    expect(recomputePayload('2026-03-02', { ...v, earlyFinishEnabled: false }, true)).toMatchObject({
      maxBackwardMinutes: 0,
      earlyFinishIgnoreEducatorExit: false,
    })
  })
})
