// A migrated SQLCipher database in a temporary folder with writers for the rows a day needs:
// people, plans with their students, activities; times on 2025-03-10 at +03:00 unless written in
// full.
#pragma once

#include "db/pool.hpp"
#include "support/db.hpp"
#include "support/test_support.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace quorel::test {

inline std::string day_time(const std::string& hhmm, const std::string& date = "2025-03-10") {
  if (hhmm.size() > 8) return hhmm;
  return date + "T" + hhmm + (hhmm.size() == 5 ? ":00" : "") + "+03:00";
}

inline constexpr std::chrono::year_month_day kDay{std::chrono::year{2025}, std::chrono::month{3},
                                                 std::chrono::day{10}};

// 2025-03-10 12:00 at +03:00, or another day.
inline std::chrono::system_clock::time_point local_noon(std::chrono::year_month_day d = std::chrono::year_month_day{
                                                            std::chrono::year{2025}, std::chrono::month{3},
                                                            std::chrono::day{10}}) {
  return std::chrono::sys_days{d} + std::chrono::hours(9);
}

class DayDb : public ::testing::Test {
 protected:
  void SetUp() override { pool_ = open_migrated_pool(dir_ / "quorel.db"); }

  template <class... A>
  void exec(std::string_view sql, const A&... args) {
    exec_on(*pool_, sql, args...);
  }
  template <class T, class... A>
  std::optional<T> value(std::string_view sql, const A&... args) {
    return value_on<T>(*pool_, sql, args...);
  }

  // type 1 student, 2 educator.
  void person(const std::string& uuid, int type, const std::string& name = "") {
    exec("INSERT INTO individuals (uuid, full_name, individual_type) VALUES (?1, ?2, ?3)", uuid,
         name.empty() ? uuid : name, type);
  }
  std::int64_t plan(const std::string& start, std::optional<std::string> educator,
                    std::vector<std::string> students = {}, std::int64_t kind = 1) {
    auto c = value_or_fail(pool_->acquire());
    return insert_plan(*c, day_time(start), day_time(start), educator, kind, students);
  }
  void activity(const std::string& person_uuid, const std::string& time, const std::string& type = "entry") {
    exec("INSERT INTO activities (uuid, individual_uuid, activity_type, activity_time, server_created_at, "
         "server_updated_at) VALUES (?1, ?2, ?3, ?4, ?4, ?4)",
         "a" + std::to_string(++activities_), person_uuid, type, day_time(time));
  }
  // The educator e1 teaching the student s1 at `start`, each read coming in and going out: the
  // times are e1's entry and exit, then s1's. Answers the lesson's id.
  struct Readings {
    std::string educator_in, educator_out, student_in, student_out;
  };
  std::int64_t one_lesson(const std::string& start, const std::string& educator, const std::string& student,
                          const Readings& t) {
    person("e1", 2, educator);
    person("s1", 1, student);
    const auto id = plan(start, "e1", {"s1"});
    activity("e1", t.educator_in);
    activity("e1", t.educator_out, "exit");
    activity("s1", t.student_in);
    activity("s1", t.student_out, "exit");
    return id;
  }

  TempDir dir_;
  std::shared_ptr<db::Pool> pool_;
  int activities_ = 0;
};

}  // namespace quorel::test
