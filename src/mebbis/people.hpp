// The hub's side of the MEBBİS matching: the Zuv people it offers, and the plain names and
// identity numbers a confirmed match stores. A desktop in client mode scrapes and matches on its
// own machine and reaches these through its hub's web API; the desktop command runs the same.
#pragma once

#include "core/events.hpp"
#include "db/connection.hpp"
#include "db/pool.hpp"
#include "db/queries/people.hpp"
#include "mebbis/records.hpp"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <expected>
#include <functional>
#include <string>
#include <string_view>

namespace quorel::mebbis {

inline constexpr std::string_view kInternalError = "internal_error";

// Live Zuv people (neither deleted nor merged), students (type 1) and teachers (type 2), in the
// order the database gives them; other types are left out.
db::Result<MatchPersons> select_match_persons(db::Connection& conn);
// The same on a pooled connection; a failure is logged ("mebbis eşleştirme kişileri
// yüklenemedi") and answered "internal_error".
std::expected<MatchPersons, std::string> load_match_persons(db::Pool& pool);

// The people a hub handed over, as the matching takes them: the masked name and identity number
// as the Zuv ones, the stored plain values beside them; the hub's split is kept.
db::LiveIndividuals identity_rows_of(MatchPersons persons);

// One UPDATE per item, in order, inside the caller's transaction: the plain values that are not
// null replace the stored ones (stored as given), on live Zuv people only. The number of items
// that changed a row.
db::Result<std::uint64_t> write_mebbis_matches(db::Connection& conn, const std::vector<MebbisApplyItem>& items);

// What an apply reports to the rest of the program.
struct MebbisApplyHooks {
  // Records "person.mebbis_apply" with {"applied", "submitted"} under the caller's actor.
  std::function<void(std::string_view action, nlohmann::json data)> audit;
  std::function<void(core::AppEvent event)> emit;
  // Recomputes the merge candidates; the pending count or the error's text.
  std::function<std::expected<std::uint64_t, std::string>(db::Pool&)> refresh_merge_candidates;
};

// Applies all the items in one transaction ("BEGIN") or none of them, then audits; when a row
// changed, raises individuals_synced and refreshes the merge candidates. No items: no
// transaction, an audit of 0 and 0, no event. A database failure applies nothing, audits
// nothing, logs "mebbis eşleşmeleri uygulanamadı" and answers "internal_error".
std::expected<std::uint64_t, std::string> apply_mebbis_matches(db::Pool& pool, const ApplyBody& body,
                                                               const MebbisApplyHooks& hooks);

}  // namespace quorel::mebbis
