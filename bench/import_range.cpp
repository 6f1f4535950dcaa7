// The range fetch of plan import over 31 days from the loopback Lila server (600 lessons a day,
// 800 students, 60 educators) with every provider person resolved against 3,000 live local
// students, against the same fetch without the resolution, in the same run. Prints the ratio and
// whether it meets its limit (2x).
#include "fakes/lila_server.hpp"
#include "median.hpp"
#include "run_to_end.hpp"
#include "plan_import/import.hpp"
#include "runtime/runtime.hpp"
#include "scratch_db.hpp"

#include <fmt/format.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include <cstdio>
#include <optional>

using namespace quorel;
using namespace std::chrono;

namespace {

constexpr int kDays = 31;
constexpr int kLessonsPerDay = 600;
constexpr int kStudents = 800;
constexpr int kEducators = 60;
constexpr int kLocalStudents = 3000;

std::string import_bench_guid(int kind, int n) { return fmt::format("{:08x}-0000-4000-8000-{:012x}", kind, n); }
std::string student_name(int i) { return fmt::format("Öğrenci Ad{} Soyadı{}", i, i % 97); }
std::string student_tc(int i) { return fmt::format("{:011}", 20000000000LL + i); }

void import_bench_provider(fakes::FakeLilaServer& fake) {
  std::vector<fakes::LilaFakePerson> students, educators;
  for (int i = 1; i <= kStudents; ++i) students.push_back({i, import_bench_guid(1, i), student_name(i), student_tc(i)});
  for (int i = 1; i <= kEducators; ++i)
    educators.push_back({100000 + i, import_bench_guid(2, i), fmt::format("Eğitmen Kişi{}", i), ""});
  std::vector<fakes::LilaFakeLesson> lessons;
  int id = 0;
  for (int d = 1; d <= kDays; ++d) {
    for (int l = 0; l < kLessonsPerDay; ++l) {
      ++id;
      const int hour = 8 + l % 10;
      lessons.push_back({id, fmt::format("2025-03-{:02}", d), fmt::format("{:02}:00", hour),
                         fmt::format("{:02}:40", hour), "", 100000 + 1 + l % kEducators,
                         {1 + (id * 7) % kStudents}, ""});
    }
  }
  fake.set_students(std::move(students));
  fake.set_educators(std::move(educators));
  fake.set_lessons(std::move(lessons));
}

// 3,000 live students: the first 800 are the provider's (half known by the plain identity number,
// half by the masked one and the masked name), the rest other people.
std::string import_bench_local(db::Pool& pool) {
  auto c = pool.acquire();
  if (!c) return c.error();
  auto& conn = **c;
  if (auto r = conn.execute("BEGIN"); !r) return r.error();
  for (int i = 1; i <= kLocalStudents; ++i) {
    const std::string uuid = fmt::format("local-{}", i);
    const int who = i <= kStudents ? i : 10000 + i;
    const std::string tc = student_tc(who);
    const std::string masked_tc = tc.substr(0, 3) + "******" + tc.substr(9);
    const std::string masked_name = fmt::format("Öğ***** Ad{}***", who);
    std::optional<std::string> plain_tc;
    if (i % 2 == 0) plain_tc = tc;
    auto r = conn.execute("INSERT INTO individuals (uuid, full_name, identity_number, identity_number_plain, "
                          "individual_type) VALUES (?1, ?2, ?3, ?4, 1)",
                          uuid, masked_name, masked_tc, plain_tc);
    if (!r) return r.error();
  }
  auto done = conn.execute("COMMIT");
  return done ? std::string() : done.error();
}

}  // namespace

int main() {
  bench::ScratchDb scratch;
  if (!bench::ready(scratch)) return 1;
  fakes::FakeLilaServer lila(fakes::FakeLilaServer::Generation::v6);
  import_bench_provider(lila);
  if (auto e = import_bench_local(*scratch.pool); !e.empty()) {
    std::fprintf(stderr, "local people: %s\n", e.c_str());
    return 1;
  }
  const plan_import::ProviderAccess access{lila.app_url(), "kurum", "lila-parola"};
  const auto first = year{2025} / 3 / 1;
  const auto last = year{2025} / 3 / kDays;
  config::Key32 key{};
  std::string failure;
  std::size_t resolved = 0;
  auto with_resolution = [&] {
    auto r = bench::run_to_end(plan_import::fetch_provider_range("lila", scratch.pool, key, access, first, last));
    if (!r) {
      failure = plan_import::plan_import_error_log_text(r.error());
      return false;
    }
    resolved = 0;
    for (const auto& p : r->people) resolved += p.resolved_uuid ? 1 : 0;
    return r->lessons.size() == static_cast<std::size_t>(kDays * kLessonsPerDay);
  };
  auto without = [&] {
    auto r = bench::run_to_end(plan_import::lila_fetch_range_lessons(access, first, last));
    if (!r) {
      failure = plan_import::plan_import_error_log_text(r.error());
      return false;
    }
    return r->lessons.lessons.size() == static_cast<std::size_t>(kDays * kLessonsPerDay);
  };
  with_resolution();
  without();
  const auto timed = bench::against_baseline(3, without, {{with_resolution}});
  if (!timed) {
    std::fprintf(stderr, "failed: %s\n", failure.c_str());
    return 1;
  }
  const double base = timed->base_us, full_us = timed->steps_us[0];
  const double ratio = full_us / base;
  std::printf("fetch without resolution %9.0f us (%d lessons)\n", base, kDays * kLessonsPerDay);
  std::printf("fetch with resolution    %9.0f us  %.2fx (limit 2x) %s; %zu of %d students resolved\n", full_us, ratio,
              ratio < 2 ? "met" : "NOT met", resolved, kStudents);
  return ratio < 2 ? 0 : 2;
}
