// What the mobile companion page reads from the program, and the labels of its users table.
import type { MobileProvisioningInfo, ScopeEducator } from '../../api/records'
import { texts } from '../../texts'

const t = texts.mobileApp

/** A role the program does not name reads as the viewer's, as the rights dialog opens it. */
export const roleLabel = (role: string | null) => (role === 'manager' ? t.roleManager : t.roleViewer)

/** All educators, the scoped one's name, or a note that the educator is gone. */
export function scopeLabel(uuid: string | null, educators: ScopeEducator[]): string {
  if (!uuid) return t.allEducators
  return educators.find((e) => e.uuid === uuid)?.display_name ?? t.removedEducator
}

/** The pairing link to draw, only for a registered copy that has one. */
export function pairingLink(info: Pick<MobileProvisioningInfo, 'registered' | 'provision_url'> | null): string {
  return info?.registered && info.provision_url ? info.provision_url : ''
}
