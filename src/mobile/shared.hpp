#pragma once

#include "mobile/day_views.hpp"

#include <memory>

namespace quorel::mobile {
// The mobile companion's own record, shared between its request handling and its producers.
// Its members belong to the mobile companion.
struct MobileShared {
  // Today's lesson drafts, shared by every phone session's views and pushes.
  std::shared_ptr<DayDraftCache> day_cache = std::make_shared<DayDraftCache>();
};
}  // namespace quorel::mobile
