#include "screens/snapshot/dispatch.hpp"

#include "db/pool.hpp"
#include "screens/snapshot/builders.hpp"
#include "wire/json.hpp"
#include "util/calendar.hpp"

namespace quorel::screens {

namespace {

template <class T>
std::expected<ScreenSnapshot, std::string> as_snapshot(SnapshotResult<T> r) {
  if (!r) return std::unexpected(r.error().to_string());
  return ScreenSnapshot(std::in_place_type<T>, std::move(*r));
}

}  // namespace

std::expected<ScreenSnapshot, std::string> build_screen_snapshot_at(db::Pool& pool, const ScreenRecord& record,
                                                                    util::TimePoint now) {
  switch (record.kind) {
    case ScreenKind::live_feed: return as_snapshot(build_live_feed_snapshot(pool, record, now));
    case ScreenKind::pending: return as_snapshot(build_pending_snapshot(pool, record, now));
    case ScreenKind::educator_session_tracking: return as_snapshot(build_educator_session_snapshot(pool, record, now));
    case ScreenKind::daily_attendance: return as_snapshot(build_daily_attendance_snapshot(pool, record, now));
    case ScreenKind::plan_control: return as_snapshot(build_plan_control_snapshot(pool, record, now));
    case ScreenKind::service_tracking: return as_snapshot(build_service_tracking_snapshot(pool, record, now));
  }
  return std::unexpected(std::string("bad config_json"));
}

runtime::awaitable<std::expected<ScreenSnapshot, std::string>> build_screen_snapshot(
    std::shared_ptr<db::Pool> pool, ScreenRecord record, std::chrono::system_clock::time_point at) {
  struct Job {
    std::shared_ptr<db::Pool> pool;
    ScreenRecord record;
    std::chrono::system_clock::time_point at;
    std::expected<ScreenSnapshot, std::string> operator()() {
      return build_screen_snapshot_at(*pool, record, std::chrono::time_point_cast<std::chrono::nanoseconds>(at));
    }
  };
  Job job{std::move(pool), std::move(record), at};
  co_return co_await runtime::spawn_blocking(std::move(job));
}

std::expected<std::string, std::string> serialize_screen_snapshot(const ScreenSnapshot& snapshot) {
  return std::visit([](const auto& payload) -> std::expected<std::string, std::string> { return wire::write(payload); },
                    snapshot);
}

}  // namespace quorel::screens
