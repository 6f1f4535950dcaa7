#include "db/pool.hpp"
#include "db/queries/sql_builder.hpp"
#include "screens/snapshot/builders.hpp"
#include "util/calendar.hpp"

#include <algorithm>
#include <set>

namespace quorel::screens {

namespace {

// The longest grace a pending screen adds to an expected exit: a week.
constexpr std::int64_t kPendingMaxExtraMinutes = 10080;

struct PendingCandidate {
  std::string slot_start;
  std::string person_uuid;
  std::string target;
  std::optional<util::StoredInstant> early_exit_at;
  std::string direction;
  std::int64_t plan_id = 0;
  std::int32_t role = 0;
};

std::string pending_slot(std::string_view target) {
  return std::string(util::clock_part(target).value_or(""));
}

// A candidate due at `target` (a stored instant), its slot the target's clock time.
PendingCandidate pending_candidate(std::string target, std::string person_uuid, std::string direction,
                                   std::int64_t plan_id, std::int32_t role) {
  PendingCandidate cand;
  cand.slot_start = pending_slot(target);
  cand.person_uuid = std::move(person_uuid);
  cand.target = std::move(target);
  cand.direction = std::move(direction);
  cand.plan_id = plan_id;
  cand.role = role;
  return cand;
}

// `collect` over the students' rows as role 1, then the educators' as role 2, each unless the
// screen's role filter leaves that role out; the first failure stops it.
template <class Collect>
db::Result<void> collect_by_role(RoleFilter filter, std::string_view student_sql, std::string_view educator_sql,
                                 Collect&& collect) {
  if (filter != RoleFilter::educator) {
    if (auto r = collect(student_sql, 1); !r) return r;
  }
  if (filter != RoleFilter::student) return collect(educator_sql, 2);
  return {};
}

int pending_rank(std::string_view status) {
  if (status == "overdue") return 0;
  if (status == "waiting_partner") return 1;
  if (status == "grace") return 2;
  return 3;
}

constexpr std::string_view kPendingStudentEntry =
    "SELECT p.id, COALESCE(p.actual_start_at, p.expected_start_at, p.start_at) AS target, ps.student_zuv_uuid\n"
    "FROM plans p\n"
    "JOIN plan_students ps ON ps.plan_id = p.id\n"
    "WHERE p.start_at >= ?1 AND p.start_at < (?1 || '~')\n"
    "AND ps.student_zuv_uuid IS NOT NULL AND ps.student_zuv_uuid <> ''\n"
    "AND COALESCE((SELECT lk.camera_check FROM lesson_kinds lk WHERE lk.id = p.lesson_kind_id), 1) = 1";

constexpr std::string_view kPendingEducatorEntry =
    "SELECT p.id, COALESCE(p.actual_start_at, p.expected_start_at, p.start_at) AS target, p.educator_zuv_uuid\n"
    "FROM plans p\n"
    "WHERE p.start_at >= ?1 AND p.start_at < (?1 || '~')\n"
    "AND p.educator_zuv_uuid IS NOT NULL AND p.educator_zuv_uuid <> ''\n"
    "AND COALESCE((SELECT lk.camera_check FROM lesson_kinds lk WHERE lk.id = p.lesson_kind_id), 1) = 1";

constexpr std::string_view kPendingCameraLess =
    "SELECT ps.student_zuv_uuid AS uuid,\n"
    "COALESCE(p.actual_start_at, p.expected_start_at, p.start_at) AS s,\n"
    "COALESCE(p.actual_end_at, p.expected_end_at, p.end_at) AS e\n"
    "FROM plans p\n"
    "JOIN plan_students ps ON ps.plan_id = p.id\n"
    "WHERE p.start_at >= ?1 AND p.start_at < (?1 || '~')\n"
    "AND ps.student_zuv_uuid IS NOT NULL AND ps.student_zuv_uuid <> ''\n"
    "AND COALESCE((SELECT lk.camera_check FROM lesson_kinds lk WHERE lk.id = p.lesson_kind_id), 1) = 0\n"
    "UNION ALL\n"
    "SELECT p.educator_zuv_uuid AS uuid,\n"
    "COALESCE(p.actual_start_at, p.expected_start_at, p.start_at) AS s,\n"
    "COALESCE(p.actual_end_at, p.expected_end_at, p.end_at) AS e\n"
    "FROM plans p\n"
    "WHERE p.start_at >= ?1 AND p.start_at < (?1 || '~')\n"
    "AND p.educator_zuv_uuid IS NOT NULL AND p.educator_zuv_uuid <> ''\n"
    "AND COALESCE((SELECT lk.camera_check FROM lesson_kinds lk WHERE lk.id = p.lesson_kind_id), 1) = 0";

constexpr std::string_view kPendingStudentExit =
    "WITH plans_today AS (\n"
    "SELECT p.id, ps.student_zuv_uuid AS uuid,\n"
    "COALESCE(p.actual_end_at, p.expected_end_at, p.end_at) AS exit_at\n"
    "FROM plans p\n"
    "JOIN plan_students ps ON ps.plan_id = p.id\n"
    "WHERE p.start_at >= ?1 AND p.start_at < (?1 || '~')\n"
    "AND ps.student_zuv_uuid IS NOT NULL AND ps.student_zuv_uuid <> ''\n"
    "AND COALESCE((SELECT lk.camera_check FROM lesson_kinds lk WHERE lk.id = p.lesson_kind_id), 1) = 1\n"
    "),\n"
    "ranked AS (\n"
    "SELECT uuid, exit_at, id,\n"
    "ROW_NUMBER() OVER (PARTITION BY uuid ORDER BY exit_at DESC, id ASC) AS rn\n"
    "FROM plans_today\n"
    ")\n"
    "SELECT uuid, exit_at AS expected_exit, id AS plan_id\n"
    "FROM ranked WHERE rn = 1";

constexpr std::string_view kPendingEducatorExit =
    "WITH plans_today AS (\n"
    "SELECT p.id, p.educator_zuv_uuid AS uuid,\n"
    "COALESCE(p.actual_end_at, p.expected_end_at, p.end_at) AS exit_at\n"
    "FROM plans p\n"
    "WHERE p.start_at >= ?1 AND p.start_at < (?1 || '~')\n"
    "AND p.educator_zuv_uuid IS NOT NULL AND p.educator_zuv_uuid <> ''\n"
    "AND COALESCE((SELECT lk.camera_check FROM lesson_kinds lk WHERE lk.id = p.lesson_kind_id), 1) = 1\n"
    "),\n"
    "ranked AS (\n"
    "SELECT uuid, exit_at, id,\n"
    "ROW_NUMBER() OVER (PARTITION BY uuid ORDER BY exit_at DESC, id ASC) AS rn\n"
    "FROM plans_today\n"
    ")\n"
    "SELECT uuid, exit_at AS expected_exit, id AS plan_id\n"
    "FROM ranked WHERE rn = 1";

// Plan id -> the people taking part in it (its educator and its students).
db::Result<std::unordered_map<std::int64_t, std::vector<std::string>>> load_pending_partners(
    db::Connection& c, const std::set<std::int64_t>& plan_ids) {
  std::unordered_map<std::int64_t, std::vector<std::string>> out;
  if (plan_ids.empty()) return out;
  const std::vector<std::int64_t> ids(plan_ids.begin(), plan_ids.end());
  for (std::string_view head : {std::string_view("SELECT id, educator_zuv_uuid FROM plans\n"
                                                 "WHERE educator_zuv_uuid IS NOT NULL AND educator_zuv_uuid <> ''\n"
                                                 "AND id IN ("),
                                std::string_view("SELECT plan_id, student_zuv_uuid FROM plan_students\n"
                                                 "WHERE student_zuv_uuid IS NOT NULL AND student_zuv_uuid <> ''\n"
                                                 "AND plan_id IN (")}) {
    auto r = db::for_each_chunk<std::int64_t>(ids, [&](std::span<const std::int64_t> piece) -> db::Result<void> {
      db::SqlBuilder q(head);
      for (std::size_t i = 0; i < piece.size(); ++i) {
        if (i) q.push(", ");
        q.bind(piece[i]);
      }
      q.push(")");
      auto st = q.prepare(c);
      if (!st) return std::unexpected(st.error());
      return each_row<std::int64_t, std::string>(
          *st, [&](auto&& row) { out[std::get<0>(row)].push_back(std::move(std::get<1>(row))); });
    });
    if (!r) return std::unexpected(r.error());
  }
  return out;
}

}  // namespace

SnapshotResult<PendingSnapshot> build_pending_snapshot(db::Pool& pool, const ScreenRecord& screen, util::TimePoint now) {
  const ScreenSettings settings(screen.config_json);
  const std::string direction = settings.text_or("direction", "both");
  const std::int64_t extra_min = settings.minutes("exit_extra_min", 2, 0, kPendingMaxExtraMinutes);
  const bool first_entry = settings.first_entry_mode();
  const std::string today = snapshot_today(now);
  const bool run_entry = direction == "entry" || direction == "both";
  const bool run_exit = direction == "exit" || direction == "both";

  auto conn = pool.acquire();
  if (!conn) return std::unexpected(db_failure(conn.error()));
  db::Connection& c = **conn;

  auto days = load_person_days(c, today);
  if (!days) return std::unexpected(db_failure(days.error()));
  std::unordered_set<std::string> entered;
  for (const auto& [uuid, day] : *days)
    if (day.first) entered.insert(uuid);
  auto day_of = [&](const std::string& uuid) -> const PersonDay* {
    auto it = days->find(uuid);
    return it == days->end() ? nullptr : &it->second;
  };

  std::vector<PendingCandidate> candidates;
  std::vector<PendingEligibleRow> eligible;

  if (run_entry) {
    std::vector<PendingCandidate> entries;
    auto collect = [&](std::string_view sql, std::int32_t role) -> db::Result<void> {
      return each_day_row<std::int64_t, std::string, std::string>(c, sql, today, [&](auto&& row) {
        auto& [plan_id, target, uuid] = row;
        entries.push_back(pending_candidate(std::move(target), std::move(uuid), "entry", plan_id, role));
      });
    };
    if (auto r = collect_by_role(screen.role_filter, kPendingStudentEntry, kPendingEducatorEntry, collect); !r)
      return std::unexpected(db_failure(r.error()));
    for (const auto& cand : entries) {
      const PersonDay* day = day_of(cand.person_uuid);
      std::optional<std::string> evidence;
      if (day && day->first) evidence = day->first->uuid;
      eligible.push_back(PendingEligibleRow{cand.plan_id, cand.person_uuid, "entry", std::move(evidence)});
    }
    for (auto& cand : entries)
      if (!entered.contains(cand.person_uuid)) candidates.push_back(std::move(cand));
  }

  if (run_exit) {
    std::unordered_map<std::string, std::vector<std::pair<util::TimePoint, util::TimePoint>>> camera_less;
    auto r = each_day_row<std::string, std::string, std::string>(c, kPendingCameraLess, today, [&](auto&& row) {
      auto s = util::parse_rfc3339(std::get<1>(row));
      auto e = util::parse_rfc3339(std::get<2>(row));
      if (s && e) camera_less[std::move(std::get<0>(row))].emplace_back(s->instant, e->instant);
    });
    if (!r) return std::unexpected(db_failure(r.error()));
    const auto grace = std::chrono::minutes(extra_min);

    auto collect = [&](std::string_view sql, std::int32_t role) -> db::Result<void> {
      return each_day_row<std::string, std::string, std::int64_t>(c, sql, today, [&](auto&& row) {
        auto& [uuid, expected_text, plan_id] = row;
        if (!entered.contains(uuid)) return;
        auto expected = util::parse_rfc3339(expected_text);
        if (!expected) return;
        if (auto w = camera_less.find(uuid); w != camera_less.end()) {
          for (const auto& [s, e] : w->second)
            if (s >= expected->instant && s <= now && now < e + grace) return;
        }
        const PersonDay* day = day_of(uuid);
        std::optional<ActivityRef> evidence;
        if (day && day->last_exit && (first_entry || !day->last_is_entry)) evidence = day->last_exit;
        eligible.push_back(PendingEligibleRow{plan_id, uuid, "exit",
                                              evidence ? std::optional(evidence->uuid) : std::nullopt});
        if (evidence && evidence->time.instant() >= expected->instant) return;
        auto cand = pending_candidate(time_text(plus_seconds(*expected, extra_min * 60)), uuid, "exit", plan_id, role);
        if (evidence) cand.early_exit_at = evidence->time;
        candidates.push_back(std::move(cand));
      });
    };
    if (auto e = collect_by_role(screen.role_filter, kPendingStudentExit, kPendingEducatorExit, collect); !e)
      return std::unexpected(db_failure(e.error()));
  }

  PersonNames names;
  std::unordered_map<std::int64_t, std::vector<std::string>> partners;
  if (!candidates.empty()) {
    std::vector<std::string> people;
    std::set<std::int64_t> exit_plans;
    for (const auto& cand : candidates) {
      people.push_back(cand.person_uuid);
      if (cand.direction == "exit") exit_plans.insert(cand.plan_id);
    }
    auto n = load_names(c, people);
    if (!n) return std::unexpected(db_failure(n.error()));
    names = std::move(*n);
    auto p = load_pending_partners(c, exit_plans);
    if (!p) return std::unexpected(db_failure(p.error()));
    partners = std::move(*p);
  }

  PendingSnapshot out;
  out.today = util::local_date(now);
  out.config = settings.value();
  out.rows.reserve(candidates.size());
  for (auto& cand : candidates) {
    PendingRow row;
    if (auto n = names.find(cand.person_uuid); n != names.end()) {
      row.expected_person = choose_display_name(n->second.full_name, n->second.full_name_plain, screen.name_display);
    } else {
      row.expected_person = std::string(kNoPerson);
    }
    auto t = util::parse_rfc3339(cand.target);
    const std::int64_t seconds = whole_seconds(now, t ? t->instant : now);
    row.minutes_until = seconds / 60;
    if (seconds >= 60) {
      row.status = "upcoming";
    } else if (cand.direction == "entry") {
      row.status = "overdue";
    } else {
      bool waiting = false;
      if (auto p = partners.find(cand.plan_id); p != partners.end()) {
        waiting = std::any_of(p->second.begin(), p->second.end(),
                              [&](const std::string& u) { return !entered.contains(u); });
      }
      row.status = waiting ? "waiting_partner" : "grace";
    }
    row.plan_id = cand.plan_id;
    row.person_uuid = std::move(cand.person_uuid);
    row.slot_start = std::move(cand.slot_start);
    row.role = cand.role;
    row.direction = std::move(cand.direction);
    row.early_exit_at = std::move(cand.early_exit_at);
    out.rows.push_back(std::move(row));
  }
  std::stable_sort(out.rows.begin(), out.rows.end(), [](const PendingRow& a, const PendingRow& b) {
    const int ra = pending_rank(a.status), rb = pending_rank(b.status);
    if (ra != rb) return ra < rb;
    return a.slot_start < b.slot_start;
  });

  std::stable_sort(eligible.begin(), eligible.end(), [](const PendingEligibleRow& a, const PendingEligibleRow& b) {
    return std::tie(a.plan_id, a.person_uuid, a.direction) < std::tie(b.plan_id, b.person_uuid, b.direction);
  });
  eligible.erase(std::unique(eligible.begin(), eligible.end(),
                             [](const PendingEligibleRow& a, const PendingEligibleRow& b) {
                               return a.plan_id == b.plan_id && a.person_uuid == b.person_uuid &&
                                      a.direction == b.direction;
                             }),
                 eligible.end());
  out.eligible_rows = std::move(eligible);
  return out;
}

}  // namespace quorel::screens
