#include "mobile/watcher.hpp"

#include "attendance/day.hpp"
#include "cloud/endpoints.hpp"
#include "cloud/signed_request.hpp"
#include "db/pool.hpp"
#include "log/log.hpp"
#include "mobile/day_views.hpp"
#include "net/http_client.hpp"
#include "runtime/runtime.hpp"
#include "runtime/task.hpp"
#include "util/calendar.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <utility>

namespace quorel::mobile {

namespace {

// How long a stop may wait to be seen while the watcher sleeps.
constexpr std::chrono::seconds kWatcherStopSlice{1};

const std::string& watcher_target() {
  static const std::string t = log::target("mobile::watcher");
  return t;
}

struct PassOutcome {
  std::vector<DueNotification> fresh;  // recorded now, in order
  std::optional<std::string> error;
};

// The database side of a pass. Blocking.
PassOutcome record_due_notifications(db::Pool& pool, std::chrono::system_clock::time_point sys_now,
                                     std::chrono::year_month_day today) {
  PassOutcome out;
  const auto now = std::chrono::time_point_cast<std::chrono::nanoseconds>(sys_now);
  auto drafts = attendance::build_day_drafts_for_date(pool, today, sys_now);
  if (!drafts) {
    out.error = drafts.error();
    return out;
  }
  for (auto& due : collect_due_notifications(now, *drafts)) {
    auto inserted = pool.execute("INSERT OR IGNORE INTO notifications_sent (plan_id, kind, for_date) VALUES (?1, ?2, ?3)",
                                 due.plan_id, due.kind, util::local_date(due.start_at.instant));
    if (!inserted) {
      out.error = inserted.error();
      return out;
    }
    if (*inserted == 0) continue;  // reported before
    out.fresh.push_back(std::move(due));
  }
  return out;
}

runtime::awaitable<void> push_in_background(std::shared_ptr<const PushClient> push, std::string kind,
                                            std::string lesson_ref) {
  auto send = [push, kind = std::move(kind), ref = std::move(lesson_ref)] {
    send_push_notification(*push, kind, ref);
  };
  co_await runtime::spawn_blocking(std::move(send));
}

}  // namespace

std::vector<DueNotification> collect_due_notifications(util::TimePoint now,
                                                       const std::vector<attendance::PlanDraft>& drafts) {
  std::vector<DueNotification> out;
  for (const auto& d : drafts) {
    if (!d.lesson_kind.camera_check) continue;
    auto due = [&](std::string kind) {
      out.push_back({d.educator.display_name, d.start_at, d.end_at, d.plan_id, std::move(kind)});
    };
    if (d.educator.status == attendance::LessonOutcome::absent && now >= d.start_at.instant) due("educator_absent");
    bool incomplete = d.educator.status == attendance::LessonOutcome::incomplete;
    for (const auto& s : d.students) incomplete = incomplete || s.status == attendance::LessonOutcome::incomplete;
    if (incomplete && now >= d.end_at.instant) due("no_checkout");
  }
  return out;
}

void send_push_notification(const PushClient& push, std::string_view kind, std::string_view lesson_ref,
                            std::chrono::system_clock::time_point now) {
  std::string_view base = push.base_url;
  while (!base.empty() && base.back() == '/') base.remove_suffix(1);
  if (base.empty()) return;
  auto failed = [](const std::string& why) { log::warn(watcher_target(), "mobil push başarısız: " + why); };
  // The request names the lesson to the service.
  if (!cloud::private_base_allowed(base)) return failed("http: mobile service address must use https");
  if (!push.signing_key) return failed("http: no service key to sign with");
  if (!push.http) return failed("http: no client");
  nlohmann::ordered_json body_json;
  body_json["kind"] = kind;
  body_json["lesson_ref"] = lesson_ref;
  const std::string body = body_json.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  auto req = cloud::signed_post_request(*push.signing_key, push.tenant, base, kPushNotifyPath, body,
                                        std::chrono::seconds(30), now);
  auto resp = push.http->send(req);
  if (!resp) return failed("http: " + resp.error().message);
  if (resp->status < 200 || resp->status > 299) failed("status " + std::to_string(resp->status));
}

runtime::awaitable<void> run_mobile_watcher_pass(const core::AppPort& port, std::shared_ptr<db::Pool> pool,
                                                 std::shared_ptr<const PushClient> push) {
  auto clock = port.clock ? port.clock : runtime::system_clock();
  const auto now = clock->system_now();
  const auto today = mobile_today(*clock);
  auto record = [pool, now, today] { return record_due_notifications(*pool, now, today); };
  auto recording = runtime::spawn_blocking(std::move(record));
  auto outcome = co_await std::move(recording);
  for (auto& due : outcome.fresh) {
    const auto ref = std::to_string(due.plan_id);
    if (port.emit) {
      port.emit(core::event::NotificationRaised{
          core::LessonNotification{due.plan_id, due.kind, due.educator_display, util::rfc3339(due.start_at),
                                   util::rfc3339(due.end_at)}});
    }
    // The watcher does not wait for the service.
    runtime::spawn(port.executor, push_in_background(push, due.kind, ref));
  }
  if (outcome.error) log::warn(watcher_target(), "watcher tick hatası: " + *outcome.error);
}

runtime::awaitable<void> run_mobile_watcher(core::AppPort port, std::shared_ptr<db::Pool> pool, PushClient push,
                                            runtime::StopReceiver stop, MobileWatcherOptions options) {
  auto shared_push = std::make_shared<const PushClient>(std::move(push));
  auto clock = port.clock ? port.clock : runtime::system_clock();
  for (;;) {
    if (stop.is_stopped()) break;
    auto pass = run_mobile_watcher_pass(port, pool, shared_push);
    co_await std::move(pass);
    // Slept in slices with a look at the stop signal between them: a pending timer ends with
    // the runtime, where a task parked on the signal would outlive it.
    const auto until = clock->steady_now() + options.period;
    for (;;) {
      if (stop.is_stopped()) break;
      const auto left = until - clock->steady_now();
      if (left <= std::chrono::nanoseconds::zero()) break;
      auto sleeping = clock->sleep(std::min<std::chrono::nanoseconds>(left, kWatcherStopSlice));
      co_await std::move(sleeping);
    }
  }
  log::info(watcher_target(), "mobile watcher stopped");
}

std::shared_ptr<runtime::StopSignal> start_mobile_watcher(core::AppPort port, std::shared_ptr<db::Pool> pool,
                                                          PushClient push, MobileWatcherOptions options) {
  auto signal = std::make_shared<runtime::StopSignal>();
  auto ex = port.executor;
  runtime::spawn(ex, run_mobile_watcher(std::move(port), std::move(pool), std::move(push), signal->subscribe(),
                                        options));
  return signal;
}

}  // namespace quorel::mobile
