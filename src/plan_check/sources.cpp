#include "plan_check/sources.hpp"

#include "lesson_hours/service.hpp"
#include "plan_import/credentials.hpp"
#include "plan_import/import.hpp"
#include "runtime/runtime.hpp"

#include <utility>

namespace quorel::plan_check {

namespace {

runtime::awaitable<RangeFetchResult> fetch_range_from_provider(std::shared_ptr<db::Pool> pool, config::Key32 key,
                                                               std::string provider, std::chrono::year_month_day start,
                                                               std::chrono::year_month_day end) {
  auto load_access = [pool, key, provider] { return plan_import::load_provider_access(key, *pool, provider); };
  auto access = co_await runtime::spawn_blocking(std::move(load_access));
  if (!access) co_return std::unexpected(std::move(access.error()));
  co_return co_await plan_import::fetch_provider_range(std::move(provider), pool, key, std::move(*access), start, end);
}

}  // namespace

PlanCheckSources provider_sources(std::shared_ptr<db::Pool> pool, config::Key32 master_key) {
  PlanCheckSources s;
  s.fetch_range = [pool, master_key](std::string provider, std::chrono::year_month_day start,
                                     std::chrono::year_month_day end) {
    return fetch_range_from_provider(pool, master_key, std::move(provider), start, end);
  };
  s.preview_day = [pool, master_key](plan_import::ProviderKind provider, std::chrono::year_month_day day) {
    return lesson_hours::saat_preview(pool, master_key, day, provider);
  };
  s.write_back = [pool, master_key](plan_import::ProviderKind provider, std::chrono::year_month_day first,
                                    std::chrono::year_month_day last, SaatProgressFn progress,
                                    std::optional<plans::ConfirmedRows> confirmed) {
    return auto_sync::walk_saat_range(pool, master_key, provider, first, last, std::move(progress),
                                      std::move(confirmed));
  };
  s.import = [pool](const std::string& provider, plan_import::ImportFetchResult fetched, bool create_local_unmatched,
                    bool update_on_time_change) {
    return auto_sync::apply_fetched_import(*pool, provider, std::move(fetched), create_local_unmatched,
                                           update_on_time_change);
  };
  return s;
}

}  // namespace quorel::plan_check
