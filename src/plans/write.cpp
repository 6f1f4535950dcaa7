#include "plans/write.hpp"

#include "accounts/settings.hpp"
#include "attendance/engine.hpp"
#include "db/pool.hpp"
#include "db/queries/catalog.hpp"
#include "db/queries/plan_guard.hpp"
#include "db/queries/row.hpp"
#include "db/stored_time.hpp"
#include "people/service_pick.hpp"
#include "wire/json.hpp"
#include "util/calendar.hpp"
#include "wire/text.hpp"

#include <boost/uuid/random_generator.hpp>
#include <boost/uuid/uuid_io.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <span>
#include <unordered_map>
#include <unordered_set>

namespace quorel::plans {

namespace {

using namespace std::chrono;

constexpr std::int32_t kStudentRole = 1;
constexpr std::int32_t kEducatorRole = 2;

// Statements of the write path kept prepared on the connection (see Connection::prepare_cached):
// a lesson save runs each once, and preparing them anew each time cost as much as the day's read.
template <class F, class... A>
db::Result<void> for_each_kept(db::Connection& c, std::string_view sql, F&& on_row, const A&... args) {
  auto st = c.prepare_cached(sql);
  if (!st) return std::unexpected(st.error());
  db::Statement& s = **st;
  const db::ResetOnExit reset{s};
  if (auto r = s.bind_all(args...); !r) return std::unexpected(r.error());
  while (true) {
    auto row = s.step();
    if (!row) return std::unexpected(row.error());
    if (!*row) return {};
    on_row(static_cast<const db::Statement&>(s));
  }
}

// The same with one text parameter bound per item of `values`, in order.
template <class F>
db::Result<void> for_each_kept_list(db::Connection& c, std::string_view sql, std::span<const std::string> values,
                                    F&& on_row) {
  auto st = c.prepare_cached(sql);
  if (!st) return std::unexpected(st.error());
  db::Statement& s = **st;
  const db::ResetOnExit reset{s};
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (auto b = s.bind(static_cast<int>(i + 1), values[i]); !b) return std::unexpected(b.error());
  }
  while (true) {
    auto row = s.step();
    if (!row) return std::unexpected(row.error());
    if (!*row) return {};
    on_row(static_cast<const db::Statement&>(s));
  }
}

template <class... A>
db::Result<std::int64_t> execute_kept(db::Connection& c, std::string_view sql, const A&... args) {
  auto st = c.prepare_cached(sql);
  if (!st) return std::unexpected(st.error());
  db::Statement& s = **st;
  const db::ResetOnExit reset{s};
  if (auto r = s.bind_all(args...); !r) return std::unexpected(r.error());
  if (auto r = s.run(); !r) return std::unexpected(r.error());
  return c.changes();
}

std::uint8_t clamp_break(std::int64_t minutes) { return static_cast<std::uint8_t>(std::clamp<std::int64_t>(minutes, 0, 255)); }

// The calendar day of a time at its own offset.
year_month_day day_at_own_offset(const util::OffsetInstant& t) { return year_month_day{floor<days>(t.instant + t.offset)}; }

ServicePick stored_pick(const db::Statement& st) {
  ServicePick p;
  p.service_id = st.get<std::optional<std::int64_t>>(1);
  p.note = st.get<std::optional<std::string>>(2);
  p.return_service_mode = db::parse_return_service_mode(st.get<std::optional<std::string>>(3));
  p.return_service_id = st.get<std::optional<std::int64_t>>(4);
  p.return_note = st.get<std::optional<std::string>>(5);
  return p;
}

// A student's default, kept only where its services are still active.
ServicePick default_pick(const ServicePick& d, const std::unordered_set<std::int64_t>& active) {
  ServicePick out;
  if (!d.service_id || !active.contains(*d.service_id)) return out;
  out.service_id = d.service_id;
  out.note = d.note;
  switch (d.return_service_mode) {
    case db::ReturnServiceMode::none: out.return_service_mode = db::ReturnServiceMode::none; break;
    case db::ReturnServiceMode::other:
      if (d.return_service_id && active.contains(*d.return_service_id)) {
        out.return_service_mode = db::ReturnServiceMode::other;
        out.return_service_id = d.return_service_id;
      }
      out.return_note = d.return_note;
      break;
    case db::ReturnServiceMode::same: out.return_note = d.return_note; break;
  }
  return out;
}

struct PersonRow {
  std::optional<std::int32_t> type;
  std::optional<std::string> deleted_at;
  std::optional<std::string> merged_into;
};

// The first reference problem of a person, educator or student.
std::optional<PlanIssue> person_issue(const std::unordered_map<std::string, PersonRow>& people, const std::string& uuid,
                                      std::int32_t role) {
  auto it = people.find(uuid);
  if (it == people.end()) return PlanIssue{issue::PersonNotFound{uuid}};
  const auto& p = it->second;
  if (p.merged_into) return PlanIssue{issue::PersonMerged{uuid, *p.merged_into}};
  if (p.deleted_at) return PlanIssue{issue::PersonDeleted{uuid}};
  if (p.type != role) {
    if (role == kEducatorRole) return PlanIssue{issue::EducatorRoleInvalid{uuid}};
    return PlanIssue{issue::StudentRoleInvalid{uuid}};
  }
  return std::nullopt;
}

bool is_conflict(const PlanIssue& i) {
  return std::holds_alternative<issue::EducatorConflict>(i.kind) || std::holds_alternative<issue::StudentConflict>(i.kind);
}

// Repeated students dropped (first kept) with the picks at their positions; picks past the end
// stay, so the length check still refuses them.
void dedupe_students(std::vector<std::string>& students, std::optional<std::vector<ServicePick>>& picks) {
  std::vector<std::string> kept;
  std::vector<ServicePick> kept_picks;
  for (std::size_t i = 0; i < students.size(); ++i) {
    bool repeat = std::find(kept.begin(), kept.end(), students[i]) != kept.end();
    if (!repeat) kept.push_back(students[i]);
    if (picks && i < picks->size() && !repeat) kept_picks.push_back((*picks)[i]);
  }
  if (picks) {
    for (std::size_t i = students.size(); i < picks->size(); ++i) kept_picks.push_back((*picks)[i]);
    picks = std::move(kept_picks);
  }
  students = std::move(kept);
}

std::string new_source_key() {
  boost::uuids::random_generator gen;
  return "manual:" + boost::uuids::to_string(gen());
}

db::Result<void> insert_students(db::Connection& c, std::int64_t plan_id, const std::vector<std::string>& students,
                                 const std::vector<ServicePick>& picks) {
  for (std::size_t i = 0; i < students.size(); ++i) {
    const auto& p = picks[i];
    auto r = execute_kept(c, 
        "INSERT INTO plan_students (plan_id, student_zuv_uuid, service_id, service_note, return_service_mode, "
        "return_service_id, return_note) VALUES (?, ?, ?, ?, ?, ?, ?)",
        plan_id, students[i], p.service_id, p.note, std::string(db::wire_text(p.return_service_mode)),
        p.return_service_id, p.return_note);
    if (!r) return std::unexpected(r.error());
  }
  return {};
}

db::Result<std::int64_t> data_version(db::Connection& c) {
  auto v = c.query_value_cached<std::int64_t>("PRAGMA data_version");
  if (!v) return std::unexpected(v.error());
  if (!*v) return std::unexpected(std::string(db::kNoRows));
  return **v;
}

std::expected<std::vector<ServicePick>, PlanSaveError> normalised_picks(const std::vector<std::string>& students,
                                                                       const std::vector<ServicePick>& picks) {
  if (picks.size() != students.size()) {
    return std::unexpected(internal_error("student_services length " + std::to_string(picks.size()) +
                                          " != students " + std::to_string(students.size())));
  }
  std::vector<ServicePick> out;
  out.reserve(picks.size());
  for (const auto& p : picks) {
    auto n = people::normalize_service_pick(p);
    if (!n) return std::unexpected(internal_error(n.error()));
    out.push_back(std::move(*n));
  }
  return out;
}

// Under the write lock, the overlaps are tested again against the day as it is now: two writers
// that each passed the validation against the same free slot cannot both store their lesson.
// When the validation read the day on this connection and no other connection has committed
// since (the data version is unchanged under the lock), the slots it read are still the day's.
std::optional<PlanSaveError> recheck_overlaps(db::Connection& c, const ValidatedPlan& v, bool ignore_conflicts) {
  if (ignore_conflicts) return std::nullopt;
  std::optional<std::vector<DaySlot>> reread;
  auto version = data_version(c);
  if (!version) return plan_guard_error_to_save_error(db::DbError::query(version.error()));
  if (!v.data_version || *version != *v.data_version) {
    auto slots = select_day_slots(c, v.date, v.candidate.start);
    if (!slots) return plan_guard_error_to_save_error(db::DbError::query(slots.error()));
    reread = std::move(*slots);
  }
  auto issues = evaluate_plan_rules(v.candidate, v.rules, reread ? *reread : v.slots);
  if (issues.empty()) return std::nullopt;
  return conflicts_error(std::move(issues));
}

}  // namespace

PlanSaveError conflicts_error(std::vector<PlanIssue> issues) { return PlanSaveError{save_error::Conflicts{std::move(issues)}}; }
PlanSaveError internal_error(std::string message) { return PlanSaveError{save_error::Internal{std::move(message)}}; }
PlanSaveError refusal_error(std::string message) {
  return PlanSaveError{save_error::Internal{std::move(message), true}};
}

namespace {
// A plan time the caller gave, or the caller's refusal with the reader's reason: a start or an end
// that does not read is the sender's to correct, never a failure of the save.
std::expected<util::StoredInstant, PlanSaveError> given_plan_time(const util::GivenInstant& given) {
  if (const auto& t = given.instant()) return *t;
  return std::unexpected(refusal_error(given.refusal()));
}
}  // namespace

std::expected<std::vector<ServicePick>, PlanSaveError> load_student_services(
    db::Pool& pool, std::optional<std::int64_t> plan_id, const std::vector<std::string>& students,
    const std::optional<std::vector<ServicePick>>& picks) {
  if (picks) return normalised_picks(students, *picks);
  auto conn = pool.acquire();
  if (!conn) return std::unexpected(internal_error(conn.error()));
  return load_student_services(**conn, plan_id, students, picks);
}

std::expected<std::vector<ServicePick>, PlanSaveError> load_student_services(
    db::Connection& c, std::optional<std::int64_t> plan_id, const std::vector<std::string>& students,
    const std::optional<std::vector<ServicePick>>& picks) {
  if (picks) return normalised_picks(students, *picks);

  std::unordered_map<std::string, ServicePick> stored;
  if (plan_id) {
    auto r = c.for_each(
        "SELECT student_zuv_uuid, service_id, service_note, return_service_mode, return_service_id, return_note "
        "FROM plan_students WHERE plan_id = ?1 AND student_zuv_uuid IS NOT NULL",
        [&](const db::Statement& st) { stored.insert_or_assign(st.get<std::string>(0), stored_pick(st)); }, *plan_id);
    if (!r) return std::unexpected(internal_error(r.error()));
  }

  std::unordered_map<std::string, ServicePick> defaults;
  for (std::size_t start = 0; start < students.size(); start += db::kMaxListParameters) {
    const std::size_t n = std::min(db::kMaxListParameters, students.size() - start);
    std::string sql =
        "SELECT uuid, service_id, service_note, return_service_mode, return_service_id, return_note FROM individuals "
        "WHERE uuid IN (";
    for (std::size_t i = 0; i < n; ++i) sql += i == 0 ? "?" : ", ?";
    sql += ")";
    auto r = for_each_kept_list(c, sql, std::span(students).subspan(start, n), [&](const db::Statement& st) {
      defaults.insert_or_assign(st.get<std::string>(0), stored_pick(st));
    });
    if (!r) return std::unexpected(internal_error(r.error()));
  }

  auto services = db::select_services(c);
  if (!services) return std::unexpected(internal_error(services.error()));
  std::unordered_set<std::int64_t> active;
  for (const auto& s : *services) {
    if (s.active) active.insert(s.id);
  }

  std::vector<ServicePick> out;
  out.reserve(students.size());
  for (const auto& s : students) {
    if (auto it = stored.find(s); it != stored.end()) {
      out.push_back(it->second);
    } else if (auto d = defaults.find(s); d != defaults.end()) {
      out.push_back(default_pick(d->second, active));
    } else {
      out.emplace_back();
    }
  }
  return out;
}

db::Result<std::vector<DaySlot>> select_day_slots(db::Connection& c, year_month_day date, const util::OffsetInstant& fallback) {
  std::vector<DaySlot> slots;
  std::optional<std::int64_t> current;
  auto r = for_each_kept(c, 
      "SELECT p.id, p.start_at, p.actual_start_at, p.educator_zuv_uuid, COALESCE(k.flexible, 0) AS flexible, "
      "COALESCE(k.break_minutes, 10) AS kind_break, ps.student_zuv_uuid FROM plans p "
      "LEFT JOIN lesson_kinds k ON k.id = p.lesson_kind_id LEFT JOIN plan_students ps ON ps.plan_id = p.id "
      "WHERE p.start_at >= ?1 AND p.start_at < (?1 || '~') ORDER BY p.start_at, p.id",
      [&](const db::Statement& st) {
        const auto id = st.get<std::int64_t>(0);
        if (current != id) {
          current = id;
          DaySlot slot;
          slot.plan_id = id;
          slot.educator_uuid = st.get<std::optional<std::string>>(3).value_or("");
          slot.flexible = st.get<std::int64_t>(4) != 0;
          slot.kind_break_minutes = clamp_break(st.get<std::int64_t>(5));
          std::optional<util::OffsetInstant> start;
          if (auto actual = st.get<std::optional<std::string>>(2)) start = util::parse_rfc3339(*actual);
          if (!start) start = util::parse_rfc3339(st.get<std::string>(1));
          slot.start = start.value_or(fallback);
          slots.push_back(std::move(slot));
        }
        if (auto s = st.get<std::optional<std::string>>(6)) slots.back().student_uuids.push_back(std::move(*s));
      },
      date);
  if (!r) return std::unexpected(r.error());
  return slots;
}

std::expected<ValidatedPlan, PlanSaveError> validate_plan_details(db::Pool& pool, const PlanProposal& proposal) {
  auto conn = pool.acquire();
  if (!conn) return std::unexpected(internal_error(conn.error()));
  return validate_plan_details(**conn, proposal);
}

std::expected<ValidatedPlan, PlanSaveError> validate_plan_details(db::Connection& c, const PlanProposal& proposal) {
  auto v = plan_rule_inputs(c, proposal);
  if (!v) return std::unexpected(std::move(v.error()));
  auto issues = evaluate_plan_rules(v->candidate, v->rules, v->slots);
  if (proposal.ignore_conflicts) std::erase_if(issues, is_conflict);
  if (!issues.empty()) return std::unexpected(conflicts_error(std::move(issues)));
  return v;
}

std::expected<ValidatedPlan, PlanSaveError> plan_rule_inputs(db::Connection& c, const PlanProposal& proposal) {

  auto kind = c.query_value_cached<std::int64_t>("SELECT 1 FROM lesson_kinds WHERE id = ?1", proposal.lesson_kind_id);
  if (!kind) return std::unexpected(internal_error(kind.error()));
  if (!*kind) return std::unexpected(conflicts_error({PlanIssue{issue::LessonKindNotFound{}}}));

  std::vector<std::int64_t> tested;
  for (const auto& pick : proposal.picks) {
    for (const auto& id : {pick.service_id, pick.return_service_id}) {
      if (!id || std::find(tested.begin(), tested.end(), *id) != tested.end()) continue;
      auto found = c.query_value_cached<std::int64_t>("SELECT 1 FROM services WHERE id = ?1", *id);
      if (!found) return std::unexpected(internal_error(found.error()));
      if (!*found) return std::unexpected(conflicts_error({PlanIssue{issue::ServiceNotFound{}}}));
      tested.push_back(*id);
    }
  }

  std::vector<std::string> uuids{proposal.educator_uuid};
  for (const auto& s : proposal.student_uuids) {
    if (std::find(uuids.begin(), uuids.end(), s) == uuids.end()) uuids.push_back(s);
  }
  std::unordered_map<std::string, PersonRow> people;
  for (std::size_t start = 0; start < uuids.size(); start += db::kMaxListParameters) {
    const std::size_t n = std::min(db::kMaxListParameters, uuids.size() - start);
    std::string sql = "SELECT uuid, individual_type, deleted_at, merged_into_uuid FROM individuals WHERE uuid IN (";
    for (std::size_t i = 0; i < n; ++i) sql += i == 0 ? "?" : ", ?";
    sql += ")";
    auto r = for_each_kept_list(c, sql, std::span(uuids).subspan(start, n), [&](const db::Statement& st) {
      people.insert_or_assign(st.get<std::string>(0),
                              PersonRow{st.get<std::optional<std::int32_t>>(1), st.get<std::optional<std::string>>(2),
                                        st.get<std::optional<std::string>>(3)});
    });
    if (!r) return std::unexpected(internal_error(r.error()));
  }
  if (auto i = person_issue(people, proposal.educator_uuid, kEducatorRole)) return std::unexpected(conflicts_error({*i}));
  for (const auto& s : proposal.student_uuids) {
    if (auto i = person_issue(people, s, kStudentRole)) return std::unexpected(conflicts_error({*i}));
  }

  auto start = given_plan_time(proposal.start_at);
  if (!start) return std::unexpected(std::move(start.error()));

  auto settings = accounts::load_app_settings(c);
  if (!settings) return std::unexpected(internal_error(settings.error().to_string()));
  auto work_start = util::parse_time_hm_checked(settings->working_hours_start);
  if (!work_start) return std::unexpected(internal_error(work_start.error()));
  auto work_end = util::parse_time_hm_checked(settings->working_hours_end);
  if (!work_end) return std::unexpected(internal_error(work_end.error()));

  ValidatedPlan v;
  auto clock_of = [](std::chrono::seconds s) {
    return ClockTime{static_cast<int>(s.count() / 3600), static_cast<int>(s.count() / 60 % 60), 0};
  };
  v.rules.work_start = clock_of(*work_start);
  v.rules.work_end = clock_of(*work_end);
  v.rules.working_weekdays = settings->working_weekdays;
  v.rules.grid_minutes = settings->grid_minutes;
  v.date = day_at_own_offset(start->value());

  v.candidate.exclude_plan_id = proposal.exclude_plan_id;
  v.candidate.educator_uuid = proposal.educator_uuid;
  v.candidate.student_uuids = proposal.student_uuids;
  v.candidate.start = start->value();
  // A kind row that cannot be read is taken as an ordinary one.
  if (auto k = db::select_lesson_kind(c, proposal.lesson_kind_id); k && *k) {
    v.candidate.flexible = (*k)->flexible;
    v.candidate.kind_break_minutes = clamp_break((*k)->break_minutes);
  }

  if (auto version = data_version(c)) v.data_version = *version;
  auto slots = select_day_slots(c, v.date, start->value());
  if (!slots) return std::unexpected(internal_error(db::DbError::query(slots.error()).to_string()));
  v.slots = std::move(*slots);
  return v;
}

SaveResult validate_plan(db::Pool& pool, std::optional<std::int64_t> exclude_plan_id, const util::GivenInstant& start,
                         std::string_view educator_uuid, const std::vector<std::string>& student_uuids,
                         const std::vector<ServicePick>& picks, std::int64_t lesson_kind_id, bool ignore_conflicts) {
  PlanProposal p{exclude_plan_id, start, std::string(educator_uuid), student_uuids, picks,
                 lesson_kind_id, ignore_conflicts};
  auto v = validate_plan_details(pool, p);
  if (!v) return std::unexpected(std::move(v.error()));
  return {};
}

PlanSaveError plan_guard_error_to_save_error(const db::DbError& error) {
  if (auto issue = db::plan_guard_issue(error)) {
    if (auto parsed = wire::read_text<PlanIssue>(issue->dump())) return conflicts_error({std::move(*parsed)});
  }
  return internal_error(error.to_string());
}

namespace {

// The picks a save gives, with its students each once, checked before a connection is taken.
std::expected<std::optional<std::vector<ServicePick>>, PlanSaveError> given_picks(ManualPlanRequest& request) {
  dedupe_students(request.student_uuids, request.picks);
  if (!request.picks) return std::optional<std::vector<ServicePick>>();
  auto n = normalised_picks(request.student_uuids, *request.picks);
  if (!n) return std::unexpected(std::move(n.error()));
  return std::optional<std::vector<ServicePick>>(std::move(*n));
}

// A save read and validated on the connection that then writes it.
struct CheckedSave {
  std::vector<ServicePick> picks;
  ValidatedPlan validated;
  util::StoredInstant end;
};

std::expected<CheckedSave, PlanSaveError> check_save(db::Connection& c, std::optional<std::int64_t> plan_id,
                                                     const ManualPlanRequest& request,
                                                     std::optional<std::vector<ServicePick>> given, std::int64_t kind) {
  auto picks = given ? std::expected<std::vector<ServicePick>, PlanSaveError>(std::move(*given))
                     : load_student_services(c, plan_id, request.student_uuids, std::nullopt);
  if (!picks) return std::unexpected(std::move(picks.error()));
  auto validated = validate_plan_details(
      c, PlanProposal{plan_id, request.start_at, request.educator_uuid, request.student_uuids, *picks, kind,
                      request.ignore_conflicts});
  if (!validated) return std::unexpected(std::move(validated.error()));
  auto end = given_plan_time(request.end_at);
  if (!end) return std::unexpected(std::move(end.error()));
  return CheckedSave{std::move(*picks), std::move(*validated), std::move(*end)};
}

// The lesson's times in the one stored form before anything reads them: the rules read the clock
// time of the start at its offset, and the store keeps the form it is given. A time that does not
// read is kept for its refusal in its turn.
void to_stored_forms(ManualPlanRequest& request) {
  for (util::GivenInstant* given : {&request.start_at, &request.end_at}) {
    if (const auto& t = given->instant()) {
      auto stored = db::stored_time(*t);
      if (stored.text() != t->text()) *given = util::GivenInstant(std::move(stored));
    }
  }
}

std::unexpected<PlanSaveError> write_failed(const std::string& e) {
  return std::unexpected(plan_guard_error_to_save_error(db::DbError::query(e)));
}

// The save's transaction, once the plan guard and the overlap check pass again inside it.
std::expected<db::Transaction, PlanSaveError> begin_checked_write(db::Connection& c, const ManualPlanRequest& request,
                                                                  const CheckedSave& checked, std::int64_t kind) {
  auto tx = db::Transaction::deferred(c);
  if (!tx) return write_failed(tx.error());
  if (auto g = db::check_plan_guard(*tx, request.educator_uuid, request.student_uuids, checked.picks, kind); !g) {
    return std::unexpected(plan_guard_error_to_save_error(g.error()));
  }
  if (auto clash = recheck_overlaps(c, checked.validated, request.ignore_conflicts)) {
    return std::unexpected(std::move(*clash));
  }
  return std::move(*tx);
}

}  // namespace

std::expected<std::int64_t, PlanSaveError> create_manual_plan_service(db::Pool& pool, ManualPlanRequest request) {
  to_stored_forms(request);
  const std::int64_t kind = request.lesson_kind_id.value_or(1);
  // Picks given are checked before a connection is taken; then one connection reads, validates
  // and writes, so the write can tell whether the day changed since the validation read it.
  auto given = given_picks(request);
  if (!given) return std::unexpected(std::move(given.error()));
  auto conn = pool.acquire();
  if (!conn) return std::unexpected(internal_error(conn.error()));
  db::Connection& c = **conn;
  auto checked = check_save(c, std::nullopt, request, std::move(*given), kind);
  if (!checked) return std::unexpected(std::move(checked.error()));
  const util::StoredInstant& start = *request.start_at.instant();
  const auto source_key = new_source_key();
  auto tx = begin_checked_write(c, request, *checked, kind);
  if (!tx) return std::unexpected(std::move(tx.error()));
  auto id = c.query_value_cached<std::int64_t>(
      "INSERT INTO plans (source, source_key, start_at, end_at, educator_zuv_uuid, lesson_kind_id) "
      "VALUES ('manual', ?, ?, ?, ?, ?) RETURNING id",
      source_key, db::stored_time(start), db::stored_time(checked->end), request.educator_uuid, kind);
  if (!id) return write_failed(id.error());
  if (!*id) return write_failed(std::string(db::kNoRows));
  if (auto r = insert_students(c, **id, request.student_uuids, checked->picks); !r) return write_failed(r.error());
  if (auto r = tx->commit(); !r) return write_failed(r.error());
  return **id;
}

std::expected<std::optional<nlohmann::json>, PlanSaveError> update_plan_with_students(db::Pool& pool,
                                                                                     std::int64_t plan_id,
                                                                                     ManualPlanRequest request) {
  to_stored_forms(request);
  auto given = given_picks(request);
  if (!given) return std::unexpected(std::move(given.error()));
  auto conn = pool.acquire();
  if (!conn) return std::unexpected(internal_error(conn.error()));
  db::Connection& c = **conn;
  std::int64_t kind = 1;
  if (request.lesson_kind_id) {
    kind = *request.lesson_kind_id;
  } else {
    // A read failure or a missing plan falls back to the first kind; the update then finds no plan.
    auto stored = c.query_value<std::int64_t>("SELECT lesson_kind_id FROM plans WHERE id = ?", plan_id);
    if (stored && *stored) kind = **stored;
  }
  auto checked = check_save(c, plan_id, request, std::move(*given), kind);
  if (!checked) return std::unexpected(std::move(checked.error()));
  const util::StoredInstant& start = *request.start_at.instant();

  std::optional<nlohmann::json> snapshot;
  {
    auto text = c.query_value<std::string>(
        "SELECT json_object('start_at', start_at, 'end_at', end_at, 'educator_zuv_uuid', educator_zuv_uuid) "
        "FROM plans WHERE id = ?1",
        plan_id);
    if (text && *text) {
      auto parsed = nlohmann::json::parse(**text, nullptr, false);
      if (!parsed.is_discarded()) snapshot = std::move(parsed);
    }
  }

  auto tx = begin_checked_write(c, request, *checked, kind);
  if (!tx) return std::unexpected(std::move(tx.error()));
  auto changed = c.execute(
      "UPDATE plans SET educator_zuv_uuid = ?, start_at = ?, end_at = ?, lesson_kind_id = ?, actual_start_at = NULL, "
      "actual_end_at = NULL, actual_computed_at = NULL, actual_source = NULL, expected_start_at = NULL, "
      "expected_end_at = NULL, shifted_by_plan_id = NULL, shifted_by_uuid = NULL, imported_at = datetime('now') "
      "WHERE id = ? AND source = 'manual'",
      request.educator_uuid, db::stored_time(start), db::stored_time(checked->end), kind, plan_id);
  if (!changed) return write_failed(changed.error());
  if (*changed == 0) {
    return std::unexpected(plan_guard_error_to_save_error(db::DbError::not_found("manual plan not found")));
  }
  if (auto r = c.execute("DELETE FROM plan_students WHERE plan_id = ?", plan_id); !r) return write_failed(r.error());
  if (auto r = insert_students(c, plan_id, request.student_uuids, checked->picks); !r) return write_failed(r.error());
  if (auto r = tx->commit(); !r) return write_failed(r.error());
  return snapshot;
}

std::expected<DeletedPlan, std::string> delete_manual_plan(db::Pool& pool, std::int64_t plan_id) {
  auto fail = [](const std::string& e) { return std::unexpected(db::DbError::query(e).to_string()); };
  auto conn = pool.acquire();
  if (!conn) return fail(conn.error());
  db::Connection& c = **conn;
  auto tx = db::Transaction::deferred(c);
  if (!tx) return fail(tx.error());
  // The start and the snapshot come from the row the delete removes: a read before the
  // transaction could describe a lesson that another writer moved in between.
  auto st = c.prepare(
      "DELETE FROM plans WHERE id = ?1 AND source = 'manual' RETURNING start_at, "
      "json_object('id', id, 'start_at', start_at, 'end_at', end_at, 'educator_zuv_uuid', educator_zuv_uuid)",
      plan_id);
  if (!st) return fail(st.error());
  auto row = st->step();
  if (!row) return fail(row.error());
  if (!*row) return std::unexpected(db::DbError::not_found("manual plan not found").to_string());
  DeletedPlan out;
  out.start_at = st->get<std::optional<util::StoredInstant>>(0);
  auto parsed = nlohmann::json::parse(st->get<std::string>(1), nullptr, false);
  if (!parsed.is_discarded()) out.snapshot = std::move(parsed);
  if (auto done = st->run(); !done) return fail(done.error());
  *st = db::Statement{};
  if (auto r = c.execute("DELETE FROM external_plan_links WHERE zuv_plan_id = ?", plan_id); !r) return fail(r.error());
  if (auto r = tx->commit(); !r) return fail(r.error());
  return out;
}

std::expected<std::int64_t, std::string> delete_plans_for_date(db::Pool& pool, std::chrono::year_month_day date) {
  auto fail = [](const std::string& e) { return std::unexpected(db::DbError::query(e).to_string()); };
  auto conn = pool.acquire();
  if (!conn) return fail(conn.error());
  db::Connection& c = **conn;
  auto tx = db::Transaction::deferred(c);
  if (!tx) return fail(tx.error());
  if (auto r = c.execute("DELETE FROM external_plan_links WHERE zuv_plan_id IN (SELECT id FROM plans WHERE start_at "
                         ">= ?1 AND start_at < (?1 || '~'))",
                         date);
      !r) {
    return fail(r.error());
  }
  auto deleted = c.execute("DELETE FROM plans WHERE start_at >= ?1 AND start_at < (?1 || '~')", date);
  if (!deleted) return fail(deleted.error());
  if (auto r = tx->commit(); !r) return fail(r.error());
  return *deleted;
}

std::expected<void, std::string> set_plan_student_service(db::Pool& pool, std::int64_t plan_id,
                                                          std::string_view student_uuid, const ServicePick& pick) {
  auto normalised = people::normalize_service_pick(pick);
  if (!normalised) return std::unexpected(normalised.error());
  auto conn = pool.acquire();
  if (!conn) return std::unexpected(conn.error());
  db::Connection& c = **conn;
  // The write lock first: a transaction that has read may not take it later while another
  // connection writes (SQLite answers "database is locked" at once, without waiting), and the
  // services are read before the row is written.
  auto tx = db::Transaction::immediate(c);
  if (!tx) return std::unexpected(tx.error());
  for (const auto& id : {normalised->service_id, normalised->return_service_id}) {
    if (!id) continue;
    auto found = c.query_value<std::int64_t>("SELECT 1 FROM services WHERE id = ?1", *id);
    if (!found) return std::unexpected(found.error());
    if (!*found) return std::unexpected(std::string("service_not_found"));
  }
  auto changed = c.execute(
      "UPDATE plan_students SET service_id = ?1, service_note = ?2, return_service_mode = ?3, return_service_id = ?4, "
      "return_note = ?5 WHERE plan_id = ?6 AND student_zuv_uuid = ?7",
      normalised->service_id, normalised->note, std::string(db::wire_text(normalised->return_service_mode)),
      normalised->return_service_id, normalised->return_note, plan_id, std::string(student_uuid));
  if (!changed) return std::unexpected(changed.error());
  if (*changed == 0) return std::unexpected(std::string("plan_student_not_found"));
  if (auto r = tx->commit(); !r) return std::unexpected(r.error());
  return {};
}

}  // namespace quorel::plans
