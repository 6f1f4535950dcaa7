// The builders of the six display-screen payloads. Each reads the day from the database as of
// `now` (one UTC instant the caller takes for the whole build), changes nothing, and fails only
// when a query fails, with nothing partial returned.
#pragma once

#include "screens/records.hpp"
#include "screens/snapshot/common.hpp"
#include "util/calendar.hpp"

namespace quorel::db {
class Pool;
}

namespace quorel::screens {

SnapshotResult<LiveFeedSnapshot> build_live_feed_snapshot(db::Pool& pool, const ScreenRecord& screen,
                                                          util::TimePoint now);
SnapshotResult<PendingSnapshot> build_pending_snapshot(db::Pool& pool, const ScreenRecord& screen, util::TimePoint now);
SnapshotResult<EducatorSessionSnapshot> build_educator_session_snapshot(db::Pool& pool, const ScreenRecord& screen,
                                                                        util::TimePoint now);
SnapshotResult<DailyAttendanceSnapshot> build_daily_attendance_snapshot(db::Pool& pool, const ScreenRecord& screen,
                                                                        util::TimePoint now);
SnapshotResult<PlanControlSnapshot> build_plan_control_snapshot(db::Pool& pool, const ScreenRecord& screen,
                                                                util::TimePoint now);
SnapshotResult<ServiceTrackingSnapshot> build_service_tracking_snapshot(db::Pool& pool, const ScreenRecord& screen,
                                                                        util::TimePoint now);

}  // namespace quorel::screens
