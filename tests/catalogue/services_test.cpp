// The service catalogue's writes on a real migrated SQLCipher file.
#include "comparison/fixture.hpp"
#include "plans/services.hpp"
#include "plans/write.hpp"

#include <atomic>
#include <thread>

namespace quorel::test {
namespace {

class Services : public DayDb {
 protected:
  std::int64_t create(std::string name, std::optional<std::string> color = {}, std::optional<std::string> note = {}) {
    auto id = plans::create_service(*pool_, {std::move(name), std::move(color), std::move(note)});
    if (!id) throw std::runtime_error(id.error());
    return *id;
  }
  std::int64_t count(const std::string& sql) { return *value<std::int64_t>(sql); }
};

std::string repeat(std::string_view s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

TEST_F(Services, CreateStoresTrimmedNameColourAsSentAndNormalisedNoteLast) {
  EXPECT_EQ(create("  Kuzey Hattı  ", "teal", "   "), 1);
  EXPECT_EQ(*value<std::string>("SELECT name || '|' || color || '|' || sort_order || '|' || active || '|' || "
                                "(note IS NULL) FROM services WHERE id = 1"),
            "Kuzey Hattı|teal|1|1|1");
  create("B", std::nullopt, "  Plaka 34 ABC 12 ");
  auto third = create("C");
  EXPECT_EQ(*value<std::string>("SELECT note FROM services WHERE name = 'B'"), "Plaka 34 ABC 12");
  ASSERT_TRUE(plans::delete_service_if_unused(*pool_, third));
  // The gap of a deleted last row is filled again; sort_order is MAX + 1 of what is left.
  auto fourth = create("D");
  EXPECT_EQ(*value<std::int64_t>("SELECT sort_order FROM services WHERE id = ?1", fourth), 3);
  EXPECT_GT(fourth, third);  // AUTOINCREMENT: never reused
}

TEST_F(Services, InputRefusalsComeFirstInOrderAndWriteNothing) {
  create("Mevcut");
  struct Case {
    std::string name;
    std::optional<std::string> color;
    std::optional<std::string> note;
    std::string error;
  } cases[] = {
      {"   ", "Teal", std::nullopt, "invalid_name"},  // name before colour
      {repeat("ş", 61), std::nullopt, std::nullopt, "invalid_name"},
      {"X", "Teal", std::nullopt, "invalid_color"},
      {"X", " teal", std::nullopt, "invalid_color"},
      {"X", "", std::nullopt, "invalid_color"},
      {"X", "teal", repeat("ğ", 201), "invalid_note"},
      {" Mevcut ", std::nullopt, std::nullopt, "name_taken"},
  };
  for (const auto& c : cases) {
    auto r = plans::create_service(*pool_, {c.name, c.color, c.note});
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error(), c.error) << c.name;
    auto u = plans::update_service(*pool_, {99, c.name, c.color, c.note, true});
    ASSERT_FALSE(u);
    // A missing row is only found by the statement, after the input checks.
    EXPECT_EQ(u.error(), c.error == "name_taken" ? "not found: service 99 not found" : c.error) << c.name;
  }
  EXPECT_EQ(count("SELECT count(*) FROM services"), 1);
  // 60 Turkish letters (120 bytes) and a 200-letter note pass; another case is another name.
  EXPECT_GT(create(repeat("ç", 60), "sky", repeat("ı", 200)), 0);
  EXPECT_GT(create("mevcut"), 0);
}

TEST_F(Services, UpdateReplacesEveryFieldAndRecognisesADuplicateName) {
  auto a = create("A", "sky", "not");
  auto b = create("B");
  ASSERT_TRUE(plans::update_service(*pool_, {a, " A ", std::nullopt, std::nullopt, false}));
  EXPECT_EQ(*value<std::string>("SELECT name || (color IS NULL) || (note IS NULL) || active FROM services WHERE id = ?1", a),
            "A110");
  auto taken = plans::update_service(*pool_, {b, "A", std::nullopt, std::nullopt, true});
  ASSERT_FALSE(taken);
  EXPECT_EQ(taken.error(), "name_taken");
  EXPECT_EQ(*value<std::string>("SELECT name FROM services WHERE id = ?1", b), "B");
}

TEST_F(Services, DeleteRefusesAServiceAnyLessonNamesAndClearsStudentDefaultsOtherwise) {
  auto bus = create("Servis");
  auto other = create("Diğer");
  person("e1", 2);
  person("s1", 1);
  person("s2", 1);
  exec("UPDATE individuals SET service_id = ?1, service_note = 'kapı', return_service_mode = 'other', "
       "return_service_id = ?2, return_note = 'x' WHERE uuid = 's1'",
       bus, other);
  exec("UPDATE individuals SET service_id = ?2, service_note = 'kapı', return_service_mode = 'other', "
       "return_service_id = ?1, return_note = 'y' WHERE uuid = 's2'",
       bus, other);
  auto lesson = plan("10:00", "e1", {"s1"});
  exec("UPDATE plan_students SET return_service_id = ?1 WHERE plan_id = ?2", bus, lesson);

  auto refused = plans::delete_service_if_unused(*pool_, bus);
  ASSERT_TRUE(refused);
  EXPECT_FALSE(*refused);
  EXPECT_EQ(count("SELECT count(*) FROM services"), 2);
  EXPECT_EQ(count("SELECT count(*) FROM individuals WHERE service_id IS NOT NULL AND return_service_id IS NOT NULL"), 2);

  exec("DELETE FROM plan_students");
  auto deleted = plans::delete_service_if_unused(*pool_, bus);
  ASSERT_TRUE(deleted);
  EXPECT_TRUE(*deleted);
  // s1 had it as pick-up: everything goes, back to 'same'.
  EXPECT_EQ(*value<std::string>("SELECT (service_id IS NULL) || (service_note IS NULL) || return_service_mode || "
                                "(return_service_id IS NULL) || (return_note IS NULL) FROM individuals WHERE uuid = 's1'"),
            "11same11");
  // s2 had it as return only: the pick-up stays.
  EXPECT_EQ(*value<std::string>("SELECT service_id || service_note || return_service_mode || "
                                "(return_service_id IS NULL) || (return_note IS NULL) FROM individuals WHERE uuid = 's2'"),
            std::to_string(other) + "kapısame11");

  auto missing = plans::delete_service_if_unused(*pool_, 777);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "not found: service 777 not found");
  // Leftover lesson rows naming an id no service has: the use count answers first.
  exec("INSERT INTO plan_students (plan_id, student_zuv_uuid, service_id) VALUES (?1, 's2', 777)", lesson);
  auto leftover = plans::delete_service_if_unused(*pool_, 777);
  ASSERT_TRUE(leftover);
  EXPECT_FALSE(*leftover);
}

// A lesson student's service set on one connection while the service is deleted on another: one
// of the two wins, and no lesson ever names a deleted service.
TEST_F(Services, DeleteRacingAStudentServiceChoiceNeverLeavesADanglingReference) {
  person("e1", 2);
  person("s1", 1);
  auto lesson = plan("10:00", "e1", {"s1"});
  for (int round = 0; round < 30; ++round) {
    auto id = create("Hat " + std::to_string(round));
    std::atomic<bool> go{false};
    std::expected<void, std::string> set;
    std::expected<bool, std::string> del;
    std::thread setter([&] {
      while (!go) std::this_thread::yield();
      set = plans::set_plan_student_service(*pool_, lesson, "s1", plans::ServicePick{id, std::nullopt, {}, {}, {}});
    });
    std::thread deleter([&] {
      while (!go) std::this_thread::yield();
      del = plans::delete_service_if_unused(*pool_, id);
    });
    go = true;
    setter.join();
    deleter.join();
    EXPECT_EQ(count("SELECT count(*) FROM plan_students ps WHERE ps.service_id IS NOT NULL AND NOT EXISTS "
                    "(SELECT 1 FROM services s WHERE s.id = ps.service_id)"),
              0)
        << "round " << round;
    // Each side answers what happened: a set that committed means the delete was refused.
    if (set && del) {
      EXPECT_FALSE(*del) << "round " << round;
    }
    exec("UPDATE plan_students SET service_id = NULL");
  }
}

}  // namespace
}  // namespace quorel::test
