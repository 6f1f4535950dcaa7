// The lesson-hour tests' day: 2025-03-10 in a real SQLCipher file (people, plans, links, stored
// provider logins) and the matching rows of the providers' loopback stand-ins.
#pragma once

#include "config/keys.hpp"
#include "db/pool.hpp"
#include "db/secrets.hpp"
#include "lesson_hours/records.hpp"
#include "fakes/tds_server.hpp"
#include "plan_import/provider_kind.hpp"
#include "support/db.hpp"

#include <chrono>
#include <cstdint>
#include <ostream>
#include <optional>
#include <string>
#include <vector>

namespace quorel::lesson_hours {
inline void PrintTo(const SaatApplyResult& r, std::ostream* os) {
  *os << "{" << r.id << ", " << (r.ok ? "ok" : "not ok") << ", \"" << r.message << "\"}";
}
}  // namespace quorel::lesson_hours

namespace quorel::test::saat {

// The names every lesson-hour test writes.
using lesson_hours::ApplyItemView;
using lesson_hours::SaatApplyResult;
using plan_import::ProviderKind;
using namespace std::chrono;

inline const config::Key32 kSaatKey = [] {
  config::Key32 k{};
  for (std::size_t i = 0; i < k.size(); ++i) k[i] = static_cast<std::uint8_t>(i * 7 + 3);
  return k;
}();

template <class... A>
void run_sql(db::Pool& pool, std::string_view sql, const A&... args) {
  auto c = value_or_fail(pool.acquire());
  auto r = c->execute(sql, args...);
  if (!r) throw std::runtime_error(std::string(sql) + ": " + r.error());
}

inline void store_login(db::Pool& pool, const config::Key32& key, const std::string& provider, const std::string& url,
                        const std::string& user, const std::string& password) {
  auto sealed = db::encrypt_secret(key, password);
  if (!sealed) throw std::runtime_error("seal");
  run_sql(pool,
          "INSERT OR REPLACE INTO provider_credentials (provider, server_url, username, password_cipher, "
          "password_nonce) VALUES (?1, ?2, ?3, ?4, ?5)",
          provider, url, user, sealed->ciphertext, sealed->nonce);
}

inline void link_student(db::Pool& pool, const std::string& provider, const std::string& external_id,
                         std::optional<std::string> uuid) {
  run_sql(pool,
          "INSERT INTO external_person_links (provider, external_kind, external_id, zuv_uuid, ignored) "
          "VALUES (?1, 'student', ?2, ?3, ?4)",
          provider, external_id, uuid, uuid ? 0 : 1);
}

// 2025-03-10 +03:00. Kind 2 has no camera check: its actual start is its planned start and its
// attendance counts as complete; kind 1 without activities has no actual start.
inline std::int64_t add_plan(db::Pool& pool, const std::string& hhmm, const std::string& educator,
                             std::vector<std::string> students, std::int64_t kind = 2) {
  auto c = value_or_fail(pool.acquire());
  const std::string at = "2025-03-10T" + hhmm + ":00+03:00";
  return insert_plan(*c, at, at, educator, kind, students);
}

// Educators e1..e4, students s1..s4 and their plans of the day (one educator each):
//   s1 09:00 (actual 09:00), s2 10:00 (actual 10:00), s3 09:00 (actual 09:00),
//   s4 11:00 (camera check, nobody seen: no actual start).
inline void seed_local_day(db::Pool& pool) {
  for (auto e : {"e1", "e2", "e3", "e4"})
    run_sql(pool, "INSERT INTO individuals (uuid, full_name, individual_type) VALUES (?1, ?1, 2)", std::string(e));
  for (auto [uuid, name] : {std::pair{"s1", "Ali Veli"}, {"s2", "Eda Su"}, {"s3", "Can Kaya"}, {"s4", "Nil Ak"}})
    run_sql(pool, "INSERT INTO individuals (uuid, full_name, full_name_plain, individual_type) VALUES (?1, ?2, ?2, 1)",
            std::string(uuid), std::string(name));
  add_plan(pool, "09:00", "e1", {"s1"});
  add_plan(pool, "10:00", "e2", {"s2"});
  add_plan(pool, "09:00", "e3", {"s3"});
  add_plan(pool, "11:00", "e4", {"s4"}, 1);
}

// The day in Yo-Peck, in fetch order (planned start, educator, student):
//   2025-03-10|1|12|345  Ali Veli   09:00, held 09:10       -> update 09:00
//   2025-03-10|1|13|348  Can Kaya   09:00, held 09:20, kilit -> locked (matched by name only)
//   2025-03-10|2|12|346  Eda Su     10:00                   -> same
//   2025-03-10|2|13|347  Zeki Yok   10:00                   -> unmatched
//   2025-03-10|3|13|349  Nil Ak     11:00                   -> no_actual
inline void seed_yopeck(fakes::FakeTdsServer& tds) {
  tds.exec(R"(
    INSERT INTO dbo.MerSaat VALUES (1, '1899-12-30 09:00:00.0000000', '1899-12-30 09:40:00.0000000'),
                                   (2, '1899-12-30 10:00:00.0000000', '1899-12-30 10:40:00.0000000'),
                                   (3, '1899-12-30 11:00:00.0000000', '1899-12-30 11:40:00.0000000');
    INSERT INTO dbo.personel VALUES (12, 'Ayşe', 'Öğretmen', NULL), (13, 'Mert', 'Hoca', NULL);
    INSERT INTO dbo.student VALUES (345, 'Ali', 'Veli', NULL), (346, 'Eda', 'Su', NULL), (347, 'Zeki', 'Yok', NULL),
                                   (348, 'Can', 'Kaya', NULL), (349, 'Nil', 'Ak', NULL);
    INSERT INTO dbo.timetable VALUES
      ('2025-03-10 00:00:00.0000000', 1, 12, 345, 0, NULL, '1899-12-30 09:10:00.0000000', NULL, NULL, NULL),
      ('2025-03-10 00:00:00.0000000', 1, 13, 348, 1, NULL, '1899-12-30 09:20:00.0000000', NULL, NULL, NULL),
      ('2025-03-10 00:00:00.0000000', 2, 12, 346, 0, ' 0 ', NULL, NULL, NULL, NULL),
      ('2025-03-10 00:00:00.0000000', 2, 13, 347, 0, NULL, NULL, NULL, NULL, NULL),
      ('2025-03-10 00:00:00.0000000', 3, 13, 349, 0, NULL, NULL, NULL, NULL, NULL),
      ('2025-03-11 00:00:00.0000000', 2, 12, 346, 0, NULL, NULL, NULL, NULL, NULL))");
}

}  // namespace quorel::test::saat
