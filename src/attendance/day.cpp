#include "attendance/day.hpp"

#include "attendance/rules.hpp"
#include "db/pool.hpp"
#include "db/queries/activities.hpp"
#include "db/queries/plans.hpp"
#include "db/queries/row.hpp"
#include "log/log.hpp"
#include "wire/text.hpp"

#include <sqlite3.h>

#include <algorithm>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

namespace quorel::attendance {

namespace {

// Above this many people the day is read as a busy day (see load_day_presence).
constexpr std::size_t kPeopleForListQuery = 100;
// A busy day whose activities number at most this many a person asked for is walked along the
// time index; more, and each person's rows are read from the (person, time) index.
constexpr std::size_t kRowsPerPersonForWalk = 4;

std::vector<std::string> people_of_day(const std::vector<db::DayPlan>& plans) {
  std::vector<std::string> out;
  for (const auto& p : plans) {
    if (p.educator_zuv_uuid) out.push_back(*p.educator_zuv_uuid);
    for (const auto& s : p.students)
      if (s.student_zuv_uuid) out.push_back(*s.student_zuv_uuid);
  }
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

bool before_today(std::chrono::year_month_day date, std::chrono::system_clock::time_point now) {
  auto today = local_today(now);
  return today && date < *today;
}

std::vector<PlanDraft> drafts_of(const std::vector<db::DayPlan>& plans, const DayPresence& presence, bool past_day) {
  std::vector<PlanDraft> out;
  out.reserve(plans.size());
  for (const auto& plan : plans) {
    auto draft = build_plan_draft(plan, presence.first_times, presence.last_times, past_day);
    if (!draft) continue;
    draft->shift_reason = find_shift_cause(plan, *draft, plans);
    out.push_back(std::move(*draft));
  }
  return out;
}

}  // namespace

namespace {

// Looked up by a row's text as it is, without a copy.
struct TextHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
};

// A column of the current row as text, valid until the next step.
std::string_view text_view(const db::Statement& st, int i) {
  const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(st.handle(), i));
  return text ? std::string_view(text, static_cast<std::size_t>(sqlite3_column_bytes(st.handle(), i)))
              : std::string_view();
}

// Each person's earliest and latest sighting, folded row by row with the rule of
// db::group_rows_by_key (earliest cut to the minute; latest only 60 s or more after it; among
// rows of one instant the earlier row is the first and the later row the last), without keeping
// the rows: a busy day has tens of thousands.
class PresenceFold {
 public:
  explicit PresenceFold(std::size_t people) { seen_.reserve(people); }
  void add(std::string_view who, std::string_view time) {
    auto t = db::parse_rfc3339(time);
    if (!t) return;
    auto it = seen_.find(who);
    if (it == seen_.end()) {
      seen_.emplace(std::string(who), Span{*t, *t});
      return;
    }
    if (t->instant < it->second.first.instant) it->second.first = *t;
    if (t->instant >= it->second.last.instant) it->second.last = *t;
  }
  DayPresence take() {
    DayPresence out;
    out.first_times.reserve(seen_.size());
    for (auto& [who, span] : seen_) {
      if (std::chrono::duration_cast<std::chrono::seconds>(span.last.instant - span.first.instant).count() > 59)
        out.last_times.emplace(who, span.last);
      out.first_times.emplace(who, floor_minute(span.first));
    }
    return out;
  }

 private:
  struct Span {
    Time first, last;
  };
  std::unordered_map<std::string, Span, TextHash, std::equal_to<>> seen_;
};

// Replaces the computed columns of the plans with what the day's rows now hold.
db::Result<void> read_back_computed(db::Connection& c, const std::string& day, std::vector<db::DayPlan>& plans) {
  std::unordered_map<std::int64_t, db::DayPlan*> by_id;
  for (auto& p : plans) by_id.emplace(p.id, &p);
  return c.for_each(
      "SELECT id, actual_start_at, actual_end_at, actual_computed_at, actual_source, expected_start_at, "
      "shifted_by_plan_id, shifted_by_uuid FROM plans WHERE start_at >= ?1 AND start_at < (?1 || '~')",
      [&](const db::Statement& row) {
        auto it = by_id.find(row.get<std::int64_t>(0));
        if (it == by_id.end()) return;
        db::DayPlan& p = *it->second;
        p.actual_start_at = row.get<std::optional<std::string>>(1);
        p.actual_end_at = row.get<std::optional<std::string>>(2);
        p.actual_computed_at = row.get<std::optional<std::string>>(3);
        p.actual_source = row.get<std::optional<std::string>>(4);
        p.expected_start_at = row.get<std::optional<std::string>>(5);
        p.shifted_by_plan_id = row.get<std::optional<std::int64_t>>(6);
        p.shifted_by_uuid = row.get<std::optional<std::string>>(7);
      },
      day);
}

}  // namespace

db::Result<DayPresence> load_day_presence(db::Connection& c, std::span<const std::string> uuids,
                                          const std::string& day_text) {
  if (uuids.empty()) return DayPresence{};
  const std::string from = day_text + "T00:00:00+03:00";
  const std::string to = day_text + "T23:59:59+03:00";
  PresenceFold fold(uuids.size());
  if (uuids.size() <= kPeopleForListQuery) {
    auto points = db::select_activities_for_people(c, uuids, from, to);
    if (!points) return std::unexpected(points.error());
    for (const auto& p : *points) fold.add(p.individual_uuid, p.activity_time);
    return fold.take();
  }
  // Most people of a busy day, read one of two ways by what the day holds: the (person, time)
  // index gives each person's rows without reading a table row but costs a search a person, the
  // walk of the day's time index reads a table row for every activity of the day, everybody's.
  // The index wins when people have many rows (a day of 20,000 activities for 1,500 people: the
  // walk took half as long again), the walk when they have few (a plan check's days of two or
  // three rows a person: the searches took twice as long). Counting the day's rows reads only the
  // time index. Both give each person's rows in time order, as the fold needs them (its result
  // depends only on the order of one person's rows).
  auto counted = c.query_value_cached<std::int64_t>(
      "SELECT count(*) FROM activities WHERE activity_time BETWEEN ?1 AND ?2", from, to);
  if (!counted) return std::unexpected(counted.error());
  db::Result<void> read;
  if (counted->value_or(0) <= static_cast<std::int64_t>(kRowsPerPersonForWalk * uuids.size())) {
    std::unordered_set<std::string_view, TextHash, std::equal_to<>> people(uuids.begin(), uuids.end());
    auto prepared = c.prepare_cached(
        "SELECT individual_uuid, activity_time FROM activities WHERE activity_time BETWEEN ?1 AND ?2 "
        "ORDER BY activity_time");
    if (!prepared) return std::unexpected(prepared.error());
    db::Statement& st = **prepared;
    struct Reset {
      db::Statement& st;
      ~Reset() { st.reset(); }
    } reset{st};
    read = st.bind_all(from, to);
    while (read) {
      auto row = st.step();
      if (!row) {
        read = std::unexpected(row.error());
        break;
      }
      if (!*row) break;
      // A row without a person's text is nobody's asked for (the index read never matched it).
      if (st.column_type(0) != db::ValueType::text) continue;
      if (st.column_type(1) != db::ValueType::text) {
        read = std::unexpected("activities: a column of the day's rows is not text (" + st.column_name(1) + ")");
        break;
      }
      const std::string_view who = text_view(st, 0);
      if (people.contains(who)) fold.add(who, text_view(st, 1));
    }
    if (!read) return std::unexpected(read.error());
    return fold.take();
  }
  // A few hundred people a statement.
  std::vector<std::string> people(uuids.begin(), uuids.end());
  std::sort(people.begin(), people.end());
  people.erase(std::unique(people.begin(), people.end()), people.end());
  for (std::size_t start = 0; start < people.size() && read; start += db::kMaxListParameters) {
    const std::size_t n = std::min(db::kMaxListParameters, people.size() - start);
    std::string sql = "SELECT individual_uuid, activity_time FROM activities "
                      "WHERE individual_uuid IN (";
    for (std::size_t i = 0; i < n; ++i) sql += i == 0 ? "?" : ", ?";
    sql += ") AND activity_time BETWEEN ? AND ? ORDER BY individual_uuid, activity_time";
    auto st = c.prepare(sql);
    if (!st) return std::unexpected(st.error());
    for (std::size_t i = 0; i < n && read; ++i) read = st->bind(static_cast<int>(i + 1), people[start + i]);
    if (read) read = st->bind(static_cast<int>(n + 1), from);
    if (read) read = st->bind(static_cast<int>(n + 2), to);
    while (read) {
      auto row = st->step();
      if (!row) {
        read = std::unexpected(row.error());
        break;
      }
      if (!*row) break;
      for (int i = 0; i < 2; ++i) {
        if (st->column_type(i) != db::ValueType::text) {
          read = std::unexpected("activities: a column of the day's rows is not text (" + st->column_name(i) + ")");
        }
      }
      if (read) fold.add(text_view(*st, 0), text_view(*st, 1));
    }
  }
  if (!read) return std::unexpected(read.error());
  return fold.take();
}

namespace {

// The drafts of loaded plans: the plans still to be computed (and, on a past day, the provisional
// ones when the day's rules ignore the educator's exit) are computed in memory first.
std::vector<PlanDraft> finish_drafts(db::Connection& c, std::chrono::year_month_day date,
                                     std::vector<db::DayPlan>& plans, const DayPresence& presence, bool past_day,
                                     bool recompute_pending) {
  std::unordered_set<std::int64_t> compute_ids;
  for (const auto& p : plans) {
    if (recompute_pending ? !p.actual_start_at : (!p.actual_start_at && !p.expected_start_at)) compute_ids.insert(p.id);
  }
  std::vector<std::int64_t> provisional_ids;
  if (past_day) {
    for (const auto& p : plans) {
      if (!p.actual_computed_at) continue;
      auto at = parse_time(*p.actual_computed_at);
      if (at && wire::local_date(at->instant) <= date) provisional_ids.push_back(p.id);
    }
  }
  if (!compute_ids.empty() || !provisional_ids.empty()) {
    auto rules = load_day_compute_rules(c, date);
    if (rules.early_finish_ignore_educator_exit) compute_ids.insert(provisional_ids.begin(), provisional_ids.end());
    if (!compute_ids.empty()) {
      if (past_day) rules.early_finish_ignore_educator_exit = false;
      auto results = compute_day_actuals(plans, presence.first_times, presence.last_times, rules);
      if (results) {
        apply_participant_shifts(*results, plans);
        apply_computed_actuals(plans, *results, compute_ids);
      } else {
        static const std::string target = log::target("comparison");
        log::warn(target, "gün taslakları bellekte üretilemedi; saklı değerlerle devam ediliyor",
                  {{"date", wire::date_text(date)}, {"e", results.error()}});
      }
    }
  }
  return drafts_of(plans, presence, past_day);
}

}  // namespace

db::Result<std::vector<PlanDraft>> build_day_drafts(db::Connection& c, std::chrono::year_month_day date,
                                                    bool past_day, bool recompute_pending) {
  const std::string day = wire::date_text(date);
  auto plans = db::select_plans_for_day(c, day);
  if (!plans) return std::unexpected(plans.error());
  if (plans->empty()) return std::vector<PlanDraft>{};
  const auto people = people_of_day(*plans);
  auto presence = load_day_presence(c, people, day);
  if (!presence) return std::unexpected(presence.error());
  return finish_drafts(c, date, *plans, *presence, past_day, recompute_pending);
}

db::Result<std::vector<PlanDraft>> build_day_drafts(db::Pool& pool, std::chrono::year_month_day date,
                                                    bool past_day, bool recompute_pending) {
  auto conn = pool.acquire();
  if (!conn) return std::unexpected(conn.error());
  return build_day_drafts(**conn, date, past_day, recompute_pending);
}

db::Result<std::vector<PlanDraft>> build_day_drafts_for_date(db::Pool& pool, std::chrono::year_month_day date,
                                                             std::chrono::system_clock::time_point now) {
  return build_day_drafts(pool, date, before_today(date, now), true);
}

db::Result<std::vector<PlanDraft>> build_day_drafts_stored(db::Connection& c, std::chrono::year_month_day date,
                                                           std::chrono::system_clock::time_point now) {
  return build_day_drafts(c, date, before_today(date, now), false);
}

db::Result<std::vector<PlanDraft>> recompute_and_store_day(db::Pool& pool, const db::DayComputeRules& rules,
                                                           std::chrono::year_month_day date,
                                                           std::chrono::system_clock::time_point now) {
  const std::string day = wire::date_text(date);
  auto conn = pool.acquire();
  if (!conn) return std::unexpected(conn.error());
  db::Connection& c = **conn;
  {
    auto tx = db::Transaction::immediate(c);
    if (!tx) return std::unexpected(tx.error());
    auto plans = db::select_plans_for_day(c, day);
    if (!plans) return std::unexpected(plans.error());
    if (plans->empty()) return std::vector<PlanDraft>{};
    const auto people = people_of_day(*plans);
    auto presence = load_day_presence(c, people, day);
    if (!presence) return std::unexpected(presence.error());
    auto results = compute_day_actuals(*plans, presence->first_times, presence->last_times, rules);
    if (!results) return std::unexpected(results.error());
    apply_participant_shifts(*results, *plans);

    const std::string stamp = wire::rfc3339(std::chrono::time_point_cast<std::chrono::nanoseconds>(now),
                                            std::chrono::minutes{0});
    auto clearing = c.prepare(
        "UPDATE plans SET actual_start_at = NULL, actual_end_at = NULL, actual_computed_at = NULL, "
        "actual_source = NULL, expected_start_at = ?, expected_end_at = ?, shifted_by_plan_id = ?, "
        "shifted_by_uuid = ? WHERE id = ?");
    if (!clearing) return std::unexpected(clearing.error());
    auto full = c.prepare(
        "UPDATE plans SET actual_start_at = ?, actual_end_at = ?, actual_computed_at = ?, actual_source = ?, "
        "expected_start_at = ?, expected_end_at = ?, shifted_by_plan_id = ?, shifted_by_uuid = ? WHERE id = ?");
    if (!full) return std::unexpected(full.error());
    for (const auto& r : *results) {
      const std::string start = rfc3339_text(r.start);
      const std::string end = rfc3339_text(plus(r.start, kLessonLength));
      db::Statement& st = r.incomplete ? *clearing : *full;
      st.reset();
      st.clear_bindings();
      db::Result<void> bound = r.incomplete
                                   ? st.bind_all(start, end, r.shifted_by_plan_id, r.shifted_by_uuid, r.plan_id)
                                   : st.bind_all(start, end, stamp, std::string(actual_source_text(r.source)), start,
                                                 end, r.shifted_by_plan_id, r.shifted_by_uuid, r.plan_id);
      if (!bound) return std::unexpected(bound.error());
      if (auto ran = st.run(); !ran) return std::unexpected(ran.error());
    }
    // The stored columns read back while the write lock still keeps every other writer out, so
    // the rest of each plan and the day's activities are the ones already loaded. A failing
    // read-back leaves the stored day committed and answers the error.
    auto written = read_back_computed(c, day, *plans);
    if (auto committed = tx->commit(); !committed) return std::unexpected(committed.error());
    if (!written) return std::unexpected(written.error());
    return finish_drafts(c, date, *plans, *presence, before_today(date, now), false);
  }
}

}  // namespace quorel::attendance
