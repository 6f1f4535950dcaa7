#include "pollers/activity_poller.hpp"

#include "log/log.hpp"
#include "runtime/runtime.hpp"
#include "zuv/individuals_sync.hpp"
#include "util/calendar.hpp"
#include "zuv/verify.hpp"

#include <boost/asio/experimental/awaitable_operators.hpp>

#include <algorithm>

namespace quorel::pollers {

namespace {

const std::string& activity_target() {
  static const std::string t = log::target("poller::task");
  return t;
}

// The handle in the application state is a plain stoppable task; the one made here also carries
// the interval signal. The deleter marks such handles, so the interval can be reached again from
// the state's handle without guessing at its type.
struct ActivityPollerTask : runtime::StoppableTask {
  explicit ActivityPollerTask(std::uint64_t secs) : interval(secs) {}
  runtime::WatchSender<std::uint64_t> interval;
};
struct ActivityPollerDeleter {
  void operator()(runtime::StoppableTask* t) const { delete static_cast<ActivityPollerTask*>(t); }
};

// A wait of u64 seconds must neither drop below 1 s nor overflow the clock's duration.
std::chrono::seconds wait_for(std::uint64_t secs) {
  return std::chrono::seconds(std::clamp<std::uint64_t>(secs, 1, 86400));
}

std::uint64_t whole_ms(std::chrono::steady_clock::duration d) {
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
  return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

void emit_merges_done(const ActivityPollerContext& cx, const std::expected<void, std::string>& fanned) {
  if (!fanned) log::error(activity_target(), "otomatik merge fan-out failed", {{"error", fanned.error()}});
  cx.app.emit(core::event::PlansUpdated{});
}

}  // namespace

PollerHandle spawn_activity_poller(const core::AppPort& app, std::shared_ptr<db::Pool> pool,
                                        std::shared_ptr<zuv::ApiClient> client, std::uint64_t interval_secs,
                                        std::shared_ptr<screens::ScreenRegistry> registry,
                                        attendance::AutoComputeSender auto_compute, PollerServices services) {
  auto* raw = new ActivityPollerTask(interval_secs);
  PollerHandle handle(raw, ActivityPollerDeleter{});
  auto context = std::make_shared<const ActivityPollerContext>(ActivityPollerContext{
      app, std::move(pool), std::move(client), std::move(registry), std::move(auto_compute), std::move(services)});
  raw->task = runtime::spawn(app.executor,
                             run_activity_poller(std::move(context), raw->stop.subscribe(), raw->interval.subscribe()));
  return handle;
}

bool send_polling_interval(const PollerHandle& handle, std::uint64_t seconds) {
  if (!handle || !std::get_deleter<ActivityPollerDeleter>(handle)) return false;
  return static_cast<ActivityPollerTask*>(handle.get())->interval.send(seconds);
}

runtime::awaitable<void> periodic_people_scan(const ActivityPollerContext& cx) {
  const std::string people_target = log::target("sync::individuals");
  auto synced = co_await zuv::sync_zuv_individuals(*cx.client, cx.pool, std::nullopt, kPeopleScanPageSize,
                                                   cx.services.people, cx.app.clock);
  if (!synced) {
    log::warn(people_target, "periyodik Zuv kişi listesi taraması başarısız", {{"error", synced.error().text()}});
  }
  auto merge_job = [&cx] { return cx.services.auto_merge_after_sync(*cx.pool); };
  auto merged = co_await runtime::spawn_blocking(std::move(merge_job));
  std::vector<MergeResult> merges;
  if (merged) {
    merges = std::move(*merged);
  } else {
    log::warn(people_target, "liste taraması sonrası otomatik kişi birleştirme başarısız", {{"error", merged.error()}});
  }
  auto refresh_job = [&cx] { return cx.services.people.refresh_merge_candidates(*cx.pool); };
  auto refreshed = co_await runtime::spawn_blocking(std::move(refresh_job));
  if (!refreshed) {
    log::warn(people_target, "liste taraması sonrası birleştirme adayları yenilenemedi", {{"error", refreshed.error()}});
  }

  if (synced) cx.app.emit(core::event::IndividualsSynced{*synced});
  if (!merges.empty()) {
    auto fanned = co_await fan_out_auto_merges(cx.registry, cx.auto_compute, std::move(merges), cx.services);
    emit_merges_done(cx, fanned);
  }
  if (refreshed) cx.app.emit(core::event::PersonMergeCandidatesChanged{*refreshed});
}

runtime::awaitable<void> run_activity_poller(std::shared_ptr<const ActivityPollerContext> context,
                                             runtime::StopReceiver stop,
                                             runtime::WatchReceiver<std::uint64_t> interval_signal) {
  using namespace boost::asio::experimental::awaitable_operators;
  const auto& cx = *context;
  auto& clock = *cx.app.clock;
  log::info(activity_target(), "poller started");
  auto last_scan = clock.steady_now();
  // What the polls learn of the server lasts the run: a new client or address starts a new run.
  PollRun run;

  while (true) {
    if (stop.is_stopped()) {
      log::info(activity_target(), "poller shutdown requested");
      co_return;
    }
    const std::uint64_t interval = interval_signal.current();
    const auto started = clock.steady_now();
    const auto started_at = clock.system_now();

    if (started - last_scan >= kPeopleScanEvery) {
      last_scan = started;
      co_await periodic_people_scan(cx);
    }

    auto polled = co_await poll_in_current_mode(cx.pool, *cx.client, cx.services, cx.app.clock, &run);
    core::StatusTick tick;
    tick.last_poll = util::rfc3339_utc(started_at);
    tick.duration_ms = static_cast<std::int64_t>(whole_ms(clock.steady_now() - started));
    if (polled) {
      auto& outcome = *polled;
      if (!outcome.activities.empty()) {
        auto fanned = fan_out_activity_changes(*cx.registry, cx.auto_compute, outcome.activities);
        if (!fanned) log::error(activity_target(), "activity change fan-out failed", {{"error", fanned.error()}});
      }
      if (outcome.people_added != 0) cx.app.emit(core::event::IndividualsSynced{outcome.people_added});
      if (!outcome.merges.empty()) {
        auto fanned = co_await fan_out_auto_merges(cx.registry, cx.auto_compute, std::move(outcome.merges), cx.services);
        emit_merges_done(cx, fanned);
      }
      if (outcome.candidates_refreshed) {
        cx.app.emit(core::event::PersonMergeCandidatesChanged{outcome.candidate_count});
      }
      tick.new_count = outcome.activities.size();
      tick.pages_fetched = outcome.pages_fetched;
      tick.status = "ok";
      cx.app.emit(core::event::ActivityNew{std::move(outcome.activities)});
    } else {
      auto text = polled.error().text();
      log::error(activity_target(), "poll failed", {{"msg", text}});
      tick.status = "error";
      tick.error = std::move(text);
    }
    cx.app.emit(core::event::StatusTickEvent{std::move(tick)});

    // A signal whose sending side is gone (the handle dropped without a stop) ends the task: its
    // wait would otherwise end at once on every pass.
    auto sleep = clock.sleep(wait_for(interval));
    auto woke = co_await (std::move(sleep) || interval_signal.changed() || stop.wait());
    bool closed = (woke.index() == 1 && !std::get<1>(woke)) || (woke.index() == 2 && !std::get<2>(woke));
    if (closed) {
      log::info(activity_target(), "poller handle dropped without a stop; ending");
      co_return;
    }
  }
}

}  // namespace quorel::pollers
