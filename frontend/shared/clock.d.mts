export type Moment = string | number | Date | null | undefined

export interface WallClock {
  year: number
  month: number
  day: number
  hour: number
  minute: number
  second: number
  /** 0 for Sunday, as Date.getUTCDay. */
  weekday: number
}

export declare const OFFSET_MS: number
export declare const INSTITUTION_ZONE: string
export declare function instantOf(value: Moment): number
export declare function utcInstantOf(value: Moment): number
export declare function wallClock(value: Moment): WallClock | null
export declare function clockHm(value: Moment): string | null
export declare function clockHms(value: Moment): string | null
export declare function dayYmd(value: Moment): string | null
export declare function dayDmy(value: Moment): string | null
export declare function minuteOfDay(value: Moment): number | null
