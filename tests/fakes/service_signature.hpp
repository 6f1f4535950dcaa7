// The signature the program sends ("x-signature") with its requests to the outside services under
// the service key: the HMAC-SHA256 of "METHOD\nPATH\nTENANT\nTIMESTAMP\n" followed by the body's
// SHA-256, both in lower-case hex; worked out with OpenSSL apart from the program's own code.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace quorel::fakes {

// Whether `sent` is that signature, compared in constant time.
bool service_signature_ok(std::span<const std::uint8_t> key, std::string_view method, std::string_view path,
                          std::string_view tenant, std::string_view timestamp, std::string_view body,
                          std::string_view sent);

}  // namespace quorel::fakes
