#include "mobile/early_start.hpp"

#include "accounts/users.hpp"
#include "db/pool.hpp"
#include "plans/recompute.hpp"
#include "plans/write.hpp"
#include "util/calendar.hpp"
#include "wire/text.hpp"


namespace quorel::mobile {

namespace {

constexpr std::int64_t kFallbackGrid = 60;


struct PlanTimes {
  std::string start_at;
  std::string end_at;
  std::optional<std::string> educator;
};

std::expected<std::optional<PlanTimes>, std::string> read_plan_times(db::Connection& c, std::int64_t plan_id) {
  std::optional<PlanTimes> row;
  auto read = c.for_each(
      "SELECT start_at, end_at, educator_zuv_uuid FROM plans WHERE id = ?1",
      [&](const db::Statement& st) {
        if (row) return;
        row = PlanTimes{st.get<std::string>(0), st.get<std::string>(1), st.get<std::optional<std::string>>(2)};
      },
      plan_id);
  if (!read) return std::unexpected(read.error());
  return row;
}

std::expected<std::vector<std::string>, std::string> read_texts(db::Connection& c, std::string_view sql,
                                                                const auto&... args) {
  std::vector<std::string> out;
  auto read = c.for_each(
      sql,
      [&](const db::Statement& st) {
        if (auto v = st.get<std::optional<std::string>>(0)) out.push_back(std::move(*v));
      },
      args...);
  if (!read) return std::unexpected(read.error());
  return out;
}

// The planning grid as stored, in full; no row reads as an hour.
std::expected<std::int64_t, std::string> read_grid(db::Connection& c) {
  auto grid = c.query_value<std::int64_t>("SELECT grid_minutes FROM app_settings WHERE id = 1");
  if (!grid) return std::unexpected(grid.error());
  return grid->value_or(kFallbackGrid);
}

std::int64_t minute_of_day(WallClock t) {
  auto day = std::chrono::floor<std::chrono::days>(t);
  return std::chrono::duration_cast<std::chrono::minutes>(t - day).count();
}

// What follows the seconds of a start_at text (normally its offset): the move keeps it.
std::string start_suffix(const std::string& start_at) { return std::string(util::seconds_tail(start_at).value_or("")); }

// The plan rules as the move applies them: the plan's kind, students and their service choices
// and the day's other lessons, tried at the start text the move would write. None when they
// cannot be gathered (a start without offset, a reference that no longer holds): the move then
// answers for itself, as it always did.
std::function<bool(WallClock)> rules_of_the_move(db::Connection& c, std::int64_t plan_id, const PlanTimes& p,
                                                 std::chrono::year_month_day day) {
  const std::function<bool(WallClock)> none;
  if (!util::parse_rfc3339(p.start_at)) return none;
  auto students = read_texts(c,
                             "SELECT student_zuv_uuid FROM plan_students WHERE plan_id = ?1 AND student_zuv_uuid IS "
                             "NOT NULL",
                             plan_id);
  if (!students) return none;
  std::int64_t kind = 1;
  auto stored = c.query_value<std::int64_t>("SELECT lesson_kind_id FROM plans WHERE id = ?1", plan_id);
  if (stored && *stored) kind = **stored;
  auto picks = plans::load_student_services(c, plan_id, *students, std::nullopt);
  if (!picks) return none;
  auto inputs = plans::plan_rule_inputs(
      c, plans::PlanProposal{plan_id, util::GivenInstant(p.start_at), p.educator.value_or(""), *students, *picks, kind, false});
  if (!inputs) return none;
  return [v = std::move(*inputs), day, suffix = start_suffix(p.start_at)](WallClock t) mutable {
    auto start = util::parse_rfc3339(util::start_text_on(day, format_hhmm(t), suffix));
    if (!start) return false;
    v.candidate.start = util::OffsetInstant{start->instant, start->offset};
    return plans::evaluate_plan_rules(v.candidate, v.rules, v.slots).empty();
  };
}

nlohmann::json early_reply_ok(const nlohmann::json& id, const std::string& new_start) {
  return {{"id", id}, {"ok", true}, {"result", {{"new_start", new_start}}}};
}

nlohmann::json early_reply_err(const nlohmann::json& id, std::string_view code) {
  return {{"err", code}, {"id", id}, {"ok", false}};
}

}  // namespace

std::string format_hhmm(WallClock t) {
  return util::hhmm(std::chrono::minutes(minute_of_day(std::chrono::floor<std::chrono::minutes>(t))));
}

std::chrono::year_month_day wall_clock_date(WallClock t) {
  return std::chrono::year_month_day{std::chrono::floor<std::chrono::days>(t)};
}

std::string wall_clock_text(std::chrono::system_clock::time_point t) { return util::wall_clock_text(t); }

EarlyStartEligibility evaluate_early_start(const EarlyStartInputs& in, const attendance::PlanDraft& draft) {
  EarlyStartEligibility r;
  r.duration_minutes =
      std::chrono::duration_cast<std::chrono::minutes>(
          std::chrono::duration_cast<std::chrono::seconds>(in.planned_end - in.planned_start))
          .count();
  r.students_total = static_cast<std::uint32_t>(draft.students.size());
  for (const auto& s : draft.students) {
    if (s.first_entry_at) ++r.students_ready;
  }
  r.educator_ready = draft.educator.first_entry_at.has_value();

  WallClock candidate = in.now;
  if (in.educator_previous_end && *in.educator_previous_end > candidate) candidate = *in.educator_previous_end;
  if (in.students_previous_end && *in.students_previous_end > candidate) candidate = *in.students_previous_end;
  const auto floored = std::chrono::floor<std::chrono::minutes>(candidate);
  const std::int64_t grid = in.grid_minutes < 2 ? 1 : in.grid_minutes;
  const std::int64_t m = minute_of_day(floored);
  WallClock rounded = floored;
  if (floored != candidate || m % grid != 0) rounded += std::chrono::minutes(grid - m % grid);
  // Offered only what the move can save: the plan rules count a lesson as 40 minutes and a break
  // from its start, whatever end an earlier lesson stores.
  if (in.accepts) {
    while (rounded < in.planned_start && !in.accepts(rounded)) rounded += std::chrono::minutes(grid);
  }
  r.earliest_start = format_hhmm(std::min(rounded, in.planned_start));
  r.planned_start = format_hhmm(in.planned_start);

  if (in.now >= in.planned_start) {
    r.reason = "not_upcoming";
  } else if (!r.educator_ready || r.students_ready != r.students_total) {
    r.reason = "participants_not_ready";
  } else {
    r.eligible = true;
  }
  return r;
}

std::expected<EarlyStartEligibility, std::string> check_early_start(db::Pool& pool, std::int64_t plan_id,
                                                                   std::string_view now,
                                                                   std::chrono::system_clock::time_point instant) {
  std::expected<std::optional<PlanTimes>, std::string> plan = std::optional<PlanTimes>{};
  {
    auto conn = pool.acquire();
    if (!conn) return std::unexpected(conn.error());
    plan = read_plan_times(**conn, plan_id);
  }
  if (!plan) return std::unexpected(plan.error());
  if (!*plan) return std::unexpected(std::string("plan_not_found"));
  const auto& p = **plan;
  auto start = parse_plan_time(p.start_at);
  if (!start) return std::unexpected(std::string("bad_plan_start"));
  auto end = parse_plan_time(p.end_at);
  if (!end) return std::unexpected(std::string("bad_plan_end"));
  auto now_time = parse_plan_time(now);
  if (!now_time) return std::unexpected(std::string("bad_now"));
  const auto day = wall_clock_date(*start);

  auto drafts = plans::load_day_drafts_for_date(pool, day, instant);
  if (!drafts) return std::unexpected(drafts.error());
  const attendance::PlanDraft* draft = nullptr;
  for (const auto& d : *drafts) {
    if (d.plan_id == plan_id) {
      draft = &d;
      break;
    }
  }
  if (!draft) return std::unexpected(std::string("comparison_missing"));

  EarlyStartInputs in{*now_time, *start, *end, std::nullopt, std::nullopt, kFallbackGrid};
  if (!draft->lesson_kind.camera_check) {
    EarlyStartEligibility r;
    r.reason = "camera_exempt";
    r.planned_start = format_hhmm(*start);
    r.duration_minutes = evaluate_early_start(in, *draft).duration_minutes;
    r.students_total = static_cast<std::uint32_t>(draft->students.size());
    return r;
  }

  auto conn = pool.acquire();
  if (!conn) return std::unexpected(conn.error());
  auto& again = **conn;
  if (p.educator) {
    auto ends = read_texts(again,
                           "SELECT end_at FROM plans WHERE educator_zuv_uuid = ?1 AND start_at >= ?2 "
                           "AND start_at < (?2 || '~')",
                           *p.educator, day);
    if (!ends) return std::unexpected(ends.error());
    in.educator_previous_end = latest_end_not_after(std::move(*ends), *start);
  }
  auto student_ends = read_texts(again,
                                 "SELECT p.end_at FROM plans p JOIN plan_students ps ON ps.plan_id = p.id "
                                 "WHERE ps.student_zuv_uuid IN ( SELECT student_zuv_uuid FROM plan_students "
                                 "WHERE plan_id = ?1 ) AND p.start_at >= ?2 AND p.start_at < (?2 || '~')",
                                 plan_id, day);
  if (!student_ends) return std::unexpected(student_ends.error());
  in.students_previous_end = latest_end_not_after(std::move(*student_ends), *start);
  auto grid = read_grid(again);
  if (!grid) return std::unexpected(grid.error());
  in.grid_minutes = *grid;
  in.accepts = rules_of_the_move(again, plan_id, p, day);
  return evaluate_early_start(in, *draft);
}

EarlyStartApplied apply_early_start(db::Pool& pool, const EarlyStartRequest& req) {
  auto answer = [&](std::string_view code) { return EarlyStartApplied{early_reply_err(req.id, code), std::nullopt}; };

  auto can = accounts::mobile_user_can_start_early(pool, req.user_id);
  if (!can || !*can) return answer("forbidden");

  // The plan and its scope before anything of its day is computed.
  std::optional<PlanTimes> plan;
  {
    auto conn = pool.acquire();
    if (!conn) return answer(conn.error());
    auto read = read_plan_times(**conn, req.plan_id);
    if (!read) return answer(read.error());
    plan = std::move(*read);
  }
  if (!plan) return answer("plan_not_found");
  const std::string plan_educator = plan->educator.value_or("");
  if (req.scoped_educator && *req.scoped_educator != plan_educator) return answer("forbidden");

  auto check = check_early_start(pool, req.plan_id, req.now, req.instant);
  if (!check) return answer(check.error());
  if (!check->eligible) return answer(check->reason.value_or("ineligible"));

  // Byte order, as the phone compares the "HH:MM" texts it was shown.
  if (req.new_start < check->earliest_start || req.new_start > check->planned_start) return answer("invalid_start");

  std::int64_t grid = kFallbackGrid;
  std::vector<std::string> students;
  {
    auto conn = pool.acquire();
    if (!conn) return answer(conn.error());
    if (auto g = read_grid(**conn)) grid = *g;
    auto read = read_texts(**conn,
                           "SELECT student_zuv_uuid FROM plan_students WHERE plan_id = ?1 AND student_zuv_uuid IS "
                           "NOT NULL",
                           req.plan_id);
    if (!read) return answer(read.error());
    students = std::move(*read);
  }

  auto new_start = util::parse_clock_time(req.new_start);
  if (!new_start) return answer("invalid_start");
  if (grid < 1 || new_start->count() % grid != 0) return answer("invalid_start");

  auto planned = parse_plan_time(plan->start_at);
  if (!planned) return answer("bad_plan_date");
  const std::string start_text =
      util::start_text_on(wall_clock_date(*planned), req.new_start, start_suffix(plan->start_at));
  std::string why;
  auto parsed = util::parse_rfc3339(start_text, &why);
  if (!parsed) return answer(why);
  const std::string end_text = util::rfc3339(parsed->instant + std::chrono::minutes(check->duration_minutes),
                                             parsed->offset);

  plans::ManualPlanRequest update;
  update.start_at = util::GivenInstant(start_text);
  update.end_at = util::GivenInstant(end_text);
  update.educator_uuid = plan_educator;
  update.student_uuids = std::move(students);
  auto saved = plans::update_plan_with_students(pool, req.plan_id, std::move(update));
  if (!saved) {
    const auto* internal = std::get_if<plans::save_error::Internal>(&saved.error().kind);
    if (internal && internal->message.find("manual plan not found") != std::string::npos) {
      return answer("plan_not_found");
    }
    return answer("conflict");
  }
  return EarlyStartApplied{early_reply_ok(req.id, req.new_start), start_text};
}

}  // namespace quorel::mobile
