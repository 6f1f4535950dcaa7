#include "pollers/services.hpp"

#include "screens/registry.hpp"

#include "db/queries/row.hpp"

namespace quorel::pollers {

PollerServices default_poller_services() {
  PollerServices s;
  s.people = zuv::default_person_services();
  s.auto_merge_after_sync = [](db::Pool&) -> std::expected<std::vector<MergeResult>, std::string> {
    return std::vector<MergeResult>{};
  };
  s.count_pending_merge_candidates = [](db::Pool& pool) -> std::expected<std::uint64_t, std::string> {
    auto n = db::on_pool(pool, [](db::Connection& c) {
      return db::query_one_value<std::int64_t>(
          c,
          "SELECT COUNT(*) FROM person_merge_candidates c "
          "JOIN individuals a ON a.uuid = c.person_a_uuid "
          "JOIN individuals b ON b.uuid = c.person_b_uuid "
          "WHERE c.status = 'pending' AND a.merged_into_uuid IS NULL AND b.merged_into_uuid IS NULL");
    });
    if (!n) return std::unexpected(n.error());
    return *n < 0 ? 0 : static_cast<std::uint64_t>(*n);
  };
  s.reload_screen = [](std::shared_ptr<screens::ScreenRegistry> registry,
                       std::int64_t id) -> runtime::awaitable<std::expected<void, std::string>> {
    if (registry) co_await screens::screen_registry_reload_one(std::move(registry), id);
    co_return std::expected<void, std::string>{};
  };
  return s;
}

}  // namespace quorel::pollers
