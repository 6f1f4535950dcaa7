// A migrated database file with helpers to store people and read columns back, for the people
// service tests.
#pragma once

#include "db/connection.hpp"
#include "db/log_capture.hpp"
#include "support/db.hpp"
#include "support/test_support.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace quorel::test {

class PeopleDbTest : public MigratedPoolTest {
 protected:
  db::PoolLimits pool_limits() const override {
    auto limits = MigratedPoolTest::pool_limits();
    limits.acquire_timeout = std::chrono::seconds(10);
    return limits;
  }
  // A person row; type 1 student, 2 educator.
  void person(const std::string& uuid, const std::string& name, int type = 1, const std::string& source = "zuv") {
    run("INSERT INTO individuals (uuid, full_name, individual_type, source) VALUES (?1, ?2, ?3, ?4)", uuid, name,
        type, source);
  }
  // A column of a person as text ("<null>" for NULL, "<none>" without a row).
  std::string column(const std::string& uuid, const std::string& col) {
    auto conn = value_or_fail(pool->acquire());
    auto st = value_or_fail(conn->prepare("SELECT " + col + " FROM individuals WHERE uuid = ?", uuid));
    auto row = value_or_fail(st.step());
    if (!row) return "<none>";
    if (st.is_null(0)) return "<null>";
    return st.column_text(0);
  }
  std::string phone_of(const std::string& uuid) {
    return value<std::string>("SELECT phone FROM individual_contact WHERE uuid = ?", uuid).value_or("<none>");
  }
  std::filesystem::path db_path() const { return dir_ / "quorel.db"; }
};

}  // namespace quorel::test
