#include "core/people_sync.hpp"

#include "core/events.hpp"
#include "core/merge_follow_up.hpp"
#include "log/log.hpp"
#include "runtime/runtime.hpp"
#include "runtime/task.hpp"
#include "zuv/individuals_sync.hpp"

#include <fmt/format.h>

namespace quorel::core {

namespace {
const std::string& people_sync_target() {
  static const std::string t = log::target("commands");
  return t;
}

runtime::awaitable<void> initial_sync(AppHandle app, std::shared_ptr<db::Pool> pool,
                                      std::shared_ptr<zuv::ApiClient> client) {
  const auto services = zuv::default_person_services();
  auto sync = zuv::sync_zuv_individuals(*client, pool, std::nullopt, 100, services, app.clock);
  auto synced = co_await std::move(sync);
  std::uint64_t count = 0;
  if (synced) {
    count = *synced;
    log::info(people_sync_target(), fmt::format("bulk individuals sync: {} rows upserted", count));
  } else {
    log::warn(people_sync_target(), "bulk individuals sync failed: " + synced.error().text());
  }
  emit_app_event(app, event::IndividualsSynced{count});
  auto merge = auto_merge_after_command_sync(app, pool, services);
  co_await std::move(merge);
  auto refresh = [&services, pool] { return services.refresh_merge_candidates(*pool); };
  auto refreshed = co_await runtime::spawn_blocking(std::move(refresh));
  if (!refreshed) {
    log::warn(people_sync_target(), "kişi birleştirme adayları yenilenemedi", {{"error", refreshed.error()}});
    co_return;
  }
  emit_app_event(app, event::PersonMergeCandidatesChanged{*refreshed});
}
}  // namespace

void spawn_initial_individuals_sync(const AppHandle& app, std::shared_ptr<db::Pool> pool,
                                    std::shared_ptr<zuv::ApiClient> client) {
  runtime::spawn(app.executor, initial_sync(app, std::move(pool), std::move(client)));
}

}  // namespace quorel::core
