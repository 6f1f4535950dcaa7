#include "zuv/verify.hpp"

#include "db/async.hpp"
#include "db/queries/activities.hpp"
#include "db/queries/activity_times.hpp"
#include "log/log.hpp"
#include "zuv/activity_store.hpp"
#include "zuv/fetch.hpp"
#include "util/calendar.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <unordered_set>

namespace quorel::zuv {

namespace {

constexpr std::chrono::hours kLocalOffset{3};

}  // namespace

std::string zuv_verify_error_text(const VerifyError& e) {
  switch (e.kind) {
    case VerifyError::Kind::api: return "api: " + e.text;
    case VerifyError::Kind::db: return "db: " + e.text;
    case VerifyError::Kind::identity: return "identity: " + e.text;
  }
  return e.text;
}

std::uint32_t clamp_verify_days(std::uint32_t days) { return std::clamp<std::uint32_t>(days, 1, 366); }

std::chrono::system_clock::time_point local_midnight_plus_days(std::chrono::system_clock::time_point now,
                                                               std::uint32_t days) {
  using namespace std::chrono;
  auto local_day = floor<std::chrono::days>(now + kLocalOffset);
  auto first_day = local_day - std::chrono::days(days == 0 ? 0 : days - 1);
  return time_point_cast<system_clock::duration>(sys_days(first_day) - kLocalOffset);
}


runtime::awaitable<std::expected<VerifyOutcome, std::string>> verify_zuv_activities(
    std::shared_ptr<db::Pool> pool, const ApiClient& client, std::uint32_t days, const PersonServices& services,
    std::shared_ptr<runtime::Clock> clock) {
  if (!clock) clock = runtime::system_clock();
  VerifyOutcome out;
  out.days = clamp_verify_days(days);
  const auto window_start = local_midnight_plus_days(clock->system_now(), out.days);
  std::unordered_set<std::string> taken;

  for (bool matched : {false, true}) {
    std::string path = activities_by_time_path(1, kVerifyPageSize, matched);
    while (true) {
      auto page = co_await fetch_activity_page(client, path);
      if (!page) co_return std::unexpected(zuv::to_string(page.error()));
      ++out.pages;
      std::vector<Activity> in_window;
      bool stop = false;
      for (auto& a : page->results) {
        const auto& when = a.activity_time.value();
        if (!when) continue;
        if (when->instant < window_start) {
          stop = true;
          break;
        }
        in_window.push_back(std::move(a));
      }
      out.scanned += in_window.size();
      if (!in_window.empty()) {
        std::vector<std::string> uuids;
        for (const auto& a : in_window) uuids.push_back(a.uuid);
        auto lookup = [&uuids](db::Connection& c) { return db::select_known_activity_uuids(c, uuids); };
        auto known = co_await db::with_connection(pool, std::move(lookup));
        if (!known) co_return std::unexpected(db::DbError::query(known.error()).to_string());
        for (auto& a : in_window) {
          if (known->contains(a.uuid) || taken.contains(a.uuid)) continue;
          taken.insert(a.uuid);
          out.missing_activities.push_back(std::move(a));
        }
      }
      if (stop || !page->next) break;
      if (out.pages >= kMaxVerifyPages) {
        log::warn(log::target("service::activities"), "verify reached max pages limit",
                  {{"pages_total", std::to_string(out.pages)}});
        break;
      }
      path = next_page_path(*page->next);
    }
  }

  out.missing = out.missing_activities.size();
  std::stable_sort(out.missing_activities.begin(), out.missing_activities.end(),
                   [](const Activity& a, const Activity& b) { return a.activity_time.text() < b.activity_time.text(); });
  if (!out.missing_activities.empty()) {
    auto stamp = util::rfc3339_utc(clock->system_now());
    for (auto& a : out.missing_activities) a.local_inserted_at = stamp;
  }
  auto stored = co_await store_zuv_activities(client, pool, out.missing_activities, false, services);
  if (!stored) co_return std::unexpected(stored.error().text());
  out.inserted = stored->changed;
  out.people_written = stored->people.size();
  co_return out;
}

}  // namespace quorel::zuv
