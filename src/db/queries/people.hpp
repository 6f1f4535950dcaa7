// Typed access to `individuals`: the person record and its reader, the live split into
// educators and students, name lookups, and the batch upsert of people from the Zuv server.
//
// Every function runs synchronously on the connection it is given, or on a connection taken from
// the pool for the call; from a coroutine wrap it in db::with_connection. Functions answering
// DbError decode rows beyond what a statement reports; the others answer the database layer's
// error text.
#pragma once

#include "db/connection.hpp"
#include "db/pool.hpp"
#include "db/queries/error.hpp"
#include "db/queries/return_mode.hpp"
#include "util/calendar.hpp"
#include "wire/record.hpp"

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

namespace quorel::db {

class SqlBuilder;

enum class IndividualSource { zuv, local };
QUOREL_WIRE_ENUM(IndividualSource, "zuv", "local")

const char* individual_source_text(IndividualSource s);
const char* return_service_mode_text(ReturnServiceMode m);
// "none" and "other" are themselves; every other text, "same" included, is same.
ReturnServiceMode return_service_mode_from_text(std::string_view text);

// One row of `individuals` (without its bookkeeping columns). The Zuv server's people list sends
// the same record: only "uuid" and "full_name" must be sent, a key left out takes the default
// below, and an explicit null for a field that is not optional is refused. Its deletion and
// merge times are the database's datetime('now') stamps, sent as stored.
struct Individual {
  std::string uuid;
  std::string full_name;
  std::optional<std::string> full_name_plain;
  std::optional<std::string> full_name_masked_override;
  std::optional<std::string> identity_number;
  std::optional<std::string> identity_number_plain;
  std::optional<std::string> identity_number_masked_override;
  std::optional<std::int32_t> individual_type;  // 1 student, 2 educator
  IndividualSource source = IndividualSource::zuv;
  std::optional<util::UtcStamp> deleted_at;
  std::optional<std::string> merged_into_uuid;
  std::optional<util::UtcStamp> merged_at;
  std::int32_t visible_weekdays = 127;
  bool show_in_planning = true;
  std::optional<std::int64_t> sort_order;
  std::optional<std::int64_t> default_lesson_kind_id;
  std::optional<std::int64_t> service_id;
  std::optional<std::string> service_note;
  ReturnServiceMode return_service_mode = ReturnServiceMode::same;
  std::optional<std::int64_t> return_service_id;
  std::optional<std::string> return_note;

  bool operator==(const Individual&) const = default;
};
QUOREL_WIRE_RECORD(Individual);

// The identity columns of a live person.
struct IndividualIdentityRow {
  std::string uuid;
  std::string full_name;
  std::optional<std::string> full_name_plain;
  std::optional<std::string> identity_number;
  std::optional<std::string> identity_number_plain;
  std::optional<std::int32_t> individual_type;

  bool operator==(const IndividualIdentityRow&) const = default;
};

struct LiveIndividuals {
  std::vector<IndividualIdentityRow> educators;
  std::vector<IndividualIdentityRow> students;
};

// The 21 columns of Individual, in its order, for SELECT lists.
extern const char* const kIndividualColumns;

// Reads the current row (the 21 columns by name). An unknown source is InvalidData
// ("unknown individual source: <text>"); a value that cannot be its field is Query.
std::expected<Individual, DbError> read_individual_row(const Statement& row);

// Every person row in turn, in the engine's order, without keeping them: `on_row` sees each
// decoded row once. The first row that fails to decode ends the walk with its error.
std::expected<void, DbError> for_each_individual(Connection& conn, const std::function<void(const Individual&)>& on_row);

std::expected<std::vector<Individual>, DbError> select_all_individuals(Connection& conn);
std::expected<std::vector<Individual>, DbError> select_all_individuals(Pool& pool);

// Educators (type 2) and students (type 1) among people neither deleted nor merged; other types
// and people without a type are in neither list.
Result<LiveIndividuals> select_live_individuals(Connection& conn);
Result<LiveIndividuals> select_live_individuals(Pool& pool);
// Splits the rows of the live statement, in row order.
Result<LiveIndividuals> read_identity_rows(Statement& rows);

// The rows of a query on individuals with the columns uuid and default_lesson_kind_id, stepped to
// their end: each uuid's default lesson kind (nothing: none set); a later row of a uuid wins. A
// row that does not read (a column missing or of another type) fails the whole collection.
Result<std::unordered_map<std::string, std::optional<std::int64_t>>> collect_default_lesson_kinds(Statement& rows);

// The stored full_name, or nullopt when the person has no row.
Result<std::optional<std::string>> select_individual_full_name(Connection& conn, const std::string& uuid);
Result<std::optional<std::string>> select_individual_full_name(Pool& pool, const std::string& uuid);
// Of `uuids`, those with a row whose full_name is not blank (white space only counts as blank):
// an activity batch's people check, a list statement per kMaxListParameters of them.
Result<std::unordered_set<std::string>> select_named_individual_uuids(Connection& conn, std::span<const std::string> uuids);

// The name to show: the plain name, else the masked override (empty ones count as absent), else
// full_name; "—" when the person has no row.
Result<std::string> select_display_names(Connection& conn, const std::string& uuid);
Result<std::string> select_display_names(Pool& pool, const std::string& uuid);

// The masked name: the override when present and not empty, else full_name; "—" without a row.
Result<std::string> select_masked_name(Connection& conn, const std::string& uuid);
Result<std::string> select_masked_name(Pool& pool, const std::string& uuid);

// People of the Zuv server are written in batches of this many rows.
inline constexpr std::size_t kZuvUpsertBatch = 50;

// Inserts new people with source 'zuv' and refreshes name, identity number and type of stored
// 'zuv' people, in one deferred transaction; local people and the user's own settings are never
// touched. Answers the number of rows inserted or changed; an empty list answers 0 at once.
// A failed batch rolls back every batch of the call.
Result<std::uint64_t> upsert_zuv_individuals(Connection& conn, std::span<const Individual> people);
Result<std::uint64_t> upsert_zuv_individuals(Pool& pool, std::span<const Individual> people);
// Appends the VALUES groups of one batch, eight bound values per person.
void push_zuv_individual_values(SqlBuilder& builder, std::span<const Individual> people);

// The candidates whose (person A uuid, person B uuid) pair is in `pairs`, in their order.
// pair_of(candidate) answers that pair.
template <class Candidate, class PairOf>
std::vector<Candidate> collect_unseen_candidate_pairs(std::vector<Candidate> candidates,
                                                      const std::set<std::pair<std::string, std::string>>& pairs,
                                                      PairOf pair_of) {
  std::vector<Candidate> out;
  if (pairs.empty()) return out;
  for (auto& c : candidates) {
    if (pairs.contains(pair_of(static_cast<const Candidate&>(c)))) out.push_back(std::move(c));
  }
  return out;
}

}  // namespace quorel::db
