// The error of the people sync, the activity store, the missing-people check and the
// verification: a failed canonical-person lookup, a failed Zuv request or a failed database step.
#pragma once

#include "db/queries/error.hpp"
#include "people/error.hpp"
#include "zuv/records.hpp"

#include <string>
#include <utility>
#include <variant>

namespace quorel::zuv {

using people::PeopleError;

struct SyncError {
  std::variant<PeopleError, ApiError, db::DbError> kind;

  static SyncError identity(PeopleError e) { return SyncError{std::move(e)}; }
  static SyncError api(ApiError e) { return SyncError{std::move(e)}; }
  static SyncError db(db::DbError e) { return SyncError{std::move(e)}; }
  // A failure of the database driver, as the query layer reports it.
  static SyncError driver(std::string text) { return SyncError{db::DbError::query(std::move(text))}; }

  bool is_identity() const { return std::holds_alternative<PeopleError>(kind); }
  bool is_api() const { return std::holds_alternative<ApiError>(kind); }
  bool is_db() const { return std::holds_alternative<db::DbError>(kind); }

  // "identity: <code>", "api: <client error>" or "db: <database error>".
  std::string text() const;
};

}  // namespace quorel::zuv
