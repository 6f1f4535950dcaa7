#include "db/queries/plans.hpp"

#include "db/queries/row.hpp"
#include "wire/text.hpp"

#include <unordered_map>

namespace quorel::db {

namespace {

// The first name present: the plain name, the masked override, the stored (masked) name of the
// person found by uuid, then of the one found by identity number, then an em dash.
#define QUOREL_DISPLAY_CHAIN(direct, tc)                                                        \
  "COALESCE(" direct ".full_name_plain, " direct ".full_name_masked_override, " direct          \
  ".full_name,\n         " tc ".full_name_plain, " tc ".full_name_masked_override, " tc ".full_name,\n" \
  "         '\u2014')"

// A person found by identity number only when exactly one person not merged into another
// carries it; deleted people take part.
#define QUOREL_UNIQUE_TC_JOIN(alias, other, uuid_col, tc_col)                                \
  "LEFT JOIN individuals " alias " ON " uuid_col " IS NULL\n"                                 \
  "  AND " alias ".identity_number_plain = " tc_col "\n"                                      \
  "  AND " alias ".merged_into_uuid IS NULL\n"                                                \
  "  AND NOT EXISTS (SELECT 1 FROM individuals " other "\n"                                   \
  "                  WHERE " other ".merged_into_uuid IS NULL\n"                              \
  "                  AND " other ".identity_number_plain = " alias ".identity_number_plain\n" \
  "                  AND " other ".uuid <> " alias ".uuid)\n"

#define QUOREL_PLAN_SELECT \
    "SELECT p.id AS id, p.start_at AS start_at, p.end_at AS end_at,\n" \
    "       p.actual_start_at AS actual_start_at, p.actual_end_at AS actual_end_at,\n" \
    "       p.actual_computed_at AS actual_computed_at, p.actual_source AS actual_source,\n" \
    "       p.expected_start_at AS expected_start_at, p.shifted_by_plan_id AS shifted_by_plan_id,\n" \
    "       p.shifted_by_uuid AS shifted_by_uuid,\n" \
    "       p.lesson_kind_id AS lesson_kind_id,\n" \
    "       COALESCE(k.name, 'BKDS') AS lesson_kind_name,\n" \
    "       COALESCE(k.camera_check, 1) AS lesson_kind_camera,\n" \
    "       COALESCE(k.flexible, 0) AS lesson_kind_flexible,\n" \
    "       k.color AS lesson_kind_color, k.color_on_time AS lesson_kind_color_on_time,\n" \
    "       k.color_incomplete AS lesson_kind_color_incomplete, k.color_absent AS lesson_kind_color_absent,\n" \
    "       COALESCE(k.active, 1) AS lesson_kind_active,\n" \
    "       COALESCE(p.educator_zuv_uuid, ind_e_tc.uuid) AS educator_zuv_uuid,\n" \
    "       " QUOREL_DISPLAY_CHAIN("ind_e_direct", "ind_e_tc") " AS educator_display,\n" \
    "       ps.id AS ps_id,\n" \
    "       COALESCE(ps.student_zuv_uuid, ind_s_tc.uuid) AS student_zuv_uuid,\n" \
    "       " QUOREL_DISPLAY_CHAIN("ind_s_direct", "ind_s_tc") " AS student_display,\n" \
    "       ps.service_id AS student_service_id, ps.service_note AS student_service_note,\n" \
    "       sv.name AS student_service_name, sv.color AS student_service_color,\n" \
    "       sv.active AS student_service_active,\n" \
    "       ps.return_service_mode AS student_return_mode,\n" \
    "       ps.return_service_id AS student_return_service_id,\n" \
    "       rsv.name AS student_return_service_name, rsv.color AS student_return_service_color,\n" \
    "       rsv.active AS student_return_service_active,\n" \
    "       ps.return_note AS student_return_note\n" \
    "FROM plans p\n" \
    "LEFT JOIN lesson_kinds k ON k.id = p.lesson_kind_id\n" \
    "LEFT JOIN individuals ind_e_direct ON ind_e_direct.uuid = p.educator_zuv_uuid\n" \
    QUOREL_UNIQUE_TC_JOIN("ind_e_tc", "ind_e_tc_other", "p.educator_zuv_uuid", "p.educator_identity_number") \
    "LEFT JOIN plan_students ps ON ps.plan_id = p.id\n" \
    "LEFT JOIN individuals ind_s_direct ON ind_s_direct.uuid = ps.student_zuv_uuid\n" \
    QUOREL_UNIQUE_TC_JOIN("ind_s_tc", "ind_s_tc_other", "ps.student_zuv_uuid", "ps.student_identity_number") \
    "LEFT JOIN services sv ON sv.id = ps.service_id\n" \
    "LEFT JOIN services rsv ON rsv.id = ps.return_service_id\n"

#define QUOREL_PLAN_ORDER "ORDER BY p.start_at, educator_display, student_display"

constexpr const char* kDaySql =
    QUOREL_PLAN_SELECT "WHERE p.start_at >= ?1 AND p.start_at < (?1 || '~')\n" QUOREL_PLAN_ORDER;
constexpr const char* kRangeSql =
    QUOREL_PLAN_SELECT "WHERE p.start_at >= ?1 AND p.start_at < (?2 || '~')\n" QUOREL_PLAN_ORDER;

#undef QUOREL_PLAN_ORDER
#undef QUOREL_PLAN_SELECT
#undef QUOREL_DISPLAY_CHAIN
#undef QUOREL_UNIQUE_TC_JOIN

Result<std::optional<StudentServiceRef>> read_service_group(const RowReader& r, const char* id_col,
                                                            const char* name_col, const char* color_col,
                                                            const char* active_col) {
  auto id = r.get<std::optional<std::int64_t>>(id_col);
  if (!id) return std::unexpected(id.error());
  auto name = r.get<std::optional<std::string>>(name_col);
  if (!name) return std::unexpected(name.error());
  if (!*id || !*name) return std::optional<StudentServiceRef>{};
  auto color = r.get<std::optional<std::string>>(color_col);
  if (!color) return std::unexpected(color.error());
  auto active = r.get<std::optional<bool>>(active_col);
  if (!active) return std::unexpected(active.error());
  return std::optional<StudentServiceRef>(
      StudentServiceRef{**id, std::move(**name), std::move(*color), active->value_or(true)});
}

Result<PlanStudentRow> read_plan_columns(const RowReader& r) {
  using P = PlanStudentRow;
  auto plan = read_fields(r, P{}, std::pair{&P::id, "id"}, std::pair{&P::start_at, "start_at"},
                          std::pair{&P::end_at, "end_at"}, std::pair{&P::actual_start_at, "actual_start_at"},
                          std::pair{&P::actual_end_at, "actual_end_at"},
                          std::pair{&P::actual_computed_at, "actual_computed_at"},
                          std::pair{&P::actual_source, "actual_source"},
                          std::pair{&P::expected_start_at, "expected_start_at"},
                          std::pair{&P::shifted_by_plan_id, "shifted_by_plan_id"},
                          std::pair{&P::shifted_by_uuid, "shifted_by_uuid"},
                          std::pair{&P::educator_zuv_uuid, "educator_zuv_uuid"},
                          std::pair{&P::educator_display, "educator_display"});
  if (!plan) return plan;
  auto kind = read_lesson_kind_ref(r);
  if (!kind) return std::unexpected(kind.error());
  plan->lesson_kind = std::move(*kind);
  return plan;
}

Result<PlanStudentEntry> read_student_entry(const RowReader& r) {
  using E = PlanStudentEntry;
  auto e = read_fields(r, E{}, std::pair{&E::student_zuv_uuid, "student_zuv_uuid"},
                       std::pair{&E::student_display, "student_display"});
  if (!e) return e;
  auto pickup = read_student_service_ref(r);
  if (!pickup) return std::unexpected(pickup.error());
  e->pickup_service = std::move(*pickup);
  auto note = r.get<std::optional<std::string>>("student_service_note");
  if (!note) return std::unexpected(note.error());
  e->student_service_note = std::move(*note);
  auto ret = read_student_return_ref(r);
  if (!ret) return std::unexpected(ret.error());
  e->student_return = std::move(*ret);
  return e;
}

// Folds the rows (one per plan and student) into one value per plan, in the order of each
// plan's first row; a plan's own columns are read from its first row only. The statement is kept
// prepared on the connection: preparing this join again was a fifth of reading a day's plans, and
// a plan check reads up to 92 days.
template <class... A>
Result<std::vector<PlanStudentRow>> fold_plans(Connection& c, std::string_view sql, const A&... args) {
  auto prepared = c.prepare_cached(sql);
  if (!prepared) return std::unexpected(prepared.error());
  Statement& st = **prepared;
  struct Reset {
    Statement& st;
    ~Reset() { st.reset(); }
  } reset{st};
  if (auto bound = st.bind_all(args...); !bound) return std::unexpected(bound.error());
  std::vector<PlanStudentRow> out;
  std::unordered_map<std::int64_t, std::size_t> position;
  ColumnCache columns;
  while (true) {
    auto stepped = st.step();
    if (!stepped) return std::unexpected(stepped.error());
    if (!*stepped) break;
    RowReader row(st, &columns);
    auto id = row.get<std::int64_t>("id");
    if (!id) return std::unexpected(id.error());
    auto [it, fresh] = position.try_emplace(*id, out.size());
    if (fresh) {
      auto plan = read_plan_columns(row);
      if (!plan) return std::unexpected(plan.error());
      out.push_back(std::move(*plan));
    }
    auto ps_id = row.get<std::optional<std::int64_t>>("ps_id");
    if (!ps_id) return std::unexpected(ps_id.error());
    if (!*ps_id) continue;
    auto student = read_student_entry(row);
    if (!student) return std::unexpected(student.error());
    out[it->second].students.push_back(std::move(*student));
  }
  return out;
}

}  // namespace

ReturnServiceMode parse_return_service_mode(const std::optional<std::string>& text) {
  if (text == "none") return ReturnServiceMode::none;
  if (text == "other") return ReturnServiceMode::other;
  return ReturnServiceMode::same;
}

Result<LessonKindRef> read_lesson_kind_ref(const RowReader& r) {
  using K = LessonKindRef;
  return read_fields(r, K{}, std::pair{&K::lesson_kind_id, "lesson_kind_id"},
                     std::pair{&K::lesson_kind_name, "lesson_kind_name"},
                     std::pair{&K::lesson_kind_camera, "lesson_kind_camera"},
                     std::pair{&K::lesson_kind_flexible, "lesson_kind_flexible"},
                     std::pair{&K::lesson_kind_color, "lesson_kind_color"},
                     std::pair{&K::lesson_kind_color_on_time, "lesson_kind_color_on_time"},
                     std::pair{&K::lesson_kind_color_incomplete, "lesson_kind_color_incomplete"},
                     std::pair{&K::lesson_kind_color_absent, "lesson_kind_color_absent"},
                     std::pair{&K::lesson_kind_active, "lesson_kind_active"});
}

Result<std::optional<StudentServiceRef>> read_student_service_ref(const RowReader& r) {
  return read_service_group(r, "student_service_id", "student_service_name", "student_service_color",
                            "student_service_active");
}

Result<std::optional<StudentReturnRef>> read_student_return_ref(const RowReader& r) {
  auto mode_text = r.get<std::optional<std::string>>("student_return_mode");
  if (!mode_text) return std::unexpected(mode_text.error());
  auto note = r.get<std::optional<std::string>>("student_return_note");
  if (!note) return std::unexpected(note.error());
  auto service = read_service_group(r, "student_return_service_id", "student_return_service_name",
                                    "student_return_service_color", "student_return_service_active");
  if (!service) return std::unexpected(service.error());
  auto mode = parse_return_service_mode(*mode_text);
  if (mode == ReturnServiceMode::same && !*note) return std::optional<StudentReturnRef>{};
  return std::optional<StudentReturnRef>(StudentReturnRef{mode, std::move(*note), std::move(*service)});
}

Result<std::vector<PlanStudentRow>> select_plans_for_day(Connection& c, std::chrono::year_month_day date) {
  return fold_plans(c, kDaySql, wire::date_text(date));
}

Result<std::vector<PlanStudentRow>> select_plans_for_range(Connection& c, std::string_view first,
                                                           std::string_view last) {
  return fold_plans(c, kRangeSql, first, last);
}

Result<std::vector<PlanStudentRow>> select_plans_for_day(Pool& pool, std::chrono::year_month_day date) {
  return on_pool(pool, [&](Connection& c) { return select_plans_for_day(c, date); });
}

Result<std::vector<PlanStudentRow>> select_plans_for_range(Pool& pool, std::string_view first, std::string_view last) {
  return on_pool(pool, [&](Connection& c) { return select_plans_for_range(c, first, last); });
}

}  // namespace quorel::db
