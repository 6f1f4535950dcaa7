#include "pollers/services.hpp"

#include "merge/candidates.hpp"

namespace quorel::pollers {

PollerServices default_poller_services() {
  PollerServices s;
  s.people = zuv::default_person_services();
  s.auto_merge_after_sync = [](db::Pool&) -> std::expected<std::vector<MergeResult>, std::string> {
    return std::vector<MergeResult>{};
  };
  s.count_pending_merge_candidates = [](db::Pool& pool) { return merge::count_pending_merge_candidates(pool); };
  s.reload_screen = [](std::shared_ptr<screens::ScreenRegistry>,
                       std::int64_t) -> runtime::awaitable<std::expected<void, std::string>> {
    co_return std::unexpected(std::string("screen producers are not part of this build"));
  };
  return s;
}

}  // namespace quorel::pollers
