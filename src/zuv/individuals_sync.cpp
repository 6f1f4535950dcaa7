#include "zuv/individuals_sync.hpp"

#include "db/async.hpp"
#include "db/queries/people.hpp"
#include "db/queries/sql_builder.hpp"
#include "log/log.hpp"
#include "zuv/fetch.hpp"

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <fmt/format.h>

#include <algorithm>
#include <tuple>

namespace quorel::zuv {

namespace {

constexpr std::size_t kPlaceholderBatch = 50;

// The people of one page, upserted in a transaction of their own.
runtime::awaitable<db::Result<std::uint64_t>> upsert_people(std::shared_ptr<db::Pool> pool,
                                                            const std::vector<Individual>& people) {
  auto job = [&people](db::Connection& c) { return db::upsert_zuv_individuals(c, people); };
  co_return co_await db::with_connection(std::move(pool), std::move(job));
}

using PeoplePage = std::expected<Paginated<Individual>, ApiError>;

// One page of people: with a policy tried again after passing failures, each attempt under the
// policy's time-out; without one fetched once under the client's own.
runtime::awaitable<PeoplePage> fetch_people_page(const ApiClient& client, std::string path,
                                                 const std::optional<RetryPolicy>& policy, runtime::Clock& clock) {
  if (!policy) co_return co_await fetch_zuv_individuals(client, std::move(path));
  auto attempt = [&client, &path, &policy] {
    return fetch_zuv_individuals_with_timeout(client, path, policy->request_timeout);
  };
  co_return co_await retry_with_policy(*policy, clock, attempt);
}

SyncError refresh_failed(std::string text) {
  return SyncError::db(db::DbError::invalid_data("refresh merge candidates: " + std::move(text)));
}

// The WAL's checkpoint spacing on the run's connection while the walk writes on it. A checkpoint
// syncs both files; at the pool's spacing a walk met one every six or seven pages (two
// transactions each), most of the people phase's time in its commits. The walk spaces them
// kWalkCheckpointFrames apart, which still bounds what its commits leave unsynced, and the
// connection's own spacing is back before the run hands the connection to the pool again (the
// next commit on any connection then checkpoints what the walk left).
inline constexpr std::int64_t kWalkCheckpointFrames = 1000;

class CheckpointSpacing {
 public:
  CheckpointSpacing() = default;
  CheckpointSpacing(const CheckpointSpacing&) = delete;
  CheckpointSpacing& operator=(const CheckpointSpacing&) = delete;
  ~CheckpointSpacing() {
    // Setting the spacing does no I/O; a failure leaves the wider one, which other connections'
    // commits still checkpoint past.
    if (conn_) (void)conn_->execute_batch(fmt::format("PRAGMA wal_autocheckpoint = {}", own_frames_));
  }

  // Widens the spacing on `conn` at the walk's first page; a connection that does not answer its
  // spacing is left as it is. Only the walk's page jobs call it, one at a time.
  void widen(db::Connection& conn) {
    if (conn_ || tried_) return;
    tried_ = true;
    auto own = conn.query_value<std::int64_t>("PRAGMA wal_autocheckpoint");
    if (!own || !*own || **own <= 0 || **own >= kWalkCheckpointFrames) return;
    if (!conn.execute_batch(fmt::format("PRAGMA wal_autocheckpoint = {}", kWalkCheckpointFrames))) return;
    conn_ = &conn;
    own_frames_ = **own;
  }

 private:
  db::Connection* conn_ = nullptr;  // the run's connection once widened
  std::int64_t own_frames_ = 0;     // its spacing before the walk
  bool tried_ = false;              // whether the first page has asked
};

// What stores each page of one sync and refreshes the candidates after it: the services' run
// when they have one, else a connection of the pool for each page and the plain refresh.
struct PageStore {
  std::optional<PersonServices::Run> run;
  PersonServices::Refresh refresh;
  // Declared after the run, so it ends first, while the run still holds the connection.
  CheckpointSpacing spacing;
};

// A fetched page stored and the candidates refreshed after it.
runtime::awaitable<std::expected<void, SyncError>> store_people_page(std::shared_ptr<db::Pool> pool,
                                                                     const std::vector<Individual>& people,
                                                                     PageStore& store) {
  if (store.run) {
    // The page is written on the run's connection, so the run can tell its write from others'.
    auto job = [&people, &run = *store.run, &spacing = store.spacing, pool]() -> std::expected<void, SyncError> {
      auto conn = run.connection(*pool);
      if (!conn) return std::unexpected(SyncError::driver(std::move(conn.error())));
      spacing.widen(**conn);
      // The page's two transactions follow the last page's at once: a writer that waits (a user's
      // save, the audit writer) goes first.
      db::let_waiting_writers_in();
      if (auto stored = db::upsert_zuv_individuals(**conn, people); !stored)
        return std::unexpected(SyncError::driver(std::move(stored.error())));
      db::let_waiting_writers_in();
      std::vector<std::string> written;
      written.reserve(people.size());
      for (const auto& p : people) written.push_back(p.uuid);
      if (auto refreshed = run.refresh(written); !refreshed) return std::unexpected(refresh_failed(refreshed.error()));
      return {};
    };
    co_return co_await runtime::spawn_blocking(std::move(job));
  }
  auto stored = co_await upsert_people(pool, people);
  if (!stored) co_return std::unexpected(SyncError::driver(std::move(stored.error())));
  auto refresh_job = [&refresh = store.refresh, pool] { return refresh(*pool); };
  auto refreshed = co_await runtime::spawn_blocking(std::move(refresh_job));
  if (!refreshed) co_return std::unexpected(refresh_failed(std::move(refreshed.error())));
  co_return std::expected<void, SyncError>{};
}

}  // namespace

Individual placeholder_individual(const std::string& uuid) {
  Individual p;
  p.uuid = uuid;
  return p;
}

runtime::awaitable<std::expected<std::uint64_t, SyncError>> sync_zuv_individuals(
    const ApiClient& client, std::shared_ptr<db::Pool> pool, std::optional<RetryPolicy> policy,
    std::uint32_t page_size, const PersonServices& services, std::shared_ptr<runtime::Clock> clock) {
  using namespace boost::asio::experimental::awaitable_operators;
  if (!clock) clock = runtime::system_clock();
  // One run for the whole walk: the refresh after a page works on the people it changed.
  PageStore store;
  if (services.refresh_run) {
    store.run = services.refresh_run();
  } else {
    store.refresh = services.refresh_merge_candidates;
  }
  PeoplePage page = co_await fetch_people_page(client, individuals_first_page_path(page_size), policy, *clock);
  std::uint64_t received = 0;
  std::uint32_t stored_pages = 0;
  while (true) {
    if (!page) co_return std::unexpected(SyncError::api(std::move(page.error())));
    if (page->results.empty()) co_return received;

    // The next page is on its way while this one is written and the candidates refreshed; it is
    // looked at only once they are done, so a page that cannot be fetched still leaves every page
    // before it stored and refreshed. No page past the last one the walk may store is asked for.
    std::optional<std::string> next;
    if (page->next && stored_pages + 1 < kMaxPeoplePages) next = next_page_path(*page->next);
    std::expected<void, SyncError> stored;
    PeoplePage following;
    if (next) {
      std::tie(stored, following) = co_await (store_people_page(pool, page->results, store) &&
                                              fetch_people_page(client, std::move(*next), policy, *clock));
    } else {
      stored = co_await store_people_page(pool, page->results, store);
    }
    if (!stored) co_return std::unexpected(std::move(stored.error()));

    received += page->results.size();
    ++stored_pages;
    if (!page->next || stored_pages >= kMaxPeoplePages) co_return received;
    page = std::move(following);
  }
}

runtime::awaitable<std::expected<std::vector<Individual>, SyncError>> fetch_all_zuv_individuals(
    const ApiClient& client, std::uint32_t page_size) {
  std::vector<Individual> all;
  std::string path = individuals_first_page_path(page_size);
  for (std::uint32_t pages = 0;;) {
    auto page = co_await fetch_zuv_individuals(client, path);
    if (!page) co_return std::unexpected(SyncError::api(std::move(page.error())));
    if (page->results.empty()) break;
    std::move(page->results.begin(), page->results.end(), std::back_inserter(all));
    ++pages;
    if (!page->next || pages >= kMaxPeoplePages) break;
    path = next_page_path(*page->next);
  }
  co_return all;
}

runtime::awaitable<std::expected<std::vector<Individual>, SyncError>> ensure_zuv_individuals(
    const ApiClient& client, std::shared_ptr<db::Pool> pool, std::set<std::string> uuids) {
  std::vector<std::string> missing;
  auto check = [&uuids, &missing](db::Connection& c) -> db::Result<void> {
    const std::vector<std::string> asked(uuids.begin(), uuids.end());
    auto named = db::select_named_individual_uuids(c, asked);
    if (!named) return std::unexpected(named.error());
    for (const auto& uuid : asked)
      if (!named->contains(uuid)) missing.push_back(uuid);
    return {};
  };
  if (!uuids.empty()) {
    auto checked = co_await db::with_connection(pool, std::move(check));
    if (!checked) co_return std::unexpected(SyncError::driver(std::move(checked.error())));
  }
  std::vector<Individual> result;
  if (missing.empty()) co_return result;

  auto listed = co_await fetch_all_zuv_individuals(client, kFullListPageSize);
  if (!listed) co_return std::unexpected(std::move(listed.error()));
  auto upserted = co_await upsert_people(pool, *listed);
  if (!upserted) co_return std::unexpected(SyncError::driver(std::move(upserted.error())));

  std::vector<std::string> absent;
  for (const auto& uuid : missing) {
    auto it = std::find_if(listed->begin(), listed->end(), [&uuid](const Individual& p) { return p.uuid == uuid; });
    if (it != listed->end())
      result.push_back(*it);
    else
      absent.push_back(uuid);
  }
  if (!absent.empty()) {
    log::warn(log::target("sync::individuals"), "individuals absent from ZUV list; storing empty-name placeholders",
              {{"count", std::to_string(absent.size())}});
    auto write = [&absent](db::Connection& c) { return insert_individual_placeholders(c, absent); };
    auto written = co_await db::with_connection(pool, std::move(write));
    if (!written) co_return std::unexpected(SyncError::driver(std::move(written.error())));
    for (const auto& uuid : absent) result.push_back(placeholder_individual(uuid));
  }
  co_return result;
}

db::Result<std::uint64_t> insert_individual_placeholders(db::Connection& conn, std::span<const std::string> uuids) {
  if (uuids.empty()) return 0;
  auto tx = db::Transaction::deferred(conn);
  if (!tx) return std::unexpected(tx.error());
  std::uint64_t total = 0;
  for (std::size_t at = 0; at < uuids.size(); at += kPlaceholderBatch) {
    auto chunk = uuids.subspan(at, std::min(kPlaceholderBatch, uuids.size() - at));
    db::SqlBuilder b("INSERT INTO individuals (uuid, full_name) VALUES ");
    for (std::size_t i = 0; i < chunk.size(); ++i) {
      if (i) b.push(", ");
      b.push("(").bind(chunk[i]).push(", ").bind(std::string()).push(")");
    }
    b.push(" ON CONFLICT(uuid) DO NOTHING");
    auto changed = b.execute(conn);
    if (!changed) return std::unexpected(changed.error());
    total += static_cast<std::uint64_t>(*changed);
  }
  if (auto r = tx->commit(); !r) return std::unexpected(r.error());
  return total;
}

}  // namespace quorel::zuv
