// A migrated database holding one small day of plans, people and camera readings, and the screen
// records the snapshot builders read.
#pragma once

#include "db/queries/catalog.hpp"
#include "queries/fixture.hpp"
#include "screens/records.hpp"
#include "screens/snapshot/builders.hpp"
#include "wire/json.hpp"
#include "util/calendar.hpp"
#include "wire/text.hpp"

#include <initializer_list>
#include <optional>
#include <string>

namespace quorel::test {

// "2026-03-05T10:00:00+03:00" as an instant; throws on a bad text.
inline util::TimePoint at(std::string_view text) {
  auto t = util::parse_rfc3339(text);
  if (!t) throw std::runtime_error("bad time in test: " + std::string(text));
  return t->instant;
}

// Day texts of the fixture day at the institution's clock.
inline std::string day(std::string_view hms) { return "2026-03-05T" + std::string(hms) + "+03:00"; }

class SnapshotDb : public QueryDb {
 protected:
  void SetUp() override {
    QueryDb::SetUp();
    auto c = conn();
    auto r = db::seed_builtin_lesson_kinds(*c);  // kind 1 checked by cameras, kind 2 not
    ASSERT_TRUE(r) << r.error();
  }

  void named(const std::string& uuid, const std::string& full, std::optional<std::string> plain, int type) {
    exec("INSERT INTO individuals (uuid, full_name, full_name_plain, individual_type) VALUES (?1, ?2, ?3, ?4)", uuid,
         full, plain, type);
  }

  // A lesson with its students; kind 1 is camera-checked, kind 2 is not.
  std::int64_t lesson(const std::string& start, const std::string& end, std::optional<std::string> educator,
                      std::initializer_list<std::string> students, std::int64_t kind = 1) {
    auto c = conn();
    loose(*c);
    const auto id = insert_plan(*c, start, end, educator, kind, std::vector<std::string>(students));
    tight(*c);
    return id;
  }

  void reading(const std::string& uuid, const std::string& person, const std::string& type, const std::string& time) {
    auto c = conn();
    loose(*c);
    auto r = c->execute(
        "INSERT INTO activities (uuid, individual_uuid, activity_type, activity_time, server_created_at, "
        "server_updated_at) VALUES (?1, ?2, ?3, ?4, ?4, ?4)",
        uuid, person, type, time);
    if (!r) throw std::runtime_error(r.error());
    tight(*c);
  }

  static screens::ScreenRecord screen(screens::ScreenKind kind, std::string config = "{}",
                                      screens::RoleFilter role = screens::RoleFilter::all,
                                      screens::NameDisplay display = screens::NameDisplay::masked) {
    screens::ScreenRecord s;
    s.id = 1;
    s.kind = kind;
    s.config_json = std::move(config);
    s.role_filter = role;
    s.name_display = display;
    return s;
  }

  // The payload's JSON text; fails the test on a build error.
  template <class T>
  static std::string json_of(const screens::SnapshotResult<T>& r) {
    if (!r) throw std::runtime_error("build failed: " + r.error().to_string());
    return wire::write(*r);
  }

 private:
  // People missing from `individuals` are part of what the screens must show ("—"), so some rows
  // are written with the foreign-key check off.
  static void loose(db::Connection& c) { (void)c.execute("PRAGMA foreign_keys = OFF"); }
  static void tight(db::Connection& c) { (void)c.execute("PRAGMA foreign_keys = ON"); }
};

}  // namespace quorel::test
