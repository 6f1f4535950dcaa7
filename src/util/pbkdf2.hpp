// PBKDF2 with HMAC-SHA-256 or HMAC-SHA-512: the database key, password hashes and the screens' keys.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace quorel::util {

enum class Pbkdf2Hash { Sha256, Sha512 };

// The bytes of RFC 8018's PBKDF2 (the same as OpenSSL's PKCS5_PBKDF2_HMAC) over `password` and
// `salt`, `rounds` rounds, filling `out`. False for zero rounds or an output longer than the scheme
// allows. A round copies the key's hashed inner and outer pads instead of setting up an HMAC again,
// so it allocates nothing: OpenSSL's loop makes and frees three digest contexts a round, which cost
// more than the hashing itself wherever malloc is slow (five times as much under the address
// sanitizer, where every test start of the program derives its database key).
bool pbkdf2_hmac(Pbkdf2Hash hash, std::string_view password, std::span<const unsigned char> salt,
                 std::uint32_t rounds, std::span<unsigned char> out);

}  // namespace quorel::util
