#include "db/queries/activities.hpp"

#include "db/queries/row.hpp"
#include "db/queries/sql_builder.hpp"
#include "db/stored_time.hpp"
#include "util/search_fold.hpp"
#include "wire/text.hpp"

#include <sqlite3.h>

#include <algorithm>

namespace quorel::db {

namespace {

// Reads one column into its field, keeping only the first failure.
struct FieldReader {
  RowReader r;
  std::string fault;
  template <class T>
  void operator()(T& field, std::string_view column) {
    if (!fault.empty()) return;
    if (auto v = r.get<T>(column)) {
      field = std::move(*v);
    } else {
      fault = std::move(v.error());
    }
  }
};

constexpr std::string_view kActivityFrom =
    "FROM activities a\n"
    "LEFT JOIN individuals i ON a.individual_uuid = i.uuid\n"
    "WHERE 1 = 1";

Result<ActivityExportRow> read_export_row(const Statement& row) {
  return read_fields(RowReader(row), ActivityExportRow{},
                     std::pair{&ActivityExportRow::activity_time, "activity_time"},
                     std::pair{&ActivityExportRow::activity_type, "activity_type"},
                     std::pair{&ActivityExportRow::individual_uuid, "individual_uuid"},
                     std::pair{&ActivityExportRow::is_matched_manually, "is_matched_manually"},
                     std::pair{&ActivityExportRow::full_name, "full_name"},
                     std::pair{&ActivityExportRow::full_name_plain, "full_name_plain"},
                     std::pair{&ActivityExportRow::full_name_masked_override, "full_name_masked_override"},
                     std::pair{&ActivityExportRow::individual_type, "individual_type"});
}

// The points of one statement mostly share their day: one reader keeps its conversion.
auto point_reader() {
  return [times = util::Rfc3339Reader()](const Statement& row) mutable -> Result<ActivityPoint> {
    std::string time;
    auto point = read_fields(RowReader(row), ActivityPoint{},
                             std::pair{&ActivityPoint::individual_uuid, "individual_uuid"},
                             std::pair{&ActivityPoint::activity_type, "activity_type"});
    if (!point) return point;
    auto text = RowReader(row).get<std::string>("activity_time");
    if (!text) return std::unexpected(text.error());
    point->activity_time = util::InstantText(times, std::move(*text));
    return point;
  };
}

template <class T, class Read>
Result<std::vector<T>> collect(Connection& conn, std::string_view sql, Read read, const auto&... args) {
  auto st = conn.prepare(sql, args...);
  if (!st) return std::unexpected(st.error());
  return collect_rows<T>(*st, read);
}

std::expected<std::vector<Activity>, DbError> collect_activities(Result<Statement> st) {
  if (!st) return std::unexpected(DbError::query(st.error()));
  return collect_rows<Activity, DbError>(*st, read_activity_row, DbError::query);
}

// "%" and "_" match themselves, and the escape character itself.
std::string escape_like(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c == '%' || c == '_' || c == '\\') out.push_back('\\');
    out.push_back(c);
  }
  return out;
}

}  // namespace

std::expected<Activity, DbError> read_activity_row(const Statement& row) {
  FieldReader take{RowReader(row), {}};
  std::string type;
  take(type, "activity_type");
  if (!take.fault.empty()) return std::unexpected(DbError::query(std::move(take.fault)));
  Activity a;
  auto parsed = activity_type_from_text(type);
  if (!parsed) return std::unexpected(DbError::invalid_data("unknown activity_type: " + type));
  a.activity_type = *parsed;
  take(a.is_matched_manually, "is_matched_manually");
  take(a.uuid, "uuid");
  take(a.individual_uuid, "individual_uuid");
  take(a.activity_time, "activity_time");
  take(a.manual_match_time, "manual_match_time");
  take(a.manual_match_similarity_score, "manual_match_similarity_score");
  take(a.roi_url, "roi_url");
  take(a.created_at, "created_at");
  take(a.updated_at, "updated_at");
  take(a.local_inserted_at, "local_inserted_at");
  if (!take.fault.empty()) return std::unexpected(DbError::query(std::move(take.fault)));
  return a;
}

std::string folded_column_expression(std::string_view column) {
  std::string out = "search_fold(";
  out.append(column);
  out.push_back(')');
  return out;
}

namespace {
// How the rows of a name search are found. by_person: through the people found (the planner's
// choice, cheap when few activities match); by_time: along the time index, checking each row
// against the people found ("+" keeps the planner from the person index), cheap when many match.
enum class SearchPlan { by_person, by_time };

void push_filter(SqlBuilder& b, const ActivityQueryFilter& f, SearchPlan plan) {
  if (f.activity_type) b.push(" AND a.activity_type = ").bind(std::string(activity_type_text(*f.activity_type)));
  if (f.individual_type) b.push(" AND i.individual_type = ").bind(std::int64_t{*f.individual_type});
  if (f.search) {
    const auto& s = *f.search;
    const auto first = s.find_first_not_of(" \t\n\r\f\v");
    if (first != std::string::npos) {
      const auto last = s.find_last_not_of(" \t\n\r\f\v");
      // The user's text is bound, never spliced, and its wildcards are escaped.
      const std::string pattern = "%" + escape_like(util::search_fold(std::string_view(s).substr(first, last - first + 1))) + "%";
      // The names are matched once per person rather than once per activity: same rows, and a
      // person without a row still matches nothing.
      b.push(plan == SearchPlan::by_time ? " AND +a.individual_uuid" : " AND a.individual_uuid");
      b.push(" IN (SELECT i.uuid FROM individuals i WHERE ");
      b.push(folded_column_expression("i.full_name")).push(" LIKE ").bind(pattern).push(" ESCAPE '\\'");
      b.push(" OR ").push(folded_column_expression("COALESCE(i.full_name_plain, '')")).push(" LIKE ").bind(pattern);
      b.push(" ESCAPE '\\'");
      b.push(" OR ").push(folded_column_expression("COALESCE(i.full_name_masked_override, '')")).push(" LIKE ");
      b.bind(pattern).push(" ESCAPE '\\')");
    }
  }
  if (f.start_date) b.push(" AND a.activity_time >= ").bind(*f.start_date);
  if (f.end_date) b.push(" AND a.activity_time <= ").bind(*f.end_date);
  if (f.individual_uuid) b.push(" AND a.individual_uuid = ").bind(*f.individual_uuid);
  if (f.is_matched_manually) b.push(" AND a.is_matched_manually = ").bind(std::int64_t{*f.is_matched_manually ? 1 : 0});
}

bool has_search(const ActivityQueryFilter& f) {
  return f.search && f.search->find_first_not_of(" \t\n\r\f\v") != std::string::npos;
}

// A random row lookup costs about as much as this many steps along an index.
constexpr std::int64_t kLookupCost = 15;

// The search plan of a page: along the time index costs about wanted * rows / matching steps,
// through the people found about matching lookups.
Result<SearchPlan> page_search_plan(Connection& conn, const ActivityQueryFilter& f, std::int64_t matching,
                                    std::int64_t wanted) {
  if (!has_search(f) || matching == 0) return SearchPlan::by_person;
  auto rows = conn.query_value<std::int64_t>("SELECT COUNT(*) FROM activities");
  if (!rows) return std::unexpected(rows.error());
  const double along_time = static_cast<double>(wanted) * static_cast<double>(rows->value_or(0)) / static_cast<double>(matching);
  const double by_person = static_cast<double>(kLookupCost) * static_cast<double>(matching);
  return along_time < by_person ? SearchPlan::by_time : SearchPlan::by_person;
}
}  // namespace

void push_activity_filter(SqlBuilder& b, const ActivityQueryFilter& f) { push_filter(b, f, SearchPlan::by_person); }

std::expected<ActivityPage, DbError> query_activity_page(Connection& conn, const ActivityQueryFilter& filter,
                                                         std::uint32_t page, std::uint32_t page_size) {
  const std::int64_t limit = std::clamp<std::int64_t>(page_size, 1, kMaxActivityPageSize);
  const std::int64_t offset = limit * (std::max<std::int64_t>(page, 1) - 1);

  // The person row only matters to the count when its type is filtered: joined on its unique
  // key it adds or removes no row, and leaving it out lets the count run on an index alone.
  SqlBuilder count("SELECT COUNT(*) AS n\n");
  count.push(filter.individual_type ? kActivityFrom : "FROM activities a\nWHERE 1 = 1");
  push_activity_filter(count, filter);
  auto cst = count.prepare(conn);
  if (!cst) return std::unexpected(DbError::query(cst.error()));
  auto crow = cst->step();
  if (!crow) return std::unexpected(DbError::query(crow.error()));
  if (!*crow) return std::unexpected(DbError::query("no rows returned by a query that expected to return at least one row"));
  auto total = RowReader(*cst).get<std::int64_t>("n");
  if (!total) return std::unexpected(DbError::query(total.error()));

  SqlBuilder items(
      "SELECT a.uuid, a.individual_uuid, a.activity_type, a.activity_time,\n"
      "a.is_matched_manually, a.manual_match_time, a.manual_match_similarity_score,\n"
      "a.roi_url, a.server_created_at AS created_at, a.server_updated_at AS updated_at,\n"
      "a.local_inserted_at\n");
  auto plan = page_search_plan(conn, filter, *total, offset + limit);
  if (!plan) return std::unexpected(DbError::query(plan.error()));
  items.push(kActivityFrom);
  push_filter(items, filter, *plan);
  items.push(" ORDER BY a.activity_time DESC LIMIT ").bind(limit).push(" OFFSET ").bind(offset);
  auto rows = collect_activities(items.prepare(conn));
  if (!rows) return std::unexpected(rows.error());
  return ActivityPage{std::move(*rows), *total};
}

std::expected<ActivityPage, DbError> query_activity_page(Pool& pool, const ActivityQueryFilter& filter,
                                                         std::uint32_t page, std::uint32_t page_size) {
  return on_pool(pool, [&](Connection& c) { return query_activity_page(c, filter, page, page_size); });
}

Result<std::vector<ActivityExportRow>> select_activity_export_rows(Connection& conn, const ActivityQueryFilter& filter) {
  SqlBuilder b(
      "SELECT a.activity_time, a.activity_type, a.individual_uuid,\n"
      "a.is_matched_manually,\n"
      "i.full_name, i.full_name_plain, i.full_name_masked_override,\n"
      "i.individual_type\n");
  b.push(kActivityFrom);
  push_activity_filter(b, filter);
  b.push(" ORDER BY a.activity_time DESC");
  auto st = b.prepare(conn);
  if (!st) return std::unexpected(st.error());
  return collect_rows<ActivityExportRow>(*st, read_export_row);
}

Result<std::vector<ActivityExportRow>> select_activity_export_rows(Pool& pool, const ActivityQueryFilter& filter) {
  return on_pool(pool, [&](Connection& c) { return select_activity_export_rows(c, filter); });
}

std::expected<std::vector<Activity>, DbError> select_activities_of_day(Connection& conn, std::chrono::year_month_day date) {
  return collect_activities(conn.prepare(
      "SELECT uuid, individual_uuid, activity_type, activity_time, is_matched_manually, manual_match_time, "
      "manual_match_similarity_score, roi_url, server_created_at AS created_at, server_updated_at AS updated_at, "
      "local_inserted_at FROM activities WHERE activity_time LIKE ?1 || '%' ORDER BY activity_time DESC",
      date));
}

std::expected<std::vector<Activity>, DbError> select_activities_of_day(Pool& pool, std::chrono::year_month_day date) {
  return on_pool(pool, [&](Connection& c) { return select_activities_of_day(c, date); });
}

Result<std::vector<ActivityPoint>> select_activities_for_people(Connection& conn, std::span<const std::string> uuids,
                                                                const std::string& from, const std::string& to) {
  auto run = [&](std::span<const std::string> piece) -> Result<std::vector<ActivityPoint>> {
    SqlBuilder b(
        "SELECT individual_uuid, activity_type, activity_time\n"
        "FROM activities\n"
        "WHERE individual_uuid IN (");
    for (std::size_t k = 0; k < piece.size(); ++k) {
      if (k) b.push(",");
      b.bind(piece[k]);
    }
    b.push(")\nAND activity_time BETWEEN ").bind(from).push(" AND ").bind(to).push("\nORDER BY activity_time");
    auto st = b.prepare(conn);
    if (!st) return std::unexpected(st.error());
    return collect_rows<ActivityPoint>(*st, point_reader());
  };
  if (uuids.empty()) return std::vector<ActivityPoint>{};
  if (uuids.size() <= kMaxListParameters) return run(uuids);

  // Too many people for one statement: each person once, piece by piece, then one time order.
  std::vector<std::string> distinct;
  std::unordered_set<std::string_view> seen;
  for (const auto& u : uuids) {
    if (seen.insert(u).second) distinct.push_back(u);
  }
  std::vector<ActivityPoint> out;
  auto r = for_each_chunk<std::string>(distinct, [&](std::span<const std::string> piece) -> Result<void> {
    auto rows = run(piece);
    if (!rows) return std::unexpected(rows.error());
    std::move(rows->begin(), rows->end(), std::back_inserter(out));
    return {};
  });
  if (!r) return std::unexpected(r.error());
  std::stable_sort(out.begin(), out.end(),
                   // As the statement orders them: by their texts.
                   [](const ActivityPoint& a, const ActivityPoint& b) {
                     return a.activity_time.text() < b.activity_time.text();
                   });
  return out;
}

Result<std::vector<ActivityPoint>> select_activities_for_people(Pool& pool, std::span<const std::string> uuids,
                                                                const std::string& from, const std::string& to) {
  if (uuids.empty()) return std::vector<ActivityPoint>{};
  return on_pool(pool, [&](Connection& c) { return select_activities_for_people(c, uuids, from, to); });
}

Result<std::vector<ActivityPoint>> select_activities_for_people(Connection& conn, std::span<const std::string> uuids,
                                                                const util::OffsetInstant& from,
                                                                const util::OffsetInstant& to) {
  return select_activities_for_people(conn, uuids, util::rfc3339(from), util::rfc3339(to));
}

Result<std::vector<ActivityPoint>> select_activities_for_people(Pool& pool, std::span<const std::string> uuids,
                                                                const util::OffsetInstant& from,
                                                                const util::OffsetInstant& to) {
  return select_activities_for_people(pool, uuids, util::rfc3339(from), util::rfc3339(to));
}

Result<std::vector<ActivityPoint>> select_activities_between(Connection& conn, const std::string& from,
                                                             const std::string& to) {
  return collect<ActivityPoint>(conn,
                                "SELECT individual_uuid, activity_type, activity_time\n"
                                "FROM activities\n"
                                "WHERE activity_time BETWEEN ? AND ?\n"
                                "ORDER BY activity_time",
                                point_reader(), from, to);
}

Result<std::vector<ActivityPoint>> select_activities_between(Pool& pool, const std::string& from, const std::string& to) {
  return on_pool(pool, [&](Connection& c) { return select_activities_between(c, from, to); });
}

const std::string_view kDayActivityRowsSql =
    "SELECT individual_uuid, activity_type, activity_time\n"
    "FROM activities\n"
    "WHERE activity_time >= ?1 AND activity_time < (?1 || '~')";

namespace {

// A column of the current row as text, valid until the next step.
std::string_view text_view(const Statement& st, int i) {
  const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(st.handle(), i));
  return text ? std::string_view(text, static_cast<std::size_t>(sqlite3_column_bytes(st.handle(), i)))
              : std::string_view();
}

// The spans are folded here from one walk of the day along the time index rather than grouped by
// the engine: its grouping joined the person row of every activity and sorted the day, three to
// four times the cost of reading the day's rows. Only the people `keep` answers true for are kept.
// The statement is kept prepared on the connection (a plan check walks up to 92 days), and a row's
// texts are copied only into the spans.
// `day` is a date, or the text a time begins with.
template <class Day, class Keep>
Result<std::vector<PresenceSpanRow>> fold_presence_spans(Connection& conn, const Day& day, const Keep& keep) {
  auto prepared = conn.prepare_cached(kDayActivityRowsSql);
  if (!prepared) return std::unexpected(prepared.error());
  Statement& st = **prepared;
  const ResetOnExit reset{st};
  if (auto bound = st.bind_all(day); !bound) return std::unexpected(bound.error());
  PresenceSpanFold fold;
  std::string who;
  while (true) {
    auto stepped = st.step();
    if (!stepped) return std::unexpected(stepped.error());
    if (!*stepped) break;
    for (int i = 0; i < 3; ++i) {
      if (st.column_type(i) != ValueType::text)
        return std::unexpected("activities: a column of the day's rows is not text (" + st.column_name(i) + ")");
    }
    who.assign(text_view(st, 0));
    if (!keep(who)) continue;
    fold.add(who, text_view(st, 1) == "exit", text_view(st, 2));
  }
  return fold.take();
}

// The spans of the activities whose time text begins with `prefix` (a date: its text).
template <class Prefix>
Result<std::vector<PresenceSpanRow>> select_presence_spans_of_prefix(Connection& conn, const Prefix& prefix,
                                                                     std::optional<std::int32_t> individual_type) {
  std::unordered_set<std::string> people;
  auto listed = conn.for_each(
      "SELECT uuid FROM individuals WHERE ?1 IS NULL OR individual_type = ?1",
      [&](const Statement& row) { people.insert(row.column_text(0)); }, individual_type);
  if (!listed) return std::unexpected(listed.error());
  auto out = fold_presence_spans(conn, prefix, [&](const std::string& who) { return people.contains(who); });
  if (!out) return out;
  std::sort(out->begin(), out->end(), [](const PresenceSpanRow& a, const PresenceSpanRow& b) { return a.uuid < b.uuid; });
  return out;
}

}  // namespace

Result<std::vector<PresenceSpanRow>> select_presence_spans(Connection& conn, std::chrono::year_month_day date,
                                                           std::optional<std::int32_t> individual_type) {
  return select_presence_spans_of_prefix(conn, date, individual_type);
}

Result<std::vector<PresenceSpanRow>> select_presence_spans_of(Connection& conn, std::chrono::year_month_day date,
                                                              const std::unordered_set<std::string>& people) {
  return fold_presence_spans(conn, date, [&](const std::string& who) { return people.contains(who); });
}

Result<std::vector<PresenceSpanRow>> select_presence_spans(Pool& pool, std::chrono::year_month_day date,
                                                           std::optional<std::int32_t> individual_type) {
  return on_pool(pool, [&](Connection& c) { return select_presence_spans(c, date, individual_type); });
}

Result<std::vector<PresenceSpanRow>> select_day_individual_bounds(Pool& pool, std::string_view day,
                                                                  std::optional<std::int32_t> individual_type) {
  const std::string prefix(day);
  auto spans = on_pool(pool, [&](Connection& c) { return select_presence_spans_of_prefix(c, prefix, individual_type); });
  if (!spans) return spans;
  return drop_short_exit_pairs(std::move(*spans));
}

const std::string_view kActivityRowsSinceSql =
    "SELECT individual_uuid, activity_type\n"
    "FROM activities\n"
    "WHERE activity_time >= ?1";

// One walk of the range along the time index, then the people of the two types once each. The
// engine's own grouping of the same counts walked the whole type index (every row ever stored) or
// sorted the range's rows, many times the cost of reading them.
// The start is compared in the stored times' one form: there the texts go as their instants do,
// so "2026-06-02T21:00:00Z", "2026-06-02T22:00:00+01:00" and "2026-06-03t00:00:00+03:00" are all
// the start of 3 June. A start that does not read as a time (a day, "2026-06-03") is compared as
// it came.
Result<DailyCounts> select_daily_counts(Connection& conn, const std::string& start_of_day) {
  const std::string start = stored_time_text(start_of_day);
  DailyCounts out;
  std::unordered_set<std::string> entered;
  auto walked = conn.for_each(
      kActivityRowsSinceSql,
      [&](const Statement& row) {
        const std::string type = row.column_text(1);
        if (type == "entry") {
          ++out.entries;
          entered.insert(row.column_text(0));
        } else if (type == "exit") {
          ++out.exits;
        }
      },
      start);
  if (!walked) return std::unexpected(walked.error());
  if (entered.empty()) return out;
  auto people = conn.for_each(
      "SELECT uuid, individual_type FROM individuals WHERE individual_type IN (1, 2)",
      [&](const Statement& row) {
        if (!entered.contains(row.column_text(0))) return;
        (row.get<std::int64_t>(1) == 1 ? out.students_entered : out.educators_entered) += 1;
      });
  if (!people) return std::unexpected(people.error());
  return out;
}

Result<DailyCounts> select_daily_counts(Pool& pool, const std::string& start_of_day) {
  return on_pool(pool, [&](Connection& c) { return select_daily_counts(c, start_of_day); });
}

std::vector<std::pair<std::string, util::OffsetInstant>> parse_activity_times(
    std::vector<std::pair<std::string, std::string>> times) {
  std::vector<std::pair<std::string, util::OffsetInstant>> out;
  out.reserve(times.size());
  for (auto& [uuid, text] : times) {
    if (auto t = util::parse_rfc3339(text)) out.emplace_back(std::move(uuid), *t);
  }
  return out;
}

Result<InsertTimes> select_activity_insert_times(Connection& conn, std::span<const std::string> uuids) {
  InsertTimes found;
  auto r = for_each_chunk<std::string>(uuids, [&](std::span<const std::string> piece) -> Result<void> {
    auto st = conn.prepare_raw("SELECT uuid, local_inserted_at FROM activities WHERE uuid IN (" +
                               placeholders(piece.size(), ", ") + ")");
    if (!st) return std::unexpected(st.error());
    for (std::size_t k = 0; k < piece.size(); ++k) {
      if (auto b = st->bind(static_cast<int>(k + 1), piece[k]); !b) return b;
    }
    using Stamp = InsertTimes::mapped_type;
    auto rows = collect_by_uuid<InsertTimes>(*st, [](const RowReader& row) -> Result<Stamp> {
      auto text = row.get<std::optional<std::string>>("local_inserted_at");
      if (!text) return std::unexpected(text.error());
      auto at = *text ? util::parse_rfc3339(**text) : std::nullopt;
      return at ? Stamp{at->instant} : Stamp{};
    });
    if (!rows) return std::unexpected(rows.error());
    found.merge(*rows);
    return {};
  });
  if (!r) return std::unexpected(r.error());
  return found;
}

Result<std::unordered_set<std::string>> select_known_activity_uuids(Connection& conn,
                                                                    std::span<const std::string> uuids) {
  auto stored = select_activity_insert_times(conn, uuids);
  if (!stored) return std::unexpected(stored.error());
  std::unordered_set<std::string> found;
  for (auto& entry : *stored) found.insert(entry.first);
  return found;
}

Result<std::unordered_set<std::string>> select_known_activity_uuids(Pool& pool, std::span<const std::string> uuids) {
  if (uuids.empty()) return std::unordered_set<std::string>{};
  return on_pool(pool, [&](Connection& c) { return select_known_activity_uuids(c, uuids); });
}

Result<bool> has_any_non_manual_activities(Connection& conn) {
  auto found = query_optional<std::int64_t>(conn, "SELECT 1 FROM activities WHERE is_matched_manually = 0 LIMIT 1",
                                            [](const RowReader& r) { return r.get_at<std::int64_t>(0); });
  if (!found) return std::unexpected(found.error());
  return found->has_value();
}

Result<std::unordered_map<std::string, ActivityMatchState>> select_activity_match_states(
    Connection& conn, std::span<const std::string> uuids) {
  std::unordered_map<std::string, ActivityMatchState> out;
  auto r = for_each_chunk<std::string>(uuids, [&](std::span<const std::string> piece) -> Result<void> {
    auto st = conn.prepare_raw(
        "SELECT uuid, individual_uuid, is_matched_manually, manual_match_time FROM activities WHERE uuid IN (" +
        placeholders(piece.size(), ", ") + ")");
    if (!st) return std::unexpected(st.error());
    for (std::size_t k = 0; k < piece.size(); ++k) {
      if (auto b = st->bind(static_cast<int>(k + 1), piece[k]); !b) return b;
    }
    using Keyed = std::pair<std::string, ActivityMatchState>;
    auto rows = collect_rows<Keyed>(*st, [](const Statement& row) -> Result<Keyed> {
      RowReader r(row);
      auto uuid = r.get<std::string>("uuid");
      if (!uuid) return std::unexpected(uuid.error());
      auto state = read_fields(r, ActivityMatchState{}, std::pair{&ActivityMatchState::individual_uuid, "individual_uuid"},
                               std::pair{&ActivityMatchState::is_matched_manually, "is_matched_manually"},
                               std::pair{&ActivityMatchState::manual_match_time, "manual_match_time"});
      if (!state) return std::unexpected(state.error());
      return Keyed{std::move(*uuid), std::move(*state)};
    });
    if (!rows) return std::unexpected(rows.error());
    for (auto& [k, v] : *rows) out.insert_or_assign(std::move(k), std::move(v));
    return {};
  });
  if (!r) return std::unexpected(r.error());
  return out;
}

}  // namespace quorel::db
