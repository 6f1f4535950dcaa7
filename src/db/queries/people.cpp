#include "db/queries/people.hpp"

#include "db/queries/row.hpp"
#include "db/queries/sql_builder.hpp"

#include "wire/define.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cctype>

namespace quorel::db {

// In the array form "identity_number" and "individual_type" must be given (the shortest form has
// eight values); every other field after "full_name" may be left off.
QUOREL_WIRE_DEFINE(Individual, "Individual",
    wire::field<&Individual::uuid>("uuid"),
    wire::field<&Individual::full_name>("full_name"),
    wire::field<&Individual::full_name_plain>("full_name_plain", wire::kLeaveOff),
    wire::field<&Individual::full_name_masked_override>("full_name_masked_override", wire::kLeaveOff),
    wire::field<&Individual::identity_number>("identity_number"),
    wire::field<&Individual::identity_number_plain>("identity_number_plain", wire::kLeaveOff),
    wire::field<&Individual::identity_number_masked_override>("identity_number_masked_override", wire::kLeaveOff),
    wire::field<&Individual::individual_type>("individual_type"),
    wire::field<&Individual::source>("source", wire::kDefault),
    wire::field<&Individual::deleted_at>("deleted_at", wire::kLeaveOff),
    wire::field<&Individual::merged_into_uuid>("merged_into_uuid", wire::kLeaveOff),
    wire::field<&Individual::merged_at>("merged_at", wire::kLeaveOff),
    wire::field<&Individual::visible_weekdays>("visible_weekdays", wire::kDefault),
    wire::field<&Individual::show_in_planning>("show_in_planning", wire::kDefault),
    wire::field<&Individual::sort_order>("sort_order", wire::kLeaveOff),
    wire::field<&Individual::default_lesson_kind_id>("default_lesson_kind_id", wire::kLeaveOff),
    wire::field<&Individual::service_id>("service_id", wire::kLeaveOff),
    wire::field<&Individual::service_note>("service_note", wire::kLeaveOff),
    wire::field<&Individual::return_service_mode>("return_service_mode", wire::kDefault),
    wire::field<&Individual::return_service_id>("return_service_id", wire::kLeaveOff),
    wire::field<&Individual::return_note>("return_note", wire::kLeaveOff))

namespace {
constexpr std::string_view kNoPerson = "\u2014";  // shown for a person that has no row
}  // namespace

const char* individual_source_text(IndividualSource s) { return s == IndividualSource::local ? "local" : "zuv"; }

const char* return_service_mode_text(ReturnServiceMode m) {
  switch (m) {
    case ReturnServiceMode::none: return "none";
    case ReturnServiceMode::other: return "other";
    case ReturnServiceMode::same: break;
  }
  return "same";
}

ReturnServiceMode return_service_mode_from_text(std::string_view text) {
  if (text == "none") return ReturnServiceMode::none;
  if (text == "other") return ReturnServiceMode::other;
  return ReturnServiceMode::same;
}

const char* const kIndividualColumns =
    "uuid, full_name, full_name_plain, full_name_masked_override, identity_number, identity_number_plain, "
    "identity_number_masked_override, individual_type, source, deleted_at, merged_into_uuid, merged_at, "
    "visible_weekdays, show_in_planning, sort_order, default_lesson_kind_id, service_id, service_note, "
    "return_service_mode, return_service_id, return_note";

namespace {

// The 21 columns by name, in Individual's order.
constexpr std::array<std::string_view, 21> kIndividualColumnNames = {
    "uuid", "full_name", "full_name_plain", "full_name_masked_override", "identity_number",
    "identity_number_plain", "identity_number_masked_override", "individual_type", "source", "deleted_at",
    "merged_into_uuid", "merged_at", "visible_weekdays", "show_in_planning", "sort_order",
    "default_lesson_kind_id", "service_id", "service_note", "return_service_mode", "return_service_id",
    "return_note"};

// Where each of the columns stands in a statement's result (-1: not in it). Found once per
// statement, so a long list does not look every column up by name on every row.
using IndividualColumnIndex = std::array<int, 21>;

IndividualColumnIndex locate_individual_columns(const Statement& st) {
  IndividualColumnIndex at{};
  for (std::size_t i = 0; i < at.size(); ++i) at[i] = st.column_index(kIndividualColumnNames[i]);
  return at;
}

std::expected<Individual, DbError> read_individual_row_at(const Statement& row, const IndividualColumnIndex& at) {
  RowReader r(row);
  Individual p;
  std::string fault;
  // Reads one column into its field; the first failure is kept and ends the reading.
  auto take = [&]<class T>(T& field, std::size_t column) {
    if (!fault.empty()) return;
    auto v = r.get<T>(at[column], kIndividualColumnNames[column]);
    if (v) {
      field = std::move(*v);
    } else {
      fault = std::move(v.error());
    }
  };

  std::string source;
  take(source, 8);
  if (!fault.empty()) return std::unexpected(DbError::query(std::move(fault)));
  if (source == "local") {
    p.source = IndividualSource::local;
  } else if (source == "zuv") {
    p.source = IndividualSource::zuv;
  } else {
    return std::unexpected(DbError::invalid_data("unknown individual source: " + source));
  }

  take(p.uuid, 0);
  take(p.full_name, 1);
  take(p.full_name_plain, 2);
  take(p.full_name_masked_override, 3);
  take(p.identity_number, 4);
  take(p.identity_number_plain, 5);
  take(p.identity_number_masked_override, 6);
  take(p.individual_type, 7);
  take(p.deleted_at, 9);
  take(p.merged_into_uuid, 10);
  take(p.merged_at, 11);
  take(p.visible_weekdays, 12);
  take(p.show_in_planning, 13);
  take(p.sort_order, 14);
  take(p.default_lesson_kind_id, 15);
  take(p.service_id, 16);
  take(p.service_note, 17);
  std::string mode;
  take(mode, 18);
  take(p.return_service_id, 19);
  take(p.return_note, 20);
  if (!fault.empty()) return std::unexpected(DbError::query(std::move(fault)));
  p.return_service_mode = return_service_mode_from_text(mode);
  return p;
}

}  // namespace

std::expected<Individual, DbError> read_individual_row(const Statement& row) {
  return read_individual_row_at(row, locate_individual_columns(row));
}

std::expected<void, DbError> for_each_individual(Connection& conn, const std::function<void(const Individual&)>& on_row) {
  static const std::string sql = fmt::format("SELECT {} FROM individuals", kIndividualColumns);
  auto st = conn.prepare_raw(sql);
  if (!st) return std::unexpected(DbError::query(st.error()));
  const auto at = locate_individual_columns(*st);
  while (true) {
    auto more = st->step();
    if (!more) return std::unexpected(DbError::query(more.error()));
    if (!*more) return {};
    auto person = read_individual_row_at(*st, at);
    if (!person) return std::unexpected(std::move(person.error()));
    on_row(*person);
  }
}

std::expected<std::vector<Individual>, DbError> select_all_individuals(Connection& conn) {
  static const std::string sql = fmt::format("SELECT {} FROM individuals", kIndividualColumns);
  auto st = conn.prepare_raw(sql);
  if (!st) return std::unexpected(DbError::query(st.error()));
  const auto at = locate_individual_columns(*st);
  return collect_rows<Individual, DbError>(
      *st, [&at](const Statement& row) { return read_individual_row_at(row, at); }, DbError::query);
}

std::expected<std::vector<Individual>, DbError> select_all_individuals(Pool& pool) {
  return on_pool(pool, [](Connection& c) { return select_all_individuals(c); });
}

Result<std::unordered_map<std::string, std::optional<std::int64_t>>> collect_default_lesson_kinds(Statement& rows) {
  return collect_by_uuid<std::unordered_map<std::string, std::optional<std::int64_t>>>(
      rows, [](const RowReader& r) { return r.get<std::optional<std::int64_t>>("default_lesson_kind_id"); });
}

Result<LiveIndividuals> read_identity_rows(Statement& rows) {
  LiveIndividuals out;
  while (true) {
    auto more = rows.step();
    if (!more) return std::unexpected(more.error());
    if (!*more) return out;
    RowReader r(rows);
    auto type = r.get<std::optional<std::int32_t>>("individual_type");
    if (!type) return std::unexpected(type.error());
    IndividualIdentityRow row;
    row.individual_type = *type;
    auto uuid = r.get<std::string>("uuid");
    auto full_name = r.get<std::string>("full_name");
    auto identity_number = r.get<std::optional<std::string>>("identity_number");
    auto full_name_plain = r.get<std::optional<std::string>>("full_name_plain");
    auto identity_number_plain = r.get<std::optional<std::string>>("identity_number_plain");
    if (!uuid) return std::unexpected(uuid.error());
    if (!full_name) return std::unexpected(full_name.error());
    if (!identity_number) return std::unexpected(identity_number.error());
    if (!full_name_plain) return std::unexpected(full_name_plain.error());
    if (!identity_number_plain) return std::unexpected(identity_number_plain.error());
    row.uuid = std::move(*uuid);
    row.full_name = std::move(*full_name);
    row.identity_number = std::move(*identity_number);
    row.full_name_plain = std::move(*full_name_plain);
    row.identity_number_plain = std::move(*identity_number_plain);
    switch (type->value_or(0)) {
      case 2: out.educators.push_back(std::move(row)); break;
      case 1: out.students.push_back(std::move(row)); break;
      default: break;
    }
  }
}

Result<LiveIndividuals> select_live_individuals(Connection& conn) {
  auto st = conn.prepare_raw(
      "SELECT uuid, full_name, full_name_plain, identity_number, identity_number_plain,\n"
      "individual_type\n"
      "FROM individuals\n"
      "WHERE deleted_at IS NULL AND merged_into_uuid IS NULL");
  if (!st) return std::unexpected(st.error());
  return read_identity_rows(*st);
}

Result<LiveIndividuals> select_live_individuals(Pool& pool) {
  return on_pool(pool, [](Connection& c) { return select_live_individuals(c); });
}

Result<std::optional<std::string>> select_individual_full_name(Connection& conn, const std::string& uuid) {
  // Run once per person of an activity page: kept prepared.
  auto cached = conn.prepare_cached("SELECT full_name FROM individuals WHERE uuid = ? LIMIT 1");
  if (!cached) return std::unexpected(cached.error());
  Statement* st = *cached;
  const ResetOnExit reset{st};
  if (auto b = st->bind(1, uuid); !b) return std::unexpected(b.error());
  auto row = st->step();
  if (!row) return std::unexpected(row.error());
  if (!*row) return std::optional<std::string>{};
  auto name = RowReader(*st).get<std::string>("full_name");
  if (!name) return std::unexpected(name.error());
  return std::optional<std::string>(std::move(*name));
}

Result<std::optional<std::string>> select_individual_full_name(Pool& pool, const std::string& uuid) {
  return on_pool(pool, [&](Connection& c) { return select_individual_full_name(c, uuid); });
}

Result<std::unordered_set<std::string>> select_named_individual_uuids(Connection& conn, std::span<const std::string> uuids) {
  std::unordered_set<std::string> named;
  named.reserve(uuids.size());
  auto r = for_each_chunk<std::string>(uuids, [&](std::span<const std::string> piece) -> Result<void> {
    auto st = conn.prepare_raw("SELECT uuid, full_name FROM individuals WHERE uuid IN (" + placeholders(piece.size(), ", ") + ")");
    if (!st) return std::unexpected(st.error());
    for (std::size_t k = 0; k < piece.size(); ++k) {
      if (auto b = st->bind(static_cast<int>(k + 1), piece[k]); !b) return b;
    }
    for (;;) {
      auto row = st->step();
      if (!row) return std::unexpected(row.error());
      if (!*row) return {};
      const auto name = st->column_text_view(1);
      if (std::any_of(name.begin(), name.end(), [](unsigned char c) { return std::isspace(c) == 0; }))
        named.emplace(st->column_text_view(0));
    }
  });
  if (!r) return std::unexpected(r.error());
  return named;
}

namespace {
// The first present, non-empty text of the columns, read in order; the last column is taken as
// it is (empty or not) when all before it are empty. nullopt when the statement has no row.
Result<std::optional<std::string>> first_name_of(Connection& conn, std::string_view sql, const std::string& uuid,
                                                 std::initializer_list<std::string_view> columns) {
  auto st = conn.prepare(sql, uuid);
  if (!st) return std::unexpected(st.error());
  auto row = st->step();
  if (!row) return std::unexpected(row.error());
  if (!*row) return std::optional<std::string>{};
  RowReader r(*st);
  std::size_t k = 0;
  for (auto column : columns) {
    const bool last = ++k == columns.size();
    auto v = r.get<std::optional<std::string>>(column);
    if (!v) return std::unexpected(v.error());
    if (*v && (last || !(*v)->empty())) return std::optional<std::string>(std::move(**v));
  }
  return std::optional<std::string>{};
}
}  // namespace

Result<std::string> select_display_names(Connection& conn, const std::string& uuid) {
  auto name = first_name_of(conn, "SELECT full_name_plain, full_name_masked_override, full_name FROM individuals WHERE uuid = ?",
                            uuid, {"full_name_plain", "full_name_masked_override", "full_name"});
  if (!name) return std::unexpected(name.error());
  return name->value_or(std::string(kNoPerson));
}

Result<std::string> select_display_names(Pool& pool, const std::string& uuid) {
  return on_pool(pool, [&](Connection& c) { return select_display_names(c, uuid); });
}

Result<std::string> select_masked_name(Connection& conn, const std::string& uuid) {
  auto name = first_name_of(conn, "SELECT full_name_masked_override, full_name FROM individuals WHERE uuid = ?", uuid,
                            {"full_name_masked_override", "full_name"});
  if (!name) return std::unexpected(name.error());
  return name->value_or(std::string(kNoPerson));
}

Result<std::string> select_masked_name(Pool& pool, const std::string& uuid) {
  return on_pool(pool, [&](Connection& c) { return select_masked_name(c, uuid); });
}

void push_zuv_individual_values(SqlBuilder& builder, std::span<const Individual> people) {
  bool first = true;
  for (const auto& p : people) {
    if (!first) builder.push(", ");
    first = false;
    builder.push("(").bind(p.uuid).push(", ").bind(p.full_name).push(", ").bind(p.identity_number).push(", ");
    builder.bind(p.individual_type.transform([](std::int32_t t) { return std::int64_t{t}; })).push(", ");
    builder.bind(std::int64_t{p.visible_weekdays}).push(", ").bind(std::int64_t{p.show_in_planning ? 1 : 0});
    builder.push(", ").bind(p.sort_order).push(", ").bind(std::string("zuv")).push(")");
  }
}

Result<std::uint64_t> upsert_zuv_individuals(Connection& conn, std::span<const Individual> people) {
  if (people.empty()) return 0;
  auto tx = Transaction::deferred(conn);
  if (!tx) return std::unexpected(tx.error());
  std::uint64_t total = 0;
  for (std::size_t at = 0; at < people.size(); at += kZuvUpsertBatch) {
    auto batch = people.subspan(at, std::min(kZuvUpsertBatch, people.size() - at));
    SqlBuilder b(
        "INSERT INTO individuals (uuid, full_name, identity_number, individual_type, "
        "visible_weekdays, show_in_planning, sort_order, source) ");
    b.push("VALUES ");
    push_zuv_individual_values(b, batch);
    b.push(
        " ON CONFLICT(uuid) DO UPDATE SET\n"
        "full_name = excluded.full_name,\n"
        "identity_number = excluded.identity_number,\n"
        "individual_type = excluded.individual_type,\n"
        "updated_at = datetime('now')\n"
        "WHERE individuals.source = 'zuv'");
    auto changed = b.execute(conn);
    if (!changed) return std::unexpected(changed.error());
    total += static_cast<std::uint64_t>(*changed);
  }
  if (auto r = tx->commit(); !r) return std::unexpected(r.error());
  return total;
}

Result<std::uint64_t> upsert_zuv_individuals(Pool& pool, std::span<const Individual> people) {
  if (people.empty()) return 0;
  return on_pool(pool, [&](Connection& c) { return upsert_zuv_individuals(c, people); });
}

}  // namespace quorel::db
