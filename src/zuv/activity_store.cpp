#include "zuv/activity_store.hpp"

#include "db/async.hpp"
#include "db/stored_time.hpp"
#include "zuv/individuals_sync.hpp"

#include <algorithm>
#include <map>
#include <set>
#include <unordered_map>
#include <variant>

namespace quorel::zuv {

namespace {

// What one attempt inside the write transaction came to.
struct Retry {};
using AttemptResult = std::variant<std::uint64_t, Retry, SyncError>;

// The people a batch names: each distinct uuid once, in the order of first naming, and for each
// activity the place of its uuid there.
struct Named {
  std::vector<std::string_view> people;  // views of the batch's own individual_uuid texts
  std::vector<std::uint32_t> of;         // per activity, its person's place in `people`
};

Named named_people(const std::vector<Activity>& batch) {
  Named out;
  out.of.reserve(batch.size());
  std::unordered_map<std::string_view, std::uint32_t> places;
  for (const auto& a : batch) {
    auto [it, fresh] = places.emplace(a.individual_uuid, static_cast<std::uint32_t>(out.people.size()));
    if (fresh) out.people.push_back(it->first);
    out.of.push_back(it->second);
  }
  return out;
}

AttemptResult write_batch(db::Connection& conn, std::vector<Activity>& batch, const Named& named, bool upsert,
                          bool last_attempt, const PersonServices& services) {
  auto tx = db::Transaction::immediate(conn);
  if (!tx) return SyncError::driver(std::move(tx.error()));
  // A person is resolved once per batch, inside its transaction: a page names the same people
  // many times.
  std::vector<std::string> canonical;
  canonical.reserve(named.people.size());
  for (const auto uuid : named.people) {
    auto found = services.resolve_canonical_person(conn, std::string(uuid));
    if (!found) {
      (void)tx->rollback();
      if (found.error().kind() == people::PeopleErrorKind::person_not_found && !last_attempt) return Retry{};
      return SyncError::identity(std::move(found.error()));
    }
    canonical.push_back(std::move(*found));
  }
  // From here on the views of `named` may no longer hold.
  for (std::size_t i = 0; i < batch.size(); ++i) {
    const auto& person = canonical[named.of[i]];
    if (batch[i].individual_uuid != person) batch[i].individual_uuid = person;
  }

  // One statement kept prepared and run per row, as a plain bulk insert does: a batch can be
  // many thousand rows, and a many-row statement prepared per chunk cost more than its rows.
  std::string sql = upsert ? "INSERT INTO activities" : "INSERT OR IGNORE INTO activities";
  sql +=
      " (uuid, individual_uuid, activity_type, activity_time, is_matched_manually, manual_match_time, "
      "manual_match_similarity_score, roi_url, server_created_at, server_updated_at, local_inserted_at) "
      "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, coalesce(?11, datetime('now')))";
  if (upsert)
    sql +=
        " ON CONFLICT(uuid) DO UPDATE SET individual_uuid = excluded.individual_uuid, "
        "is_matched_manually = excluded.is_matched_manually, manual_match_time = excluded.manual_match_time, "
        "manual_match_similarity_score = excluded.manual_match_similarity_score, roi_url = excluded.roi_url, "
        "server_updated_at = excluded.server_updated_at";
  auto prepared = conn.prepare_cached(sql);
  if (!prepared) return SyncError::driver(std::move(prepared.error()));
  db::Statement& st = **prepared;
  const db::ResetOnExit reset{st};
  std::uint64_t changed = 0;
  for (const Activity& a : batch) {
    st.reset();
    auto bound = st.bind_all(a.uuid, a.individual_uuid, db::activity_type_text(a.activity_type), a.activity_time,
                             std::int64_t{a.is_matched_manually ? 1 : 0}, a.manual_match_time,
                             a.manual_match_similarity_score, a.roi_url, a.created_at, a.updated_at,
                             a.local_inserted_at);
    if (!bound) return SyncError::driver(std::move(bound.error()));
    if (auto r = st.run(); !r) return SyncError::driver(std::move(r.error()));
    changed += static_cast<std::uint64_t>(conn.changes());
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
  // Every stored activity time is in the store's one form, whatever form the batch came in.
  for (auto& a : batch) a.activity_time = db::stored_time(a.activity_time);
  const Named named = named_people(batch);
  std::set<std::string> distinct(named.people.begin(), named.people.end());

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
