#include "support/db.hpp"

#include "db/migrations/catalog.hpp"
#include "db/migrations/runner.hpp"

namespace quorel::test {

std::shared_ptr<db::Pool> open_migrated_pool(const std::filesystem::path& path, db::PoolLimits limits) {
  auto pool = open_test_pool(path, limits);
  auto conn = value_or_fail(pool->acquire());
  auto r = db::migrations::run_migrations(*conn, db::migrations::all());
  if (!r) throw std::runtime_error("migrations: " + r.error().text());
  return pool;
}

db::Individual person_record(const std::string& uuid, const std::string& name) {
  db::Individual p;
  p.uuid = uuid;
  p.full_name = name;
  p.individual_type = 1;
  return p;
}

db::Activity activity_record(const std::string& uuid, const std::string& person, const std::string& time, bool manual) {
  db::Activity a;
  a.uuid = uuid;
  a.individual_uuid = person;
  a.activity_time = time;
  a.created_at = a.updated_at = time;
  a.is_matched_manually = manual;
  return a;
}

}  // namespace quorel::test
