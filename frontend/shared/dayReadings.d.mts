export type DayEnd = 'first' | 'last'

export interface Reading {
  at: number
  text: string
  id: string
}

export interface DayEnds<T> {
  first: T
  last: T
  firstReading: Reading
  lastReading: Reading
}

export declare function readingInstant(t: string | null | undefined): number
export declare function readingOf(text: string | null | undefined, id?: string | null): Reading
export declare function pickedOver(end: DayEnd, a: Reading, b: Reading): boolean
export declare function dayEnds<T>(items: Iterable<T>, timeOf: (item: T) => string | null | undefined, idOf?: (item: T) => string | null | undefined): DayEnds<T> | null
