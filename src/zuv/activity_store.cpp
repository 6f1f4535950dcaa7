#include "zuv/activity_store.hpp"

#include "db/async.hpp"
#include "db/queries/sql_builder.hpp"
#include "zuv/individuals_sync.hpp"

#include <algorithm>
#include <map>
#include <set>
#include <variant>

namespace quorel::zuv {

namespace {

constexpr std::size_t kActivityBatch = 50;

// What one attempt inside the write transaction came to.
struct Retry {};
using AttemptResult = std::variant<std::uint64_t, Retry, SyncError>;

void push_activity_values(db::SqlBuilder& b, std::span<const Activity> chunk) {
  for (std::size_t i = 0; i < chunk.size(); ++i) {
    const Activity& a = chunk[i];
    if (i) b.push(", ");
    b.push("(").bind(a.uuid).push(", ").bind(a.individual_uuid).push(", ");
    b.bind(std::string(db::activity_type_text(a.activity_type))).push(", ").bind(a.activity_time).push(", ");
    b.bind(std::int64_t{a.is_matched_manually ? 1 : 0}).push(", ").bind(a.manual_match_time).push(", ");
    b.bind(a.manual_match_similarity_score).push(", ").bind(a.roi_url).push(", ");
    b.bind(a.created_at).push(", ").bind(a.updated_at).push(", ");
    if (a.local_inserted_at)
      b.bind(*a.local_inserted_at);
    else
      b.push("datetime('now')");
    b.push(")");
  }
}

AttemptResult write_batch(db::Connection& conn, std::vector<Activity>& batch, const std::vector<std::string>& named,
                          bool upsert, bool last_attempt, const PersonServices& services) {
  auto tx = db::Transaction::immediate(conn);
  if (!tx) return SyncError::driver(std::move(tx.error()));
  std::vector<std::string> canonical;
  canonical.reserve(named.size());
  for (const auto& uuid : named) {
    auto found = services.resolve_canonical_person(conn, uuid);
    if (!found) {
      (void)tx->rollback();
      if (found.error().kind() == people::PeopleErrorKind::person_not_found && !last_attempt) return Retry{};
      return SyncError::identity(std::move(found.error()));
    }
    canonical.push_back(std::move(*found));
  }
  for (std::size_t i = 0; i < batch.size(); ++i) batch[i].individual_uuid = std::move(canonical[i]);

  std::uint64_t changed = 0;
  std::span<const Activity> all(batch);
  for (std::size_t at = 0; at < all.size(); at += kActivityBatch) {
    auto chunk = all.subspan(at, std::min(kActivityBatch, all.size() - at));
    db::SqlBuilder b(upsert ? "INSERT INTO activities" : "INSERT OR IGNORE INTO activities");
    b.push(
        " (uuid, individual_uuid, activity_type, activity_time, is_matched_manually, manual_match_time, "
        "manual_match_similarity_score, roi_url, server_created_at, server_updated_at, local_inserted_at) VALUES ");
    push_activity_values(b, chunk);
    if (upsert)
      b.push(
          " ON CONFLICT(uuid) DO UPDATE SET individual_uuid = excluded.individual_uuid, "
          "is_matched_manually = excluded.is_matched_manually, manual_match_time = excluded.manual_match_time, "
          "manual_match_similarity_score = excluded.manual_match_similarity_score, roi_url = excluded.roi_url, "
          "server_updated_at = excluded.server_updated_at");
    auto rows = b.execute(conn);
    if (!rows) return SyncError::driver(std::move(rows.error()));
    changed += static_cast<std::uint64_t>(*rows);
  }
  if (auto r = tx->commit(); !r) return SyncError::driver(std::move(r.error()));
  return changed;
}

}  // namespace

runtime::awaitable<std::expected<StoredActivities, SyncError>> store_zuv_activities(const ApiClient& client,
                                                                                   std::shared_ptr<db::Pool> pool,
                                                                                   std::vector<Activity>& batch,
                                                                                   bool upsert,
                                                                                   const PersonServices& services) {
  StoredActivities out;
  if (batch.empty()) co_return out;
  std::vector<std::string> named;
  named.reserve(batch.size());
  for (const auto& a : batch) named.push_back(a.individual_uuid);
  std::set<std::string> distinct(named.begin(), named.end());

  std::map<std::string, Individual> people;
  for (int attempt = 1; attempt <= 2; ++attempt) {
    auto ensured = co_await ensure_zuv_individuals(client, pool, distinct);
    if (!ensured) co_return std::unexpected(std::move(ensured.error()));
    for (auto& p : *ensured) {
      std::string key = p.uuid;
      people.insert_or_assign(std::move(key), std::move(p));
    }
    bool last = attempt == 2;
    auto job = [&batch, &named, upsert, last, &services](db::Connection& c) -> db::Result<AttemptResult> {
      return write_batch(c, batch, named, upsert, last, services);
    };
    auto written = co_await db::with_connection(pool, std::move(job));
    if (!written) co_return std::unexpected(SyncError::driver(std::move(written.error())));
    if (std::holds_alternative<Retry>(*written)) continue;
    if (auto* e = std::get_if<SyncError>(&*written)) co_return std::unexpected(std::move(*e));
    out.changed = std::get<std::uint64_t>(*written);
    break;
  }
  for (auto& [uuid, p] : people) out.people.push_back(std::move(p));
  co_return out;
}

}  // namespace quorel::zuv
