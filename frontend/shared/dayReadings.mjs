// A person's first and last reading of a day, picked as the program picks them (db::picked_over):
// the live feed's person groups and first-entry directions and the display app's daily
// attendance take them from here, so a reading never leads a list for the place its text sorts to.

// A time as the program's RFC 3339 reader takes it: "T", "t" or a blank between date and time,
// "Z" or ±HH:MM, a real date and clock, second 60 as the last second of its minute. Anything else
// is NaN: a time the day cannot place.
const RFC3339 = /^(\d{4})-(\d{2})-(\d{2})[Tt ](\d{2}):(\d{2}):(\d{2})(?:\.(\d+))?(?:[Zz]|([+-])(\d{2}):(\d{2}))$/

export function readingInstant(t) {
  const m = typeof t === 'string' ? RFC3339.exec(t) : null
  if (!m) return NaN
  const [y, mo, d, h, mi, s] = [1, 2, 3, 4, 5, 6].map((i) => Number(m[i]))
  const oh = Number(m[9] ?? 0)
  const om = Number(m[10] ?? 0)
  if (h > 23 || mi > 59 || s > 60 || oh > 23 || om > 59) return NaN
  const date = Date.UTC(y, mo - 1, d)
  const back = new Date(date)
  if (back.getUTCFullYear() !== y || back.getUTCMonth() !== mo - 1 || back.getUTCDate() !== d) return NaN
  const ms = m[7] ? Math.floor(Number(`0.${m[7]}`) * 1000) : 0
  const offset = (m[8] === '-' ? -1 : 1) * (oh * 60 + om) * 60000
  return date + ((h * 60 + mi) * 60 + Math.min(s, 59)) * 1000 + ms - offset
}

/** A reading as the pick weighs it: its instant, its text and what tells equal texts apart. */
export function readingOf(text, id = '') {
  const t = typeof text === 'string' ? text : ''
  return { at: readingInstant(t), text: t, id: id ?? '' }
}

/**
 * Whether reading `a` is picked over `b` at that end of the day ('first' or 'last'): a time that
 * reads always over one that does not; times that read by instant, equal instants by text, equal
 * texts by id (the lower first, the higher last); times that do not read by text among themselves.
 */
export function pickedOver(end, a, b) {
  const ra = !Number.isNaN(a.at)
  if (ra !== !Number.isNaN(b.at)) return ra
  const first = end === 'first'
  if (ra && a.at !== b.at) return first ? a.at < b.at : a.at > b.at
  if (a.text !== b.text) return first ? a.text < b.text : a.text > b.text
  return first ? a.id < b.id : a.id > b.id
}

/**
 * The first and the last of a list of readings by the rule above, in any order the list comes
 * in, with the weighed readings beside them; null for an empty list. `timeOf` and `idOf` read an
 * item's time text and its id.
 */
export function dayEnds(items, timeOf, idOf = () => '') {
  let out = null
  for (const item of items) {
    const r = readingOf(timeOf(item), idOf(item))
    if (!out) {
      out = { first: item, last: item, firstReading: r, lastReading: r }
      continue
    }
    if (pickedOver('first', r, out.firstReading)) {
      out.first = item
      out.firstReading = r
    }
    if (pickedOver('last', r, out.lastReading)) {
      out.last = item
      out.lastReading = r
    }
  }
  return out
}
