#include "pollers/manual_match_poller.hpp"

#include "db/async.hpp"
#include "db/queries/activities.hpp"
#include "log/log.hpp"
#include "pollers/fan_out.hpp"
#include "runtime/runtime.hpp"
#include "zuv/activity_store.hpp"
#include "zuv/fetch.hpp"
#include "zuv/individuals_sync.hpp"
#include "util/calendar.hpp"
#include "zuv/verify.hpp"

#include <boost/asio/experimental/awaitable_operators.hpp>

#include <algorithm>
#include <map>
#include <set>
#include <unordered_set>

namespace quorel::pollers {

namespace {

const std::string& manual_match_target() {
  static const std::string t = log::target("poller::manual_match");
  return t;
}

using Sweep = std::expected<std::vector<db::Activity>, std::string>;
using CanonicalMap = std::map<std::string, std::string>;

// One pooled connection per person, given back after its lookup.
std::expected<CanonicalMap, std::string> resolve_all(db::Pool& pool, const std::set<std::string>& uuids,
                                                     const zuv::PersonServices& people) {
  CanonicalMap out;
  for (const auto& uuid : uuids) {
    auto conn = pool.acquire();
    if (!conn) {
      log::error(log::target("service::people"), "people service internal error",
                 {{"context", "acquire canonical resolver connection"}, {"error", conn.error()}});
      return std::unexpected(std::string("internal_error"));
    }
    auto canonical = people.resolve_canonical_person(**conn, uuid);
    if (!canonical) return std::unexpected(std::string(canonical.error().code()));
    out.emplace(uuid, std::move(*canonical));
  }
  return out;
}

bool materially_changed(const db::Activity& fetched, const db::ActivityMatchState* stored) {
  return !stored || stored->individual_uuid != fetched.individual_uuid ||
         stored->is_matched_manually != fetched.is_matched_manually ||
         stored->manual_match_time != fetched.manual_match_time;
}

}  // namespace

runtime::awaitable<Sweep> sweep_manual_matches(std::shared_ptr<db::Pool> pool, const zuv::ApiClient& client,
                                               const PollerServices& services, std::shared_ptr<runtime::Clock> clock) {
  if (!clock) clock = runtime::system_clock();
  std::vector<db::Activity> collected;
  // Readings that arrive between two page reads move the list down under the sweep, and the next
  // page lists again the last ones of the page before: each is written and announced once.
  std::unordered_set<std::string> taken;
  std::uint32_t pages = 0;
  std::string path = zuv::manually_matched_activities_path(1, kManualMatchPageSize);
  while (true) {
    auto page = co_await zuv::fetch_activity_page(client, path);
    if (!page) co_return std::unexpected(zuv::to_string(page.error()));
    for (auto& a : page->results) {
      if (taken.insert(a.uuid).second) collected.push_back(std::move(a));
    }
    ++pages;
    if (!page->next) break;
    if (pages >= kMaxManualMatchPages) {
      log::warn(manual_match_target(), "manual match sweep: reached max pages, stopping", {{"pages", std::to_string(pages)}});
      break;
    }
    path = zuv::next_page_path(*page->next);
  }
  if (collected.empty()) {
    log::debug(manual_match_target(), "manual match sweep: no manual matches");
    co_return std::vector<db::Activity>{};
  }
  // A reading whose time does not read is refused, as the poller and the verification refuse it:
  // stored, it would be a reading no day can place. One stored already stays as it is.
  const auto readable_end = std::stable_partition(collected.begin(), collected.end(),
                                                  [](const db::Activity& a) { return a.activity_time.value().has_value(); });
  if (readable_end != collected.end()) {
    log::warn(manual_match_target(), "manual match sweep: activities with a time that does not read left as stored",
              {{"count", std::to_string(collected.end() - readable_end)},
               {"uuid", readable_end->uuid},
               {"activity_time", readable_end->activity_time.text()}});
    collected.erase(readable_end, collected.end());
    if (collected.empty()) co_return std::vector<db::Activity>{};
  }

  std::set<std::string> people_named;
  for (const auto& a : collected) people_named.insert(a.individual_uuid);
  auto ensured = co_await zuv::ensure_zuv_individuals(client, pool, people_named);
  if (!ensured) co_return std::unexpected(ensured.error().text());
  std::size_t people_written = ensured->size();

  auto resolve_job = [&pool, &people_named, &services] { return resolve_all(*pool, people_named, services.people); };
  auto canonical = co_await runtime::spawn_blocking(std::move(resolve_job));
  if (!canonical) co_return std::unexpected(std::move(canonical.error()));
  for (auto& a : collected) a.individual_uuid = canonical->at(a.individual_uuid);

  std::vector<std::string> uuids;
  uuids.reserve(collected.size());
  for (const auto& a : collected) uuids.push_back(a.uuid);
  auto read_job = [&uuids](db::Connection& c) { return db::select_activity_match_states(c, uuids); };
  auto stored = co_await db::with_connection(pool, std::move(read_job));
  if (!stored) co_return std::unexpected(db::DbError::query(stored.error()).to_string());

  std::vector<db::Activity> kept;
  for (auto& a : collected) {
    auto found = stored->find(a.uuid);
    if (materially_changed(a, found == stored->end() ? nullptr : &found->second)) kept.push_back(std::move(a));
  }
  if (kept.empty()) {
    log::debug(manual_match_target(), "manual match sweep: no material changes");
    co_return std::vector<db::Activity>{};
  }

  auto stamp = util::rfc3339_utc(clock->system_now());
  for (auto& a : kept) {
    if (!a.local_inserted_at) a.local_inserted_at = stamp;
  }
  auto written = co_await zuv::store_zuv_activities(client, pool, kept, true, services.people);
  if (!written) co_return std::unexpected(written.error().text());
  people_written += written->people.size();

  if (people_written > 0) {
    auto refresh_job = [&services, &pool] { return services.people.refresh_merge_candidates(*pool); };
    auto refreshed = co_await runtime::spawn_blocking(std::move(refresh_job));
    if (!refreshed) {
      log::warn(manual_match_target(), "manual match sonrası kişi birleştirme adayları yenilenemedi", {{"error", refreshed.error()}});
    }
  }

  std::reverse(kept.begin(), kept.end());
  log::info(manual_match_target(), "manual match sweep ok", {{"changed", std::to_string(kept.size())}});
  co_return kept;
}

PollerHandle spawn_manual_match_poller(const core::AppPort& app, std::shared_ptr<db::Pool> pool,
                                            std::shared_ptr<zuv::ApiClient> client,
                                            std::shared_ptr<screens::ScreenRegistry> registry,
                                            attendance::AutoComputeSender auto_compute, PollerServices services) {
  auto handle = std::make_shared<runtime::StoppableTask>();
  auto context = std::make_shared<const ManualMatchPollerContext>(ManualMatchPollerContext{
      app, std::move(pool), std::move(client), std::move(registry), std::move(auto_compute), std::move(services)});
  handle->task = runtime::spawn(app.executor, run_manual_match_poller(std::move(context), handle->stop.subscribe()));
  return handle;
}

runtime::awaitable<void> run_manual_match_poller(std::shared_ptr<const ManualMatchPollerContext> context,
                                                 runtime::StopReceiver stop) {
  using namespace boost::asio::experimental::awaitable_operators;
  const auto& cx = *context;
  log::info(manual_match_target(), "manual match poller started");
  while (true) {
    if (stop.is_stopped()) {
      log::info(manual_match_target(), "manual match poller stopped");
      co_return;
    }
    auto swept = co_await sweep_manual_matches(cx.pool, *cx.client, cx.services, cx.app.clock);
    if (!swept) {
      log::warn(manual_match_target(), "manual match sweep failed", {{"err", swept.error()}});
    } else if (!swept->empty()) {
      auto fanned = fan_out_activity_changes(*cx.registry, cx.auto_compute, *swept);
      if (!fanned) log::warn(manual_match_target(), "manual match activity fan-out failed", {{"error", fanned.error()}});
      cx.app.emit(core::event::ActivityNew{std::move(*swept)});
      auto count_job = [&cx] { return cx.services.count_pending_merge_candidates(*cx.pool); };
      auto pending = co_await runtime::spawn_blocking(std::move(count_job));
      if (pending) {
        cx.app.emit(core::event::PersonMergeCandidatesChanged{*pending});
      } else {
        log::warn(manual_match_target(), "manual match pending merge count okunamadı", {{"error", pending.error()}});
      }
    }
    // A stop signal whose sending side is gone (the handle dropped without a stop) ends the task:
    // the wait would otherwise end at once on every pass.
    auto sleep = cx.app.clock->sleep(kManualMatchEvery);
    auto woke = co_await (std::move(sleep) || stop.wait());
    if (woke.index() == 1 && !std::get<1>(woke)) {
      log::info(manual_match_target(), "manual match poller handle dropped without a stop; ending");
      co_return;
    }
  }
}

}  // namespace quorel::pollers
