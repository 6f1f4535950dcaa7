// The shared table of name searches (the program's query tests read it too): the web interfaces
// fold the needle and the names with the program's rule, in the live filter and the people list.
import { describe, expect, it } from 'vitest'
import { indexPeople, filterSorted } from '../views/people/people'
import { liveMatches, liveRule } from '../views/live/feed'
import { matchingEducators } from '../views/screens/screenConfig'
import { activity, person } from '../testing/records'
import type { IndividualRow } from '../stores/peopleCache'
import { turkishFold } from './turkish'
import table from '../../../shared/searchFold.cases.json'

interface Cases {
  folds: [string, string][]
  people: { uuid: string; full_name: string; full_name_plain?: string; full_name_masked_override?: string }[]
  searches: [string, string[]][]
}
const cases = table as unknown as Cases
const rows: IndividualRow[] = cases.people.map((p) => person({ ...p, full_name_plain: p.full_name_plain ?? null, full_name_masked_override: p.full_name_masked_override ?? null }))
const byUuid = new Map(rows.map((r) => [r.uuid, r]))
const displayName = (r: IndividualRow) => r.full_name_plain || r.full_name_masked_override || r.full_name

describe('the one name-search fold', () => {
  it.each(cases.folds)('%j folds to %j', (text, folded) => expect(turkishFold(text)).toBe(folded))

  it.each(cases.searches)('the live filter with %j lets in the readings of %j', (search, want) => {
    const rule = liveRule({ search }, { day: null, byDirection: true })
    const readings = rows.map((r) => activity({ uuid: `a-${r.uuid}`, individual_uuid: r.uuid }))
    expect(readings.filter((a) => liveMatches(a, rule, (u) => byUuid.get(u))).map((a) => a.individual_uuid)).toEqual(want)
  })

  it.each(cases.searches)('the people list with %j shows %j', (search, want) => {
    const shown = filterSorted(indexPeople(rows, displayName), { search, role: null, source: null, status: 'all' })
    expect(shown.map((r) => r.uuid)).toEqual(want)
  })

  // The screen editor lists educators by one name, the one the people list shows.
  it.each(cases.searches)("the screen editor's educator search with %j offers %j", (search, want) => {
    const educators = rows.map((r) => ({ uuid: r.uuid, display_name: displayName(r) }))
    expect(matchingEducators(educators, search).map((x) => x.uuid)).toEqual(want)
  })
})
