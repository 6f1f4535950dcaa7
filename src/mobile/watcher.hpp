// The lesson watcher of the mobile companion: once a minute it looks at today's lessons and
// reports, once per lesson, kind and day, an educator still absent after the planned start
// ("educator_absent") and a lesson still incomplete after its planned end ("no_checkout"): an
// application event for the interfaces and the phones, and a signed push request to the maker's
// mobile service.
#pragma once

#include "attendance/drafts.hpp"
#include "core/port.hpp"
#include "db/fwd.hpp"
#include "mobile/dispatch.hpp"
#include "runtime/sync.hpp"
#include "util/calendar.hpp"
#include "wire/text.hpp"

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace quorel::mobile {

struct DueNotification {
  std::string educator_display;
  util::OffsetInstant start_at;
  util::OffsetInstant end_at;
  std::int64_t plan_id = 0;
  std::string kind;  // "educator_absent" or "no_checkout"
  bool operator==(const DueNotification&) const = default;
};

// For each camera-checked lesson in row order: "educator_absent" when its start has come and the
// educator is rated absent, then "no_checkout" when its end has come and
// the educator or a student is rated incomplete. Never fails.
std::vector<DueNotification> collect_due_notifications(util::TimePoint now,
                                                       const std::vector<attendance::PlanDraft>& drafts);

inline constexpr std::string_view kPushNotifyPath = "/push/notify";

// POST base + "/push/notify" with {"kind","lesson_ref"}, signed like the registration; nothing
// for an empty base. A failure is only logged ("mobil push başarısız: status N" / "http: …").
// Blocking.
void send_push_notification(const PushClient& push, std::string_view kind, std::string_view lesson_ref,
                            std::chrono::system_clock::time_point now = std::chrono::system_clock::now());

struct MobileWatcherOptions {
  std::chrono::milliseconds period{60000};
};

// One pass: today's drafts (today at UTC+03:00 by the port's clock), the due situations, each
// recorded in notifications_sent; the newly recorded ones are raised and pushed. The watcher
// body runs a pass at once and then every period until its stop signal is set (seen within a
// second while it sleeps).
runtime::awaitable<void> run_mobile_watcher_pass(const core::AppPort& port, std::shared_ptr<db::Pool> pool,
                                                 std::shared_ptr<const PushClient> push);
runtime::awaitable<void> run_mobile_watcher(core::AppPort port, std::shared_ptr<db::Pool> pool, PushClient push,
                                            runtime::StopReceiver stop, MobileWatcherOptions options = {});
std::shared_ptr<runtime::StopSignal> start_mobile_watcher(core::AppPort port, std::shared_ptr<db::Pool> pool,
                                                          PushClient push, MobileWatcherOptions options = {});

}  // namespace quorel::mobile
