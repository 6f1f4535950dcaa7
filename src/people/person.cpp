#include "people/person.hpp"

#include "db/queries/row.hpp"
#include "log/log.hpp"
#include "util/utf8.hpp"
#include "wire/json.hpp"
#include "wire/text.hpp"

#include <boost/uuid/random_generator.hpp>
#include <boost/uuid/uuid_io.hpp>
#include <fmt/format.h>

#include <unordered_set>

namespace quorel::people {

std::expected<std::optional<Individual>, PeopleError> load_individual(db::Connection& conn, const std::string& uuid) {
  static const std::string sql = fmt::format("SELECT {} FROM individuals WHERE uuid = ?", db::kIndividualColumns);
  auto st = conn.prepare(sql, uuid);
  if (!st) return std::unexpected(people_internal_error("load individual", st.error()));
  auto row = st->step();
  if (!row) return std::unexpected(people_internal_error("load individual", row.error()));
  if (!*row) return std::optional<Individual>{};
  auto person = db::read_individual_row(*st);
  if (!person) return std::unexpected(people_internal_error("decode individual", person.error().to_string()));
  return std::optional<Individual>(std::move(*person));
}

std::expected<void, std::string> load_person_lifecycle(db::Connection& conn, const std::string& uuid, bool reject_local) {
  struct State {
    std::optional<std::string> source;
    std::optional<std::string> deleted_at;
    std::optional<std::string> merged_into_uuid;
  };
  auto read = [&]() -> db::Result<std::optional<State>> {
    auto st = conn.prepare("SELECT source, deleted_at, merged_into_uuid FROM individuals WHERE uuid = ?", uuid);
    if (!st) return std::unexpected(st.error());
    auto row = st->step();
    if (!row) return std::unexpected(row.error());
    if (!*row) return std::optional<State>{};
    db::RowReader r(*st);
    auto source = r.get<std::optional<std::string>>("source");
    if (!source) return std::unexpected(source.error());
    auto deleted = r.get<std::optional<std::string>>("deleted_at");
    if (!deleted) return std::unexpected(deleted.error());
    auto merged = r.get<std::optional<std::string>>("merged_into_uuid");
    if (!merged) return std::unexpected(merged.error());
    return std::optional<State>(State{std::move(*source), std::move(*deleted), std::move(*merged)});
  };
  auto state = read();
  if (!state) {
    log::error(people_log_target(), "kişi yazma yaşam döngüsü okunamadı", {{"error", state.error()}, {"uuid", uuid}});
    return std::unexpected(std::string(kInternalError));
  }
  if (!*state) return std::unexpected(std::string(kPersonNotFound));
  const State& s = **state;
  // Any stored text counts as merged, the empty one included: merged comes before deleted.
  if (s.merged_into_uuid) return std::unexpected(std::string(kPersonMerged));
  if (s.deleted_at) return std::unexpected(std::string(kPersonDeleted));
  if (s.source == "zuv") return {};
  if (s.source == "local") {
    if (reject_local) return std::unexpected(std::string(kPersonLocalRequiresUpdate));
    return {};
  }
  return std::unexpected(std::string(kInternalError));
}

std::expected<void, std::string> check_person_writable(db::Connection& conn, const std::string& uuid) {
  return load_person_lifecycle(conn, uuid, true);
}

std::expected<void, std::string> guarded_person_write(db::Connection& conn, const std::string& uuid,
                                                      std::uint64_t affected, bool reject_local) {
  if (affected == 1) return {};
  if (auto life = load_person_lifecycle(conn, uuid, reject_local); !life) return life;
  log::error(people_log_target(), "guarded person write affected unexpected row count",
             {{"uuid", uuid}, {"affected", std::to_string(affected)}});
  return std::unexpected(std::string(kInternalError));
}

std::expected<std::string, PeopleError> resolve_canonical_person(db::Connection& conn, const std::string& uuid) {
  std::string current = uuid;
  std::unordered_set<std::string> visited;
  bool first = true;
  while (true) {
    if (!visited.insert(current).second) return std::unexpected(PeopleError(PeopleErrorKind::invalid_merge_lineage));
    // Kept prepared: an activity batch resolves every person it names.
    auto cached = conn.prepare_cached("SELECT merged_into_uuid FROM individuals WHERE uuid = ?");
    if (!cached) return std::unexpected(people_internal_error("resolve canonical person", cached.error()));
    db::Statement* st = *cached;
    const db::ResetOnExit reset{st};
    if (auto b = st->bind(1, current); !b)
      return std::unexpected(people_internal_error("resolve canonical person", b.error()));
    auto row = st->step();
    if (!row) return std::unexpected(people_internal_error("resolve canonical person", row.error()));
    if (!*row) {
      return std::unexpected(PeopleError(first ? PeopleErrorKind::person_not_found
                                               : PeopleErrorKind::invalid_merge_lineage));
    }
    first = false;
    auto target = db::RowReader(*st).get<std::optional<std::string>>("merged_into_uuid");
    if (!target) return std::unexpected(people_internal_error("resolve canonical person", target.error()));
    if (!*target) return current;
    if (util::trim_white_space(**target).empty())
      return std::unexpected(PeopleError(PeopleErrorKind::invalid_merge_lineage));
    current = std::move(**target);
  }
}

db::Result<std::vector<EducatorListItem>> mobile_educator_list(db::Pool& pool) {
  return db::on_pool(pool, [](db::Connection& conn) -> db::Result<std::vector<EducatorListItem>> {
    auto st = conn.prepare(
        "SELECT uuid,\n"
        "                COALESCE(NULLIF(full_name_plain,''), full_name) AS display_name,\n"
        "                source\n"
        "           FROM individuals\n"
        "          WHERE individual_type = 2\n"
        "            AND deleted_at IS NULL\n"
        "            AND merged_into_uuid IS NULL\n"
        "          ORDER BY display_name COLLATE NOCASE");
    if (!st) return std::unexpected(st.error());
    return db::collect_rows<EducatorListItem>(*st, [](const db::Statement& row) -> db::Result<EducatorListItem> {
      db::RowReader r(row);
      EducatorListItem item;
      auto uuid = r.get<std::string>("uuid");
      if (!uuid) return std::unexpected(uuid.error());
      auto name = r.get<std::string>("display_name");
      if (!name) return std::unexpected(name.error());
      auto source = r.get<std::string>("source");
      if (!source) return std::unexpected(source.error());
      return EducatorListItem{std::move(*uuid), std::move(*name), std::move(*source)};
    });
  });
}

std::expected<std::vector<PersonDayActivity>, db::DbError> decode_person_day_activities(std::vector<DayActivityRow> rows) {
  std::vector<PersonDayActivity> out;
  out.reserve(rows.size());
  for (auto& [type, time] : rows) {
    auto kind = db::activity_type_from_text(type);
    if (!kind) return std::unexpected(db::DbError::invalid_data("unknown activity_type: " + type));
    out.push_back(PersonDayActivity{*kind, std::move(time)});
  }
  return out;
}

db::Result<std::vector<PersonDayActivity>> person_day_activities(db::Pool& pool, const std::string& uuid,
                                                                 std::string_view day) {
  // Every time text that begins with `day` lies in the range; every one begins with "".
  const std::string prefix(day);
  auto rows = db::on_pool(pool, [&](db::Connection& conn) -> db::Result<std::vector<DayActivityRow>> {
    auto st = conn.prepare(
        "SELECT activity_type, activity_time FROM activities\n"
        "         WHERE individual_uuid = ?1 AND activity_time >= ?2 AND activity_time < (?2 || '~')\n"
        "         ORDER BY activity_time ASC",
        uuid, prefix);
    if (!st) return std::unexpected(st.error());
    return db::collect_rows<DayActivityRow>(*st, [](const db::Statement& row) -> db::Result<DayActivityRow> {
      db::RowReader r(row);
      auto type = r.get<std::string>("activity_type");
      if (!type) return std::unexpected(type.error());
      auto time = r.get<std::string>("activity_time");
      if (!time) return std::unexpected(time.error());
      return DayActivityRow{std::move(*type), std::move(*time)};
    });
  });
  if (!rows) return std::unexpected(rows.error());
  auto decoded = decode_person_day_activities(std::move(*rows));
  if (!decoded) return std::unexpected(decoded.error().to_string());
  return std::move(*decoded);
}

db::Result<std::vector<Individual>> list_individuals(db::Pool& pool) {
  auto people = db::select_all_individuals(pool);
  if (!people) return std::unexpected(people.error().to_string());
  return std::move(*people);
}

db::Result<std::string> list_individuals_json(db::Pool& pool) {
  return db::on_pool(pool, [](db::Connection& conn) -> db::Result<std::string> {
    wire::Writer w;
    // About 600 bytes a person; a wrong guess costs only a reallocation.
    if (auto n = conn.query_value<std::int64_t>("SELECT COUNT(*) FROM individuals"); n && *n)
      w.reserve(static_cast<std::size_t>(**n) * 640 + 2);
    w.begin_array();
    auto walked = db::for_each_individual(conn, [&w](const Individual& person) { write_value(w, person); });
    if (!walked) return std::unexpected(walked.error().to_string());
    w.end_array();
    return w.take();
  });
}

db::Result<void> write_individuals_json(db::Pool& pool, const std::function<void(std::string_view)>& piece) {
  constexpr std::size_t kPiece = 64 * 1024;
  return db::on_pool(pool, [&piece](db::Connection& conn) -> db::Result<void> {
    wire::Writer w;
    w.reserve(kPiece + 4096);
    w.begin_array();
    auto walked = db::for_each_individual(conn, [&](const Individual& person) {
      write_value(w, person);
      if (w.text().size() >= kPiece) {
        piece(w.text());
        w.clear_text();
      }
    });
    if (!walked) return std::unexpected(walked.error().to_string());
    w.end_array();
    piece(w.text());
    return {};
  });
}

db::Result<DbStats> db_stats(db::Pool& pool) {
  DbStats stats;
  auto activities = db::on_pool(pool, [](db::Connection& c) {
    return c.query_value<std::int64_t>("SELECT COUNT(*) FROM activities");
  });
  if (!activities) return std::unexpected(activities.error());
  stats.activities = activities->value_or(0);
  auto people = db::on_pool(pool, [](db::Connection& c) {
    return c.query_value<std::int64_t>(
        "SELECT COUNT(*) FROM individuals\n         WHERE deleted_at IS NULL AND merged_into_uuid IS NULL");
  });
  if (!people) return std::unexpected(people.error());
  stats.people = people->value_or(0);
  return stats;
}

db::Result<std::optional<std::string>> get_individual_contact(db::Pool& pool, const std::string& uuid) {
  return db::on_pool(pool, [&](db::Connection& c) {
    return c.query_value<std::string>("SELECT phone FROM individual_contact WHERE uuid = ?", uuid);
  });
}

std::string local_person_uuid() {
  thread_local boost::uuids::random_generator generate;
  return "local:" + boost::uuids::to_string(generate());
}

}  // namespace quorel::people
