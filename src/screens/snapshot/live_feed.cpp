#include "db/pool.hpp"
#include "screens/snapshot/builders.hpp"
#include "util/calendar.hpp"

#include <algorithm>

namespace quorel::screens {

namespace {

std::string_view live_feed_role_clause(RoleFilter f) {
  switch (f) {
    case RoleFilter::student: return "i.individual_type = 1";
    case RoleFilter::educator: return "i.individual_type = 2";
    case RoleFilter::all: return "1=1";
  }
  return "1=1";
}

}  // namespace

SnapshotResult<LiveFeedSnapshot> build_live_feed_snapshot(db::Pool& pool, const ScreenRecord& screen,
                                                          util::TimePoint now) {
  const ScreenSettings settings(screen.config_json);
  const std::string direction = settings.text_or("direction", "both");
  const std::int64_t limit = std::clamp<std::int64_t>(settings.integer_or("limit", 20), 1, 500);
  const bool first_entry = settings.first_entry_mode();
  const std::string today = snapshot_today(now);
  const std::string_view role_clause = live_feed_role_clause(screen.role_filter);

  auto conn = pool.acquire();
  if (!conn) return std::unexpected(db_failure(conn.error()));
  db::Connection& c = **conn;
  auto first_times = load_first_activity_times(c, today);
  if (!first_times) return std::unexpected(db_failure(first_times.error()));
  auto planned = load_planned_exit_times(c, today);
  if (!planned) return std::unexpected(db_failure(planned.error()));
  auto exempt = load_exempt_people(c, today);
  if (!exempt) return std::unexpected(db_failure(exempt.error()));

  LiveFeedSnapshot out;
  out.config = settings.value();
  auto item = [&](std::string uuid, const std::string& person, std::string dir, std::string time,
                  const std::string& full, const std::optional<std::string>& plain, std::optional<std::int64_t> type) {
    LiveFeedItem it;
    it.uuid = std::move(uuid);
    it.direction = std::move(dir);
    it.time = std::move(time);
    it.display_name = choose_display_name(full, plain, screen.name_display);
    it.role = static_cast<std::int32_t>(type.value_or(0));
    if (auto f = first_times->find(person); f != first_times->end()) it.first_entry_at = f->second;
    if (auto p = planned->find(person); p != planned->end()) it.planned_exit_at = p->second;
    it.has_exempt_plan = exempt->contains(person);
    out.recent.push_back(std::move(it));
  };

  if (first_entry) {
    std::string sql =
        "SELECT a.uuid, a.individual_uuid, a.activity_time, i.full_name, i.full_name_plain, i.individual_type\n"
        "FROM activities a\n"
        "JOIN individuals i ON i.uuid = a.individual_uuid\n"
        "WHERE ";
    sql.append(role_clause);
    sql.append("\nAND a.activity_time >= ?1 AND a.activity_time < (?1 || '~')\nORDER BY a.activity_time DESC");
    const bool want_entries = direction != "exit";
    const bool want_exits = direction != "entry";
    auto r = each_day_row<std::string, std::string, std::string, std::string, std::optional<std::string>,
                          std::optional<std::int64_t>>(c, sql, today, [&](auto&& row) {
      auto& [uuid, person, time, full, plain, type] = row;
      auto f = first_times->find(person);
      const bool is_entry = f != first_times->end() && f->second == time;
      if (is_entry ? !want_entries : !want_exits) return true;
      item(std::move(uuid), person, is_entry ? "entry" : "exit", std::move(time), full, plain, type);
      return static_cast<std::int64_t>(out.recent.size()) < limit;
    });
    if (!r) return std::unexpected(db_failure(r.error()));
  } else {
    std::string_view type_clause = direction == "entry"  ? "a.activity_type = 'entry'"
                                   : direction == "exit" ? "a.activity_type = 'exit'"
                                                         : "1=1";
    std::string sql =
        "SELECT a.uuid, a.individual_uuid, a.activity_type, a.activity_time, i.full_name, i.full_name_plain, "
        "i.individual_type\n"
        "FROM activities a\n"
        "JOIN individuals i ON i.uuid = a.individual_uuid\n"
        "WHERE ";
    sql.append(role_clause);
    sql.append(" AND ");
    sql.append(type_clause);
    sql.append(
        "\nAND a.activity_time >= ?1 AND a.activity_time < (?1 || '~')\nORDER BY a.activity_time DESC\nLIMIT ?2");
    auto st = c.prepare(sql, today, limit);
    if (!st) return std::unexpected(db_failure(st.error()));
    auto r = each_row<std::string, std::string, std::string, std::string, std::string, std::optional<std::string>,
                      std::optional<std::int64_t>>(*st, [&](auto&& row) {
      auto& [uuid, person, type, time, full, plain, itype] = row;
      item(std::move(uuid), person, std::move(type), std::move(time), full, plain, itype);
    });
    if (!r) return std::unexpected(db_failure(r.error()));
  }
  return out;
}

}  // namespace quorel::screens
