// The web interfaces fold name searches with the program's own rule, from the one shared module.
import { searchFold } from '../../../shared/searchFold.mjs'

/** A text for Turkish searches: the Turkish letters made plain, every other letter small. */
export const turkishFold: (text: string | null | undefined) => string = searchFold
