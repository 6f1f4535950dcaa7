// The named colours that lesson kinds and services carry, shared by the window and the screens.
export const PALETTE = {
  sky: '#0284c7',
  amber: '#d97706',
  emerald: '#059669',
  rose: '#e11d48',
  violet: '#7c3aed',
  teal: '#0d9488',
  orange: '#ea580c',
  slate: '#64748b',
}
