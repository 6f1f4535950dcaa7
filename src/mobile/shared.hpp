#pragma once

namespace quorel::mobile {
// The mobile companion's own record, shared between its request handling and its producers.
// Its members belong to the mobile companion.
struct MobileShared {};
}  // namespace quorel::mobile
