#include "db/queries/catalog.hpp"

#include "db/queries/row.hpp"

namespace quorel::db {

namespace {

#define QUOREL_LESSON_KIND_COLUMNS            \
  "SELECT id, name, camera_check, flexible, color,\n" \
  "color_on_time, color_incomplete, color_absent,\n"  \
  "active, break_minutes, is_builtin, sort_order\n"

constexpr const char* kSelectLessonKinds = QUOREL_LESSON_KIND_COLUMNS "FROM lesson_kinds ORDER BY sort_order, id";
constexpr const char* kSelectLessonKind = QUOREL_LESSON_KIND_COLUMNS "FROM lesson_kinds WHERE id = ?";

#undef QUOREL_LESSON_KIND_COLUMNS

nlohmann::ordered_json optional_text(const std::optional<std::string>& v) {
  return v ? nlohmann::ordered_json(*v) : nlohmann::ordered_json(nullptr);
}

}  // namespace

Result<void> seed_builtin_lesson_kinds(Connection& c) {
  static constexpr const char* kInsert =
      "INSERT OR IGNORE INTO lesson_kinds (id, name, camera_check, flexible, color, break_minutes, is_builtin, "
      "sort_order) VALUES\n"
      "(1, 'BKDS', 1, 0, NULL, 10, 1, 0),\n"
      "(2, 'Evde Eğitim', 0, 0, 'amber', 60, 1, 1),\n"
      "(3, 'Polis Vakfı', 0, 0, 'sky', 60, 1, 2),\n"
      "(4, 'Özel', 0, 1, 'violet', 10, 1, 3)";
  static constexpr const char* kRename =
      "UPDATE lesson_kinds SET name = ?1\n"
      "WHERE id = ?2 AND name = ?3\n"
      "AND NOT EXISTS (SELECT 1 FROM lesson_kinds WHERE name = ?1)";
  if (auto r = c.execute(kInsert); !r) return std::unexpected(r.error());
  if (auto r = c.execute(kRename, "BKDS", std::int64_t{1}, "BKDS Kontrollü"); !r) return std::unexpected(r.error());
  if (auto r = c.execute(kRename, "Özel", std::int64_t{4}, "Özel Ders"); !r) return std::unexpected(r.error());
  return {};
}

Result<LessonKind> read_lesson_kind_row(const RowReader& r) {
  using K = LessonKind;
  return read_fields(r, K{}, std::pair{&K::id, "id"}, std::pair{&K::name, "name"},
                     std::pair{&K::camera_check, "camera_check"}, std::pair{&K::flexible, "flexible"},
                     std::pair{&K::color, "color"}, std::pair{&K::color_on_time, "color_on_time"},
                     std::pair{&K::color_incomplete, "color_incomplete"}, std::pair{&K::color_absent, "color_absent"},
                     std::pair{&K::active, "active"}, std::pair{&K::break_minutes, "break_minutes"},
                     std::pair{&K::is_builtin, "is_builtin"}, std::pair{&K::sort_order, "sort_order"});
}

Result<Service> read_service_row(const RowReader& r) {
  using S = Service;
  return read_fields(r, S{}, std::pair{&S::id, "id"}, std::pair{&S::name, "name"}, std::pair{&S::color, "color"},
                     std::pair{&S::note, "note"}, std::pair{&S::active, "active"},
                     std::pair{&S::sort_order, "sort_order"});
}

Result<std::vector<LessonKind>> select_lesson_kinds(Connection& c) {
  return query_all<LessonKind>(c, kSelectLessonKinds, read_lesson_kind_row);
}

Result<std::optional<LessonKind>> select_lesson_kind(Connection& c, std::int64_t id) {
  return query_optional<LessonKind>(c, kSelectLessonKind, read_lesson_kind_row, id);
}

Result<std::vector<Service>> select_services(Connection& c) {
  return query_all<Service>(c,
                            "SELECT id, name, color, note, active, sort_order\n"
                            "FROM services ORDER BY sort_order, id",
                            read_service_row);
}

Result<std::vector<LessonKind>> select_lesson_kinds(Pool& pool) {
  return on_pool(pool, [](Connection& c) { return select_lesson_kinds(c); });
}
Result<std::optional<LessonKind>> select_lesson_kind(Pool& pool, std::int64_t id) {
  return on_pool(pool, [&](Connection& c) { return select_lesson_kind(c, id); });
}
Result<std::vector<Service>> select_services(Pool& pool) {
  return on_pool(pool, [](Connection& c) { return select_services(c); });
}

nlohmann::ordered_json map_lesson_kinds_for_list(const std::vector<LessonKind>& kinds) {
  auto out = nlohmann::ordered_json::array();
  for (const auto& k : kinds) {
    nlohmann::ordered_json item;
    item["id"] = k.id;
    item["name"] = k.name;
    item["camera_check"] = k.camera_check;
    item["flexible"] = k.flexible;
    item["color"] = optional_text(k.color);
    item["color_on_time"] = optional_text(k.color_on_time);
    item["color_incomplete"] = optional_text(k.color_incomplete);
    item["color_absent"] = optional_text(k.color_absent);
    item["active"] = k.active;
    item["break_minutes"] = k.break_minutes;
    item["is_builtin"] = k.is_builtin;
    out.push_back(std::move(item));
  }
  return out;
}

nlohmann::ordered_json map_services_for_list(const std::vector<Service>& services) {
  auto out = nlohmann::ordered_json::array();
  for (const auto& s : services) {
    nlohmann::ordered_json item;
    item["id"] = s.id;
    item["name"] = s.name;
    item["color"] = optional_text(s.color);
    item["note"] = optional_text(s.note);
    item["active"] = s.active;
    out.push_back(std::move(item));
  }
  return out;
}

}  // namespace quorel::db
