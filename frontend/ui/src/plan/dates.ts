// Calendar steps and Turkish date texts of the plan screens, on "YYYY-MM-DD" texts.
const MONTHS = ['Ocak', 'Şubat', 'Mart', 'Nisan', 'Mayıs', 'Haziran', 'Temmuz', 'Ağustos', 'Eylül', 'Ekim', 'Kasım', 'Aralık']
const WEEKDAYS = ['Pazar', 'Pazartesi', 'Salı', 'Çarşamba', 'Perşembe', 'Cuma', 'Cumartesi']
const two = (n: number) => String(n).padStart(2, '0')

function noon(date: string): Date {
  const [y, m, d] = date.split('-').map(Number)
  return new Date(y, m - 1, d, 12)
}

/** The date `by` calendar days away, stepped from noon so no clock change skips a day. */
export function stepDay(date: string, by: number): string {
  const t = noon(date)
  t.setDate(t.getDate() + by)
  return `${t.getFullYear()}-${two(t.getMonth() + 1)}-${two(t.getDate())}`
}

/** "Pazartesi · 2 Mart 2026". */
export function longDate(date: string): string {
  const t = noon(date)
  if (Number.isNaN(t.getTime())) return date
  return `${WEEKDAYS[t.getDay()]} · ${t.getDate()} ${MONTHS[t.getMonth()]} ${t.getFullYear()}`
}

/** "Pazartesi, 2 Mart 2026" (the delete confirmation). */
export function fullDate(date: string): string {
  const t = noon(date)
  if (Number.isNaN(t.getTime())) return date
  return `${WEEKDAYS[t.getDay()]}, ${t.getDate()} ${MONTHS[t.getMonth()]} ${t.getFullYear()}`
}

/** "Pazartesi, 2 Mart" (the quick-add dialog). */
export function dayAndMonth(date: string): string {
  const t = noon(date)
  if (Number.isNaN(t.getTime())) return date
  return `${WEEKDAYS[t.getDay()]}, ${t.getDate()} ${MONTHS[t.getMonth()]}`
}
