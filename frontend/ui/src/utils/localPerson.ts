// The local person form of the people page and the plan import: its fields, their check and the
// input the create and update commands take. Pure functions.
import type { CreateLocalPersonInput, UpdateLocalPersonInput } from '../api/records'

/** The local person form. */
export interface LocalPersonForm {
  fullNamePlain: string
  identityNumberPlain: string
  individualType: number
  showInPlanning: boolean
  visibleWeekdays: number
  phone: string
}

export interface LocalPersonFormErrors {
  fullNamePlain?: 'required'
  identityNumberPlain?: 'invalid'
  individualType?: 'invalid'
}

export function newLocalPersonForm(individualType = 1): LocalPersonForm {
  return { fullNamePlain: '', identityNumberPlain: '', individualType, showInPlanning: true, visibleWeekdays: 127, phone: '' }
}

export const normalizeName = (text: string | null | undefined) => (text ?? '').trim().replace(/\s+/g, ' ')

/** The bare 11 digits; null for an empty text; undefined when the text is no identity number. */
export function normalizeTc(text: string | null | undefined): string | null | undefined {
  const t = (text ?? '').trim()
  if (t === '') return null
  const digits = t.replace(/[\s./-]/g, '')
  return /^\d{11}$/.test(digits) ? digits : undefined
}

export function validateLocalPersonForm(form: LocalPersonForm): LocalPersonFormErrors {
  const errors: LocalPersonFormErrors = {}
  if (normalizeName(form.fullNamePlain) === '') errors.fullNamePlain = 'required'
  if (normalizeTc(form.identityNumberPlain) === undefined) errors.identityNumberPlain = 'invalid'
  if (form.individualType !== 1 && form.individualType !== 2) errors.individualType = 'invalid'
  return errors
}

export const hasErrors = (e: object) => Object.keys(e).length > 0

export function buildCreateInput(form: LocalPersonForm): CreateLocalPersonInput {
  if (hasErrors(validateLocalPersonForm(form))) throw new Error('local_person_form_invalid')
  const phone = form.phone.trim()
  return {
    full_name_plain: normalizeName(form.fullNamePlain),
    identity_number_plain: normalizeTc(form.identityNumberPlain) ?? null,
    individual_type: form.individualType,
    show_in_planning: form.showInPlanning,
    visible_weekdays: form.visibleWeekdays & 127,
    phone: phone === '' ? null : phone,
  }
}

export function buildUpdateInput(uuid: string, form: LocalPersonForm): UpdateLocalPersonInput {
  const { individual_type: _role, ...rest } = buildCreateInput(form)
  return { uuid, ...rest }
}
