// The desktop's long-lived X25519 key pair of the phone link, its fingerprint and the pairing
// link the user interfaces show as a QR code. The secret half lives only in the database, sealed
// under the master key; only the public half and its fingerprint leave the program.
#pragma once

#include "config/keys.hpp"
#include "db/fwd.hpp"
#include "db/queries/settings_rows.hpp"
#include "mobile/crypto.hpp"
#include "mobile/records.hpp"

#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace quorel::mobile {

struct MobileE2eKey {
  Bytes32 secret{};
  Bytes32 public_key{};
};

inline constexpr std::string_view kMobileKeyDamaged = "mobile_e2e_key bozuk";
inline constexpr std::string_view kProvisionPrefix = "quorel-mobile://provision#";

// The stored pair, created once when there is none: two first callers at the same moment both
// get the one pair that was stored. A row of the wrong sizes, or whose public key is not the
// secret's, is refused with kMobileKeyDamaged; a row that does not open under the master key
// gives the cipher's text. A failed read never creates a new key. Blocking.
std::expected<MobileE2eKey, std::string> load_mobile_e2e_key(db::Pool& pool, const config::Key32& master_key);

// "XXXX-XXXX": the first four bytes of the public key's SHA-256 in upper-case hexadecimal.
std::string mobile_key_fingerprint(const Bytes32& public_key);

// The pairing data; with a link row, the pairing link "quorel-mobile://provision#" and the
// unpadded URL-safe base64 of the compact, name-sorted pairing JSON (no producer token, no install
// code). Pure.
MobileProvisioningInfo build_mobile_provisioning(const std::optional<db::MobileLinkRow>& link, const Bytes32& public_key,
                                                 std::string_view tenant);

}  // namespace quorel::mobile
