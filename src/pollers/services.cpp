#include "pollers/services.hpp"

#include "merge/auto_merge.hpp"
#include "merge/candidates.hpp"
#include "screens/registry.hpp"

namespace quorel::pollers {

PollerServices default_poller_services() {
  PollerServices s;
  s.people = zuv::default_person_services();
  s.auto_merge_after_sync = [](db::Pool& pool) -> std::expected<std::vector<MergeResult>, std::string> {
    auto merged = merge::auto_merge_after_sync(pool);
    if (!merged) return std::unexpected(merged.error());
    std::vector<MergeResult> out;
    out.reserve(merged->size());
    for (auto& m : *merged)
      out.push_back({std::move(m.source_uuid), std::move(m.target_uuid), std::move(m.affected_dates),
                     std::move(m.affected_screen_ids)});
    return out;
  };
  s.count_pending_merge_candidates = [](db::Pool& pool) { return merge::count_pending_merge_candidates(pool); };
  s.reload_screen = [](std::shared_ptr<screens::ScreenRegistry> registry,
                       std::int64_t id) -> runtime::awaitable<std::expected<void, std::string>> {
    if (!registry) co_return std::expected<void, std::string>{};
    co_return co_await screens::screen_registry_reload_one(std::move(registry), id);
  };
  return s;
}

}  // namespace quorel::pollers
