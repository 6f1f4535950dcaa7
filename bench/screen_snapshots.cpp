// One day of 2,000 people (200 educators), 800 lessons and 20,000 camera readings. Each
// display-screen kind builds one snapshot, timed against reading the same day's activity, plan,
// plan_students and individuals rows raw into vectors in the same run; plan control is also held
// against the day's drafts plus that raw read. Producers rebuild on every poll that stores
// readings, so this is what the screens add to each second. Prints one ratio a kind and whether it
// meets its limit (3x the raw read; plan control 1.5x drafts + raw read).
#include "attendance/day.hpp"
#include "db/pool.hpp"
#include "db/queries/catalog.hpp"
#include "fill_rows.hpp"
#include "median.hpp"
#include "scratch_db.hpp"
#include "screens/snapshot/dispatch.hpp"

#include <fmt/format.h>

#include <chrono>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

using quorel::bench::median_us;

namespace {

using namespace quorel;
using namespace std::chrono;

constexpr int kEducators = 200;
constexpr int kPeople = 2000;
constexpr int kLessons = 800;
constexpr int kActivities = 20000;
constexpr const char* kDay = "2026-03-05";

std::string at(int minutes, int seconds = 0) {
  return fmt::format("{}T{:02}:{:02}:{:02}+03:00", kDay, minutes / 60, minutes % 60, seconds);
}

db::Result<void> fill(db::Connection& c) {
  if (auto r = db::seed_builtin_lesson_kinds(c); !r) return r;
  auto tx = db::Transaction::immediate(c);
  if (!tx) return std::unexpected(tx.error());
  for (int s = 1; s <= 4; ++s) {
    auto r = c.execute("INSERT INTO services (name, color) VALUES (?1, 'blue')", "Servis " + std::to_string(s));
    if (!r) return std::unexpected(r.error());
  }
  for (int i = 0; i < kPeople; ++i) {
    auto r = c.execute(
        "INSERT INTO individuals (uuid, full_name, full_name_plain, individual_type) VALUES (?1, ?2, ?3, ?4)",
        "p" + std::to_string(i), "K*** " + std::to_string(i), "Kişi " + std::to_string(i), i < kEducators ? 2 : 1);
    if (!r) return std::unexpected(r.error());
  }
  std::mt19937 rng(17);
  std::uniform_int_distribution<int> minute(8 * 60, 18 * 60), second(0, 59), service(0, 4), kind(0, 9);
  std::uniform_int_distribution<int> educator(0, kEducators - 1), student(kEducators, kPeople - 1), two(0, 1);
  for (int l = 0; l < kLessons; ++l) {
    const int start = minute(rng);
    auto r = c.execute(
        "INSERT INTO plans (start_at, end_at, educator_zuv_uuid, lesson_kind_id) VALUES (?1, ?2, ?3, ?4)", at(start),
        at(start + 40), "p" + std::to_string(educator(rng)), kind(rng) == 0 ? 2 : 1);
    if (!r) return std::unexpected(r.error());
    auto id = c.last_insert_rowid();
    for (int s = 0, n = 1 + two(rng); s < n; ++s) {
      const int sv = service(rng);
      auto ps = c.execute("INSERT INTO plan_students (plan_id, student_zuv_uuid, service_id) VALUES (?1, ?2, ?3)", id,
                          "p" + std::to_string(student(rng)), sv ? std::optional<std::int64_t>(sv) : std::nullopt);
      if (!ps) return std::unexpected(ps.error());
    }
  }
  auto acts = bench::insert_activities(c, kActivities, kPeople, rng, [&] { return at(minute(rng), second(rng)); });
  if (!acts) return acts;
  return tx->commit();
}

struct RawDay {
  std::vector<std::vector<std::string>> activities, plans, plan_students, individuals;
};

// The day's rows the builders read, column by column as text, into vectors.
db::Result<RawDay> read_raw(db::Connection& c) {
  RawDay day;
  auto into = [](std::vector<std::vector<std::string>>& out) {
    return [&out](const db::Statement& row) {
      std::vector<std::string> cells;
      cells.reserve(static_cast<std::size_t>(row.column_count()));
      for (int i = 0; i < row.column_count(); ++i) cells.emplace_back(row.column_text(i));
      out.push_back(std::move(cells));
    };
  };
  const std::string d = kDay;
  if (auto r = c.for_each("SELECT * FROM activities WHERE activity_time >= ?1 AND activity_time < (?1 || '~')",
                          into(day.activities), d);
      !r)
    return std::unexpected(r.error());
  if (auto r = c.for_each("SELECT * FROM plans WHERE start_at >= ?1 AND start_at < (?1 || '~')", into(day.plans), d);
      !r)
    return std::unexpected(r.error());
  if (auto r = c.for_each(
          "SELECT ps.* FROM plan_students ps JOIN plans p ON p.id = ps.plan_id "
          "WHERE p.start_at >= ?1 AND p.start_at < (?1 || '~')",
          into(day.plan_students), d);
      !r)
    return std::unexpected(r.error());
  if (auto r = c.for_each("SELECT * FROM individuals", into(day.individuals)); !r) return std::unexpected(r.error());
  return day;
}

}  // namespace

int main() {
  bench::ScratchDb scratch;
  if (!bench::ready_and_filled(scratch, fill)) return 1;
  auto& pool = *scratch.pool;
  const auto now = time_point_cast<nanoseconds>(sys_days{year{2026} / 3 / 5} + hours(9));  // 12:00 local
  std::string failure;
  auto raw = [&] {
    auto conn = pool.acquire();
    if (!conn) return false;
    auto r = read_raw(**conn);
    if (!r) failure = r.error();
    return r && r->activities.size() == kActivities;
  };
  auto drafts_and_raw = [&] {
    auto d = attendance::build_day_drafts(pool, year{2026} / 3 / 5, false, true);
    if (!d) failure = d.error();
    return d && raw();
  };
  raw();
  const double raw_us = median_us(5, raw);
  const double drafts_us = median_us(5, drafts_and_raw);

  bool ok = raw_us > 0 && drafts_us > 0;
  const char* kinds[] = {"live_feed",        "pending",      "educator_session_tracking",
                         "daily_attendance", "plan_control", "service_tracking"};
  for (int k = 0; k < 6; ++k) {
    screens::ScreenRecord record;
    record.kind = static_cast<screens::ScreenKind>(k);
    record.config_json = R"({"educator_uuid":"p7","keep_past":true,"limit":50})";
    std::size_t bytes = 0;
    auto build = [&] {
      auto r = screens::build_screen_snapshot_at(pool, record, now);
      if (!r) failure = r.error();
      return r.has_value();
    };
    const double build_us = median_us(5, build);
    if (auto r = screens::build_screen_snapshot_at(pool, record, now)) {
      if (auto text = screens::serialize_screen_snapshot(*r)) bytes = text->size();
    }
    if (build_us < 0) {
      std::fprintf(stderr, "%s failed: %s\n", kinds[k], failure.c_str());
      return 1;
    }
    const bool plan_control = record.kind == screens::ScreenKind::plan_control;
    const double base = plan_control ? drafts_us : raw_us;
    const double limit = plan_control ? 1.5 : 3.0;
    const double ratio = build_us / base;
    const bool met = ratio <= limit;
    ok = ok && met;
    std::printf("%-26s build %9.0f us  %s %9.0f us  ratio %.2f (limit %.1f) %s  payload %zu bytes\n", kinds[k],
                build_us, plan_control ? "drafts+raw" : "raw read  ", base, ratio, limit, met ? "ok" : "OVER", bytes);
  }
  if (!failure.empty()) std::fprintf(stderr, "last failure: %s\n", failure.c_str());
  return ok ? 0 : 1;
}
