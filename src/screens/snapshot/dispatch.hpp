// The one place a screen record becomes that screen's current snapshot: the builder of its kind,
// and the snapshot's plaintext as the producers seal it.
#pragma once

#include "runtime/runtime.hpp"
#include "screens/records.hpp"
#include "screens/snapshot/common.hpp"
#include "util/calendar.hpp"

#include <expected>
#include <memory>
#include <string>
#include <variant>

namespace quorel::db {
class Pool;
}

namespace quorel::screens {

// One alternative per ScreenKind, in the kinds' order.
using ScreenSnapshot = std::variant<LiveFeedSnapshot, PendingSnapshot, EducatorSessionSnapshot,
                                    DailyAttendanceSnapshot, PlanControlSnapshot, ServiceTrackingSnapshot>;

// The snapshot of the record's kind as of `now`; the error is the failed build's text.
std::expected<ScreenSnapshot, std::string> build_screen_snapshot_at(db::Pool& pool, const ScreenRecord& record,
                                                                    util::TimePoint now);

// The same as of `at` (one instant for the whole build), run on the blocking pool so no runtime
// thread waits on the database.
runtime::awaitable<std::expected<ScreenSnapshot, std::string>> build_screen_snapshot(
    std::shared_ptr<db::Pool> pool, ScreenRecord record, std::chrono::system_clock::time_point at);

// The payload alone as compact UTF-8 JSON: no wrapper, no kind.
std::expected<std::string, std::string> serialize_screen_snapshot(const ScreenSnapshot& snapshot);

}  // namespace quorel::screens
