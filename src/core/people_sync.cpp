#include "core/people_sync.hpp"

#include "core/events.hpp"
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
  auto follow_up = merge_after_people_sync(EventHub{app, app.state->events}, pool, services,
                                           "kişi birleştirme adayları yenilenemedi");
  co_await std::move(follow_up);
}
}  // namespace

runtime::awaitable<void> merge_after_people_sync(EventHub hub, std::shared_ptr<db::Pool> pool,
                                                 const zuv::PersonServices& services, std::string_view refresh_failure) {
  auto merge = [&services, pool] { return services.auto_merge_after_sync(*pool); };
  if (auto merged = co_await runtime::spawn_blocking(std::move(merge)); !merged) {
    log::warn(people_sync_target(), "senkron sonrası otomatik kişi birleştirme başarısız", {{"error", merged.error()}});
  }
  auto refresh = [&services, pool] { return services.refresh_merge_candidates(*pool); };
  auto refreshed = co_await runtime::spawn_blocking(std::move(refresh));
  if (!refreshed) {
    log::warn(people_sync_target(), std::string(refresh_failure), {{"error", refreshed.error()}});
    co_return;
  }
  emit_via_event_hub(hub, event::PersonMergeCandidatesChanged{*refreshed});
}

void spawn_initial_individuals_sync(const AppHandle& app, std::shared_ptr<db::Pool> pool,
                                    std::shared_ptr<zuv::ApiClient> client) {
  runtime::spawn(app.executor, initial_sync(app, std::move(pool), std::move(client)));
}

}  // namespace quorel::core
