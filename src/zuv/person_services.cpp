#include "zuv/person_services.hpp"

#include "merge/auto_merge.hpp"
#include "merge/candidates.hpp"
#include "people/person.hpp"

namespace quorel::zuv {

std::string SyncError::text() const {
  struct Visit {
    std::string operator()(const PeopleError& e) const { return "identity: " + std::string(e.code()); }
    std::string operator()(const ApiError& e) const { return "api: " + zuv::to_string(e); }
    std::string operator()(const db::DbError& e) const { return "db: " + e.to_string(); }
  };
  return std::visit(Visit{}, kind);
}

PersonServices default_person_services() {
  PersonServices s;
  s.resolve_canonical_person = [](db::Connection& conn, const std::string& uuid) {
    return people::resolve_canonical_person(conn, uuid);
  };
  s.refresh_merge_candidates = [](db::Pool& pool) { return merge::refresh_merge_candidates(pool); };
  s.refresh_run = [] {
    auto run = std::make_shared<merge::RefreshRun>();
    return PersonServices::Run{[run](db::Pool& pool) { return run->connection(pool); },
                               [run](std::span<const std::string> written) { return run->refresh_after(written); }};
  };
  s.auto_merge_after_sync = [](db::Pool& pool) { return merge::auto_merge_after_sync(pool); };
  return s;
}

}  // namespace quorel::zuv
