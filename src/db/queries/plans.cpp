#include "db/queries/plans.hpp"

#include "db/queries/row.hpp"
#include "wire/text.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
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
    "       p.expected_start_at AS expected_start_at, p.expected_end_at AS expected_end_at,\n" \
    "       p.shifted_by_plan_id AS shifted_by_plan_id,\n" \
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

#define QUOREL_DAY_WHERE "WHERE p.start_at >= ?1 AND p.start_at < (?1 || '~')\n"
#define QUOREL_RANGE_WHERE "WHERE p.start_at >= ?1 AND p.start_at < (?2 || '~')\n"
// The plans are answered by start, educator's name and student's name. The start index gives
// the rows by start (a plan's rows one after the other, as the joins make them), and the names
// are put in order here (see order_by_start): the statement's sort of a day's thousand wide rows
// by the names was a seventh of reading them and a twentieth of storing a busy day. A day where
// a name is not valid UTF-8 is shown with its bad bytes replaced, which may order differently
// from what is stored: that day is read again with the statement sorting, on the stored bytes.
#define QUOREL_INDEX_ORDER "ORDER BY p.start_at"
#define QUOREL_NAME_ORDER "ORDER BY p.start_at, educator_display, student_display"

constexpr const char* kDaySql = QUOREL_PLAN_SELECT QUOREL_DAY_WHERE QUOREL_INDEX_ORDER;
constexpr const char* kRangeSql = QUOREL_PLAN_SELECT QUOREL_RANGE_WHERE QUOREL_INDEX_ORDER;
constexpr const char* kDaySqlByNames = QUOREL_PLAN_SELECT QUOREL_DAY_WHERE QUOREL_NAME_ORDER;
constexpr const char* kRangeSqlByNames = QUOREL_PLAN_SELECT QUOREL_RANGE_WHERE QUOREL_NAME_ORDER;

#undef QUOREL_NAME_ORDER
#undef QUOREL_INDEX_ORDER
#undef QUOREL_RANGE_WHERE
#undef QUOREL_DAY_WHERE
#undef QUOREL_PLAN_SELECT
#undef QUOREL_DISPLAY_CHAIN
#undef QUOREL_UNIQUE_TC_JOIN

// The result columns of the plan query, found by name once per walk of its rows: a day's plans
// are a thousand rows of thirty-odd columns, and finding each by name on each row was a third of
// reading them.
enum class Col {
  id, start_at, end_at, actual_start_at, actual_end_at, actual_computed_at, actual_source, expected_start_at,
  expected_end_at, shifted_by_plan_id, shifted_by_uuid, educator_zuv_uuid, educator_display,
  lesson_kind_id, lesson_kind_name, lesson_kind_camera, lesson_kind_flexible, lesson_kind_color,
  lesson_kind_color_on_time, lesson_kind_color_incomplete, lesson_kind_color_absent, lesson_kind_active,
  ps_id, student_zuv_uuid, student_display, student_service_id, student_service_note, student_service_name,
  student_service_color, student_service_active, student_return_mode, student_return_service_id,
  student_return_service_name, student_return_service_color, student_return_service_active, student_return_note,
  count
};

constexpr std::array<std::string_view, static_cast<std::size_t>(Col::count)> kColumnNames = {
    "id", "start_at", "end_at", "actual_start_at", "actual_end_at", "actual_computed_at", "actual_source",
    "expected_start_at", "expected_end_at", "shifted_by_plan_id", "shifted_by_uuid", "educator_zuv_uuid",
    "educator_display", "lesson_kind_id", "lesson_kind_name", "lesson_kind_camera", "lesson_kind_flexible",
    "lesson_kind_color", "lesson_kind_color_on_time", "lesson_kind_color_incomplete", "lesson_kind_color_absent",
    "lesson_kind_active", "ps_id", "student_zuv_uuid", "student_display", "student_service_id", "student_service_note",
    "student_service_name", "student_service_color", "student_service_active", "student_return_mode",
    "student_return_service_id", "student_return_service_name", "student_return_service_color",
    "student_return_service_active", "student_return_note"};

// One row of the plan query, each column read at the place found for its name.
class PlanRow {
 public:
  explicit PlanRow(const Statement& st) : st_(st), reader_(st) {
    for (std::size_t c = 0; c < at_.size(); ++c) at_[c] = st.column_index(kColumnNames[c]);
  }
  // Whether the column holds NULL or exactly the text `text`.
  bool null_or_text(Col c, std::string_view text) const {
    const int i = at_[static_cast<std::size_t>(c)];
    const ValueType t = st_.column_type(i);
    return t == ValueType::null || (t == ValueType::text && st_.column_text_view(i) == text);
  }
  // The column's value as stored into `out`.
  void add_stored(Col c, StoredBytes& out) const { out.add_column(st_, at_[static_cast<std::size_t>(c)]); }
  // Whether a text read from the column is the column's stored bytes (a name read with its bad
  // bytes replaced is not).
  bool stored_as(Col c, std::string_view read) const {
    return st_.column_text_view(at_[static_cast<std::size_t>(c)]) == read;
  }
  template <class T>
  Result<T> get(Col c) const {
    const auto k = static_cast<std::size_t>(c);
    return reader_.get<T>(at_[k], kColumnNames[k]);
  }
  // A text column into `out` in place (see RowReader::read_text_into).
  template <class Text>
  Result<void> text_into(Col c, Text& out) const {
    const auto k = static_cast<std::size_t>(c);
    return reader_.read_text_into(at_[k], kColumnNames[k], out);
  }
  // Reads the fields in the order given, stopping at the first that fails.
  template <class Out, class... F>
  Result<void> read(Out& out, std::pair<F Out::*, Col>... fields) const {
    Result<void> r;
    auto one = [&](auto member, Col c) {
      if (!r) return;
      using T = std::remove_reference_t<decltype(out.*member)>;
      if constexpr (std::is_same_v<T, std::string> || std::is_same_v<T, std::optional<std::string>>) {
        // Texts straight from the row into their member: a day's plans are tens of thousands.
        r = text_into(c, out.*member);
      } else if constexpr (std::is_same_v<T, util::InstantText>) {
        // A day's times share their date: the reader keeps it from one plan to the next.
        std::string text;
        r = text_into(c, text);
        if (r) out.*member = util::InstantText(times_, std::move(text));
      } else {
        auto v = get<T>(c);
        if (!v) {
          r = std::unexpected(std::move(v.error()));
        } else {
          out.*member = std::move(*v);
        }
      }
    };
    (one(fields.first, fields.second), ...);
    return r;
  }

 private:
  const Statement& st_;
  RowReader reader_;
  mutable util::Rfc3339Reader times_;
  std::array<int, static_cast<std::size_t>(Col::count)> at_{};
};

Result<std::optional<StudentServiceRef>> read_service_group(const PlanRow& r, Col id_col, Col name_col,
                                                            Col color_col, Col active_col) {
  auto id = r.get<std::optional<std::int64_t>>(id_col);
  if (!id) return std::unexpected(id.error());
  // The service's columns come from a join on the id: without one they are all NULL.
  if (!*id) return std::optional<StudentServiceRef>{};
  std::optional<std::string> name;
  if (auto read = r.text_into(name_col, name); !read) return std::unexpected(read.error());
  if (!name) return std::optional<StudentServiceRef>{};
  std::optional<std::string> color;
  if (auto read = r.text_into(color_col, color); !read) return std::unexpected(read.error());
  auto active = r.get<std::optional<bool>>(active_col);
  if (!active) return std::unexpected(active.error());
  return std::optional<StudentServiceRef>(
      StudentServiceRef{**id, std::move(*name), std::move(color), active->value_or(true)});
}

Result<void> read_plan_columns(const PlanRow& r, PlanStudentRow& plan, StoredComputation stored,
                               std::string_view stamp) {
  using P = PlanStudentRow;
  using K = LessonKindRef;
  if (auto read = r.read(plan, std::pair{&P::id, Col::id}, std::pair{&P::start_at, Col::start_at},
                         std::pair{&P::end_at, Col::end_at}, std::pair{&P::educator_zuv_uuid, Col::educator_zuv_uuid},
                         std::pair{&P::educator_display, Col::educator_display});
      !read)
    return read;
  if (stored == StoredComputation::bytes_only) {
    // A row computed at another time changes with any write: only the others are kept.
    if (r.null_or_text(Col::actual_computed_at, stamp)) {
      // Room for the day's usual values (five instants, a source, a uuid) at once.
      plan.stored_computation.reserve(256);
      for (const Col c : {Col::actual_start_at, Col::actual_end_at, Col::actual_computed_at, Col::actual_source,
                          Col::expected_start_at, Col::expected_end_at, Col::shifted_by_plan_id, Col::shifted_by_uuid})
        r.add_stored(c, plan.stored_computation);
    }
  } else {
    if (auto read = r.read(plan, std::pair{&P::actual_start_at, Col::actual_start_at},
                           std::pair{&P::actual_end_at, Col::actual_end_at},
                           std::pair{&P::actual_computed_at, Col::actual_computed_at},
                           std::pair{&P::actual_source, Col::actual_source},
                           std::pair{&P::expected_start_at, Col::expected_start_at},
                           std::pair{&P::shifted_by_plan_id, Col::shifted_by_plan_id},
                           std::pair{&P::shifted_by_uuid, Col::shifted_by_uuid});
        !read)
      return read;
  }
  return r.read(plan.lesson_kind, std::pair{&K::lesson_kind_id, Col::lesson_kind_id},
                std::pair{&K::lesson_kind_name, Col::lesson_kind_name},
                std::pair{&K::lesson_kind_camera, Col::lesson_kind_camera},
                std::pair{&K::lesson_kind_flexible, Col::lesson_kind_flexible},
                std::pair{&K::lesson_kind_color, Col::lesson_kind_color},
                std::pair{&K::lesson_kind_color_on_time, Col::lesson_kind_color_on_time},
                std::pair{&K::lesson_kind_color_incomplete, Col::lesson_kind_color_incomplete},
                std::pair{&K::lesson_kind_color_absent, Col::lesson_kind_color_absent},
                std::pair{&K::lesson_kind_active, Col::lesson_kind_active});
}

// Nothing when the mode is 'same' and there is no note.
Result<std::optional<StudentReturnRef>> read_student_return(const PlanRow& r) {
  std::optional<std::string> mode_text;
  if (auto read = r.text_into(Col::student_return_mode, mode_text); !read) return std::unexpected(read.error());
  std::optional<std::string> note;
  if (auto read = r.text_into(Col::student_return_note, note); !read) return std::unexpected(read.error());
  auto service = read_service_group(r, Col::student_return_service_id, Col::student_return_service_name,
                                    Col::student_return_service_color, Col::student_return_service_active);
  if (!service) return std::unexpected(service.error());
  auto mode = parse_return_service_mode(mode_text);
  if (mode == ReturnServiceMode::same && !note) return std::optional<StudentReturnRef>{};
  return std::optional<StudentReturnRef>(StudentReturnRef{mode, std::move(note), std::move(*service)});
}

Result<void> read_student_entry(const PlanRow& r, PlanStudentEntry& e) {
  using E = PlanStudentEntry;
  if (auto read = r.read(e, std::pair{&E::student_zuv_uuid, Col::student_zuv_uuid},
                         std::pair{&E::student_display, Col::student_display});
      !read)
    return read;
  // Nothing when the id or the name is NULL (no service, or the service no longer exists).
  auto pickup = read_service_group(r, Col::student_service_id, Col::student_service_name,
                                   Col::student_service_color, Col::student_service_active);
  if (!pickup) return std::unexpected(pickup.error());
  e.pickup_service = std::move(*pickup);
  if (auto read = r.text_into(Col::student_service_note, e.student_service_note); !read) return read;
  auto ret = read_student_return(r);
  if (!ret) return std::unexpected(ret.error());
  e.student_return = std::move(*ret);
  return {};
}

// The plans' starts as instants, a start that does not read after every one that does; equal
// instants by their texts. In the store's one form this is the texts' own order, which the
// statement gives; a row an older build wrote in another form ("2026-03-02 17:00:00+03:00") takes
// its place by its instant all the same, rather than ahead of the day's morning.
int compare_starts(const util::InstantText& a, const util::InstantText& b) {
  const auto& x = a.value();
  const auto& y = b.value();
  if (x && y && x->instant != y->instant) return x->instant < y->instant ? -1 : 1;
  if (x.has_value() != y.has_value()) return x ? -1 : 1;
  return a.text().compare(b.text());
}

// The plans by the instant of their start first, then as the statement's sort by educator's name
// and student's name gives, from the plans in the start index's order: its sort keeps rows of
// equal keys in the order it reads them, so a plan's students go by name, equal names as read, and
// the plans of one start by educator's name and the name of their first student (the dash of a
// plan without students), equal ones as read. Names compare as SQLite's binary collation does,
// byte by byte.
void order_by_start(std::vector<PlanStudentRow>& plans) {
  for (auto& p : plans) {
    if (p.students.size() > 1)
      std::stable_sort(p.students.begin(), p.students.end(), [](const PlanStudentEntry& a, const PlanStudentEntry& b) {
        return a.student_display < b.student_display;
      });
  }
  static constexpr std::string_view kNobody = "\u2014";
  auto before = [](const PlanStudentRow& a, const PlanStudentRow& b) {
    if (const int c = compare_starts(a.start_at, b.start_at); c != 0) return c < 0;
    if (const int c = a.educator_display.compare(b.educator_display); c != 0) return c < 0;
    const std::string_view first_a = a.students.empty() ? kNobody : a.students.front().student_display;
    const std::string_view first_b = b.students.empty() ? kNobody : b.students.front().student_display;
    return first_a < first_b;
  };
  if (std::is_sorted(plans.begin(), plans.end(), before)) return;
  // Sorted as places and each plan moved once: a plan is some thirty texts. The statement gives
  // the plans by start, so only the plans of one start are sorted among themselves (a busy day's
  // sort as a whole spent most of its comparisons on the starts).
  std::vector<std::uint32_t> order(plans.size());
  for (std::uint32_t i = 0; i < order.size(); ++i) order[i] = i;
  auto by_names = [&](std::uint32_t a, std::uint32_t b) { return before(plans[a], plans[b]); };
  for (auto first = order.begin(); first != order.end();) {
    auto last = first + 1;
    while (last != order.end() && compare_starts(plans[*last].start_at, plans[*first].start_at) == 0) ++last;
    if (last != order.end() && compare_starts(plans[*last].start_at, plans[*first].start_at) < 0) {
      // Not by start after all: the whole day sorted.
      std::stable_sort(order.begin(), order.end(), by_names);
      break;
    }
    if (last - first > 1) std::stable_sort(first, last, by_names);
    first = last;
  }
  std::vector<PlanStudentRow> sorted;
  sorted.reserve(plans.size());
  for (const auto i : order) sorted.push_back(std::move(plans[i]));
  plans = std::move(sorted);
}

// Folds the rows (one per plan and student) into one value per plan, in the order of each
// plan's first row; a plan's own columns are read from its first row only. The statement is kept
// prepared on the connection: preparing this join again was a fifth of reading a day's plans, and
// a plan check reads up to 92 days. `names_as_stored` is cleared when a name was read other than
// as stored.
template <class... A>
Result<std::vector<PlanStudentRow>> fold_plans(Connection& c, StoredComputation stored, std::string_view stamp,
                                               std::string_view sql, bool& names_as_stored, const A&... args) {
  auto prepared = c.prepare_cached(sql);
  if (!prepared) return std::unexpected(prepared.error());
  Statement& st = **prepared;
  const ResetOnExit reset{st};
  if (auto bound = st.bind_all(args...); !bound) return std::unexpected(bound.error());
  std::vector<PlanStudentRow> out;
  std::unordered_map<std::int64_t, std::size_t> position;
  const PlanRow row(st);
  while (true) {
    auto stepped = st.step();
    if (!stepped) return std::unexpected(stepped.error());
    if (!*stepped) break;
    auto id = row.get<std::int64_t>(Col::id);
    if (!id) return std::unexpected(id.error());
    // A plan's rows mostly follow one another: the map is asked only when the plan changes.
    std::size_t at = out.empty() ? 0 : out.size() - 1;
    if (out.empty() || out.back().id != *id) {
      auto [it, fresh] = position.try_emplace(*id, out.size());
      at = it->second;
      if (fresh) {
        auto& plan = out.emplace_back();
        if (auto read = read_plan_columns(row, plan, stored, stamp); !read) return std::unexpected(read.error());
        if (!row.stored_as(Col::educator_display, plan.educator_display)) names_as_stored = false;
      }
    }
    auto ps_id = row.get<std::optional<std::int64_t>>(Col::ps_id);
    if (!ps_id) return std::unexpected(ps_id.error());
    if (!*ps_id) continue;
    auto& students = out[at].students;
    if (students.empty()) students.reserve(2);
    auto& student = students.emplace_back();
    if (auto read = read_student_entry(row, student); !read) return std::unexpected(read.error());
    if (!row.stored_as(Col::student_display, student.student_display)) names_as_stored = false;
  }
  return out;
}

// The plans by start, educator's name and student's name, from the statement in the start
// index's order, or from the one sorting by names when a name was read other than as stored.
template <class... A>
Result<std::vector<PlanStudentRow>> read_plans(Connection& c, StoredComputation stored, std::string_view stamp,
                                               std::string_view sql, std::string_view sql_by_names, const A&... args) {
  bool names_as_stored = true;
  auto plans = fold_plans(c, stored, stamp, sql, names_as_stored, args...);
  if (!plans) return plans;
  if (!names_as_stored) {
    bool unused = true;
    auto by_names = fold_plans(c, stored, stamp, sql_by_names, unused, args...);
    if (by_names)
      std::stable_sort(by_names->begin(), by_names->end(), [](const PlanStudentRow& a, const PlanStudentRow& b) {
        return compare_starts(a.start_at, b.start_at) < 0;
      });
    return by_names;
  }
  order_by_start(*plans);
  return plans;
}

// Each value: its storage class's number, then its bytes (an integer's or a real's eight, a
// text's or a blob's length and bytes), so that no two sequences of values make the same bytes.
void add_sized(std::string& out, ValueType t, std::string_view bytes) {
  out += static_cast<char>(t);
  const auto n = static_cast<std::uint32_t>(bytes.size());
  out.append(reinterpret_cast<const char*>(&n), sizeof n);
  out += bytes;
}

template <class T>
void add_fixed(std::string& out, ValueType t, T v) {
  out += static_cast<char>(t);
  out.append(reinterpret_cast<const char*>(&v), sizeof v);
}

}  // namespace

void StoredBytes::add(std::optional<std::string_view> text) {
  if (text) {
    add_sized(bytes_, ValueType::text, *text);
  } else {
    bytes_ += static_cast<char>(ValueType::null);
  }
}

void StoredBytes::add(std::optional<std::int64_t> integer) {
  if (integer) {
    add_fixed(bytes_, ValueType::integer, *integer);
  } else {
    bytes_ += static_cast<char>(ValueType::null);
  }
}

void StoredBytes::add_column(const Statement& st, int i) {
  switch (const ValueType t = st.column_type(i)) {
    case ValueType::integer:
      add_fixed(bytes_, t, st.column_int64(i));
      return;
    case ValueType::real:
      add_fixed(bytes_, t, st.column_double(i));
      return;
    case ValueType::text:
    case ValueType::blob:
      add_sized(bytes_, t, st.column_text_view(i));
      return;
    case ValueType::null:
      bytes_ += static_cast<char>(t);
      return;
  }
}

ReturnServiceMode parse_return_service_mode(const std::optional<std::string>& text) {
  if (text == "none") return ReturnServiceMode::none;
  if (text == "other") return ReturnServiceMode::other;
  return ReturnServiceMode::same;
}

Result<std::vector<PlanStudentRow>> select_plans_for_day(Connection& c, std::chrono::year_month_day date,
                                                         StoredComputation stored, std::string_view stamp) {
  return read_plans(c, stored, stamp, kDaySql, kDaySqlByNames, date);
}

Result<std::vector<PlanStudentRow>> select_plans_for_range(Connection& c, std::string_view first,
                                                           std::string_view last) {
  return read_plans(c, StoredComputation::read, {}, kRangeSql, kRangeSqlByNames, first, last);
}

Result<std::vector<PlanStudentRow>> select_plans_for_day(Pool& pool, std::chrono::year_month_day date) {
  return on_pool(pool, [&](Connection& c) { return select_plans_for_day(c, date); });
}

Result<std::vector<PlanStudentRow>> select_plans_for_range(Pool& pool, std::string_view first, std::string_view last) {
  return on_pool(pool, [&](Connection& c) { return select_plans_for_range(c, first, last); });
}

}  // namespace quorel::db
