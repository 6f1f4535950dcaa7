#include "core/merge_follow_up.hpp"

#include "core/events.hpp"
#include "core/state.hpp"
#include "log/log.hpp"
#include "plans/recompute.hpp"
#include "runtime/runtime.hpp"
#include "screens/registry.hpp"

namespace quorel::core {

namespace {

const std::string& merge_follow_up_target() {
  static const std::string t = log::target("commands");
  return t;
}

class AppMergeFollowUp final : public merge::MergeFollowUp {
 public:
  explicit AppMergeFollowUp(AppHandle app) : app_(std::move(app)) {}
  runtime::awaitable<void> recompute_day(std::chrono::year_month_day date) override {
    auto pool = app_.state->pool->get();
    if (!pool || !*pool) co_return;
    auto now = (app_.clock ? app_.clock : runtime::system_clock())->system_now();
    auto job = [p = *pool, date, now] { plans::recompute_after_manual_plan(p, date, now); };
    co_await runtime::spawn_blocking(std::move(job));
  }
  runtime::awaitable<std::expected<void, std::string>> reload_screen(std::int64_t screen_id) override {
    auto registry = app_.state->screen_registry->get();
    if (!registry || !*registry) co_return std::expected<void, std::string>{};
    auto reload = screens::screen_registry_reload_one(*registry, screen_id);
    co_return co_await std::move(reload);
  }

 private:
  AppHandle app_;
};

}  // namespace

std::unique_ptr<merge::MergeFollowUp> app_merge_follow_up(AppHandle app) {
  return std::make_unique<AppMergeFollowUp>(std::move(app));
}

runtime::awaitable<void> after_merge_actions(AppHandle app, merge::MergeResult result,
                                             merge::MergeFollowUp& follow_up) {
  // The merge record names each day as stored ("%Y-%m-%d" or a time text); one that names no day
  // has nothing to recompute.
  for (const auto& text : result.affected_dates) {
    auto date = plans::date_of_plan_time(text);
    if (!date) continue;
    auto recompute = follow_up.recompute_day(*date);
    co_await std::move(recompute);
  }
  // The registry is held (not the slot's lock, which must not be held across a wait) for the
  // reloads and the wake-up; a registry installed meanwhile is picked up by the next change.
  auto held = app.state->screen_registry->get();
  if (std::shared_ptr<screens::ScreenRegistry> registry = held ? *held : nullptr) {
    for (auto id : result.affected_screen_ids) {
      auto reload = follow_up.reload_screen(id);
      auto reloaded = co_await std::move(reload);
      if (!reloaded) {
        log::warn(merge_follow_up_target(), "merge sonrası ekran reload başarısız",
                  {{"screen_id", std::to_string(id)}, {"error", reloaded.error()}});
      }
    }
    screens::screen_registry_notify_all(*registry);
  }
  emit_app_event(app, event::IndividualsSynced{1});
  emit_app_event(app, event::PlansUpdated{});
  emit_app_event(app, event::PersonMergeCandidatesChanged{result.pending_merge_count});
}

runtime::awaitable<void> after_merge_actions(AppHandle app, merge::MergeResult result) {
  auto follow_up = app_merge_follow_up(app);
  auto run = after_merge_actions(std::move(app), std::move(result), *follow_up);
  co_await std::move(run);
}

runtime::awaitable<void> auto_merge_after_command_sync(AppHandle app, std::shared_ptr<db::Pool> pool,
                                                       zuv::PersonServices services) {
  auto job = [pool, merge = std::move(services.auto_merge_after_sync)]()
      -> std::expected<std::vector<merge::MergeResult>, std::string> {
    if (!merge) return std::vector<merge::MergeResult>{};
    return merge(*pool);
  };
  auto merged = co_await runtime::spawn_blocking(std::move(job));
  if (!merged) {
    log::warn(merge_follow_up_target(), "senkron sonrası otomatik kişi birleştirme başarısız",
              {{"error", merged.error()}});
    co_return;
  }
  for (auto& result : *merged) {
    auto follow = after_merge_actions(app, std::move(result));
    co_await std::move(follow);
  }
}

}  // namespace quorel::core
