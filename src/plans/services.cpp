#include "plans/services.hpp"

#include "db/pool.hpp"
#include "db/queries/error.hpp"
#include "people/service_pick.hpp"
#include "plans/input_rules.hpp"

namespace quorel::plans {

namespace {

struct CheckedService {
  std::string name;
  std::optional<std::string> note;
};

// Name, palette colour (kept as sent), note: the first refusal answers.
std::expected<CheckedService, std::string> check_service_input(const std::string& name,
                                                               const std::optional<std::string>& color,
                                                               const std::optional<std::string>& note) {
  auto trimmed = normalize_name(name);
  if (!trimmed) return std::unexpected(trimmed.error());
  if (auto c = validate_lesson_kind_color(color); !c) return std::unexpected(c.error());
  auto normalised = people::normalize_note(note);
  if (!normalised) return std::unexpected(normalised.error());
  return CheckedService{std::move(*trimmed), std::move(*normalised)};
}

// A failed write of the name: "name_taken" when it broke the UNIQUE constraint of services.name.
std::string service_write_error(const db::Connection& c, const std::string& text) {
  if (c.last_error_is_unique_violation() && text.find("services.name") != std::string::npos) return "name_taken";
  return db::DbError::query(text).to_string();
}

std::string service_not_found(std::int64_t id) {
  return db::DbError::not_found("service " + std::to_string(id) + " not found").to_string();
}

}  // namespace

std::expected<std::int64_t, std::string> create_service(db::Pool& pool, const CreateServiceBody& body) {
  auto input = check_service_input(body.name, body.color, body.note);
  if (!input) return std::unexpected(input.error());
  auto conn = pool.acquire();
  if (!conn) return std::unexpected(db::DbError::query(conn.error()).to_string());
  db::Connection& c = **conn;
  auto id = c.query_value<std::int64_t>(
      "INSERT INTO services (name, color, note, sort_order)\n"
      "VALUES (?1, ?2, ?3, (SELECT COALESCE(MAX(sort_order), 0) + 1 FROM services)) RETURNING id",
      input->name, body.color, input->note);
  if (!id) return std::unexpected(service_write_error(c, id.error()));
  if (!*id) return std::unexpected(db::DbError::query("the insert returned no id").to_string());
  return **id;
}

std::expected<void, std::string> update_service(db::Pool& pool, const UpdateServiceBody& body) {
  auto input = check_service_input(body.name, body.color, body.note);
  if (!input) return std::unexpected(input.error());
  auto conn = pool.acquire();
  if (!conn) return std::unexpected(db::DbError::query(conn.error()).to_string());
  db::Connection& c = **conn;
  auto changed = c.execute("UPDATE services SET name = ?, color = ?, note = ?, active = ? WHERE id = ?", input->name,
                           body.color, input->note, body.active, body.id);
  if (!changed) return std::unexpected(service_write_error(c, changed.error()));
  if (*changed == 0) return std::unexpected(service_not_found(body.id));
  return {};
}

std::expected<bool, std::string> delete_service_if_unused(db::Pool& pool, std::int64_t id) {
  auto fail = [](const std::string& e) { return std::unexpected(db::DbError::query(e).to_string()); };
  auto conn = pool.acquire();
  if (!conn) return fail(conn.error());
  db::Connection& c = **conn;
  auto tx = db::Transaction::immediate(c);
  if (!tx) return fail(tx.error());
  auto used = c.query_value<std::int64_t>(
      "SELECT COUNT(*) FROM plan_students WHERE service_id = ?1 OR return_service_id = ?1", id);
  if (!used) return fail(used.error());
  if (used->value_or(0) > 0) return false;
  auto deleted = c.execute("DELETE FROM services WHERE id = ?", id);
  if (!deleted) return fail(deleted.error());
  if (*deleted == 0) return std::unexpected(service_not_found(id));
  if (auto r = c.execute(
          "UPDATE individuals SET service_id = NULL, service_note = NULL, return_service_mode = 'same',\n"
          "return_service_id = NULL, return_note = NULL WHERE service_id = ?1",
          id);
      !r)
    return fail(r.error());
  if (auto r = c.execute(
          "UPDATE individuals SET return_service_mode = 'same', return_service_id = NULL, return_note = NULL\n"
          "WHERE return_service_id = ?1",
          id);
      !r)
    return fail(r.error());
  if (auto r = tx->commit(); !r) return fail(r.error());
  return true;
}

}  // namespace quorel::plans
