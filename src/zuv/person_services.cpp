#include "zuv/person_services.hpp"

#include "log/log.hpp"

namespace quorel::zuv {

std::string SyncError::text() const {
  struct Visit {
    std::string operator()(const PeopleError& e) const { return "identity: " + e.code; }
    std::string operator()(const ApiError& e) const { return "api: " + wire::to_string(e); }
    std::string operator()(const db::DbError& e) const { return "db: " + e.to_string(); }
  };
  return std::visit(Visit{}, kind);
}

PersonServices default_person_services() {
  PersonServices s;
  s.resolve_canonical_person = [](db::Connection& conn,
                                  const std::string& uuid) -> std::expected<std::string, PeopleError> {
    auto found = conn.query_value_cached<std::int64_t>("SELECT 1 FROM individuals WHERE uuid = ?1", uuid);
    if (!found) {
      log::error(log::target("people::service"), "people service internal error",
                 {{"step", "resolve canonical person"}, {"error", found.error()}});
      return std::unexpected(PeopleError{"internal_error"});
    }
    if (!*found) return std::unexpected(PeopleError{"person_not_found"});
    return uuid;
  };
  s.refresh_merge_candidates = [](db::Pool&) -> std::expected<std::uint64_t, std::string> { return 0; };
  s.auto_merge_after_sync = [](db::Pool&) -> std::expected<std::uint64_t, std::string> { return 0; };
  return s;
}

}  // namespace quorel::zuv
