// The reason phrases of HTTP status codes, for messages that name a status.
#pragma once

#include <string_view>

namespace quorel::http {

// "Not Found" for 404, "Service Unavailable" for 503; "<unknown-status>" for a code without one.
std::string_view reason_phrase(int status);

}  // namespace quorel::http
