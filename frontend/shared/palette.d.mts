export const PALETTE: Record<string, string>
