#include "plans/lesson_kinds.hpp"

#include "db/pool.hpp"
#include "db/queries/error.hpp"
#include "plans/input_rules.hpp"
#include "util/calendar.hpp"
#include "wire/text.hpp"

#include <nlohmann/json.hpp>

namespace quorel::plans {

namespace {

struct CheckedKind {
  std::string name;
  CardColors cards;
};

// Name, palette colour (kept as sent), card colours (normalised), break when given.
std::expected<CheckedKind, std::string> check_kind_input(const std::string& name,
                                                         const std::optional<std::string>& color,
                                                         const std::optional<std::string>& on_time,
                                                         const std::optional<std::string>& incomplete,
                                                         const std::optional<std::string>& absent,
                                                         std::optional<std::int64_t> break_minutes) {
  auto trimmed = normalize_name(name);
  if (!trimmed) return std::unexpected(trimmed.error());
  if (auto c = validate_lesson_kind_color(color); !c) return std::unexpected(c.error());
  auto cards = validate_lesson_kind_input(on_time, incomplete, absent);
  if (!cards) return std::unexpected(cards.error());
  if (break_minutes) {
    if (auto b = validate_break_minutes(*break_minutes); !b) return std::unexpected(b.error());
  }
  return CheckedKind{std::move(*trimmed), std::move(*cards)};
}

std::string query_error(const std::string& text) { return db::DbError::query(text).to_string(); }

}  // namespace

std::expected<std::int64_t, std::string> create_lesson_kind(db::Pool& pool, const CreateLessonKindBody& body) {
  const std::int64_t break_minutes = body.break_minutes.value_or(10);
  auto input = check_kind_input(body.name, body.color, body.color_on_time, body.color_incomplete, body.color_absent,
                                break_minutes);
  if (!input) return std::unexpected(input.error());
  auto conn = pool.acquire();
  if (!conn) return std::unexpected(query_error(conn.error()));
  auto id = (*conn)->query_value<std::int64_t>(
      "INSERT INTO lesson_kinds (name, camera_check, flexible, color, color_on_time, color_incomplete, "
      "color_absent, break_minutes, sort_order)\n"
      "VALUES (?, ?, ?, ?, ?, ?, ?, ?, (SELECT COALESCE(MAX(sort_order), 0) + 1 FROM lesson_kinds)) RETURNING id",
      input->name, body.camera_check, body.flexible, body.color, input->cards.on_time, input->cards.incomplete,
      input->cards.absent, break_minutes);
  if (!id) return std::unexpected(query_error(id.error()));
  if (!*id) return std::unexpected(query_error("the insert returned no id"));
  return **id;
}

std::expected<bool, std::string> update_lesson_kind(db::Pool& pool, const UpdateLessonKindBody& body) {
  auto input = check_kind_input(body.name, body.color, body.color_on_time, body.color_incomplete, body.color_absent,
                                body.break_minutes);
  if (!input) return std::unexpected(input.error());
  auto conn = pool.acquire();
  if (!conn) return std::unexpected(conn.error());
  db::Connection& c = **conn;
  auto tx = db::Transaction::deferred(c);
  if (!tx) return std::unexpected(tx.error());
  if (auto r = c.execute("UPDATE app_settings SET id = id WHERE id = 1"); !r) return std::unexpected(r.error());

  auto st = c.prepare(
      "SELECT name, camera_check != 0, flexible != 0, active != 0, is_builtin != 0, break_minutes\n"
      "FROM lesson_kinds WHERE id = ?1",
      body.id);
  if (!st) return std::unexpected(st.error());
  auto row = st->step();
  if (!row) return std::unexpected(row.error());
  if (!*row) return std::unexpected("not found: lesson kind " + std::to_string(body.id));
  const auto stored_name = st->get<std::string>(0);
  const bool camera_check = st->get<std::int64_t>(1) != 0;
  const bool flexible = st->get<std::int64_t>(2) != 0;
  const bool active = st->get<std::int64_t>(3) != 0;
  const bool builtin = st->get<std::int64_t>(4) != 0;
  const auto stored_break = st->get<std::int64_t>(5);
  st->reset();

  if (builtin && input->name != stored_name) return std::unexpected(std::string("builtin_name_locked"));
  if (body.id == 1 && (!body.camera_check || body.flexible || !body.active)) {
    return std::unexpected(std::string("default_kind_locked"));
  }
  auto written = c.execute(
      "UPDATE lesson_kinds SET name = ?2, camera_check = ?3, flexible = ?4, color = ?5, active = ?6, "
      "break_minutes = ?7, color_on_time = ?8, color_incomplete = ?9, color_absent = ?10 WHERE id = ?1",
      body.id, input->name, body.camera_check, body.flexible, body.color, body.active,
      body.break_minutes.value_or(stored_break), input->cards.on_time, input->cards.incomplete, input->cards.absent);
  if (!written) return std::unexpected(written.error());
  if (auto r = tx->commit(); !r) return std::unexpected(r.error());
  return camera_check != body.camera_check || flexible != body.flexible || active != body.active;
}

std::expected<void, std::string> delete_lesson_kind_if_unused(db::Pool& pool, std::int64_t id) {
  const auto not_found = db::DbError::not_found("lesson kind " + std::to_string(id) + " not found").to_string();
  auto conn = pool.acquire();
  if (!conn) return std::unexpected(query_error(conn.error()));
  db::Connection& c = **conn;
  auto tx = db::Transaction::immediate(c);
  if (!tx) return std::unexpected(query_error(tx.error()));
  auto builtin = c.query_value<std::int64_t>("SELECT is_builtin != 0 FROM lesson_kinds WHERE id = ?1", id);
  if (!builtin) return std::unexpected(query_error(builtin.error()));
  if (!*builtin) return std::unexpected(not_found);
  if (**builtin != 0) return std::unexpected(std::string("builtin_delete_locked"));
  auto used = c.query_value<std::int64_t>("SELECT COUNT(*) AS n FROM plans WHERE lesson_kind_id = ?", id);
  if (!used) return std::unexpected(query_error(used.error()));
  if (used->value_or(0) > 0) return std::unexpected(std::string("kind_in_use"));
  auto deleted = c.execute("DELETE FROM lesson_kinds WHERE id = ?", id);
  if (!deleted) return std::unexpected(query_error(deleted.error()));
  if (*deleted == 0) return std::unexpected(not_found);
  if (auto r = c.execute("UPDATE individuals SET default_lesson_kind_id = NULL WHERE default_lesson_kind_id = ?", id);
      !r)
    return std::unexpected(query_error(r.error()));
  if (auto r = tx->commit(); !r) return std::unexpected(query_error(r.error()));
  return {};
}

std::string kind_change_recompute_time(std::chrono::system_clock::time_point now) {
  const auto instant = std::chrono::time_point_cast<std::chrono::nanoseconds>(now);
  return util::start_text_on(util::local_date(util::TimePoint{instant.time_since_epoch()}), "12:00", "+03:00");
}

namespace {

template <class T>
nlohmann::json value_or_null(const std::optional<T>& v) {
  return v ? nlohmann::json(*v) : nlohmann::json();
}

template <class Body>
nlohmann::json kind_audit_fields(const Body& body) {
  return nlohmann::json{{"name", body.name},
                        {"camera_check", body.camera_check},
                        {"flexible", body.flexible},
                        {"color", value_or_null(body.color)},
                        {"color_on_time", value_or_null(body.color_on_time)},
                        {"color_incomplete", value_or_null(body.color_incomplete)},
                        {"color_absent", value_or_null(body.color_absent)},
                        {"break_minutes", value_or_null(body.break_minutes)}};
}

}  // namespace

nlohmann::json lesson_kind_audit_data(std::int64_t id, const CreateLessonKindBody& body) {
  auto data = kind_audit_fields(body);
  data["id"] = id;
  return data;
}

nlohmann::json lesson_kind_audit_data(const UpdateLessonKindBody& body) {
  auto data = kind_audit_fields(body);
  data["id"] = body.id;
  data["active"] = body.active;
  return data;
}

}  // namespace quorel::plans
