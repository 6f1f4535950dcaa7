#include "pollers/poll.hpp"

#include "db/async.hpp"
#include "db/queries/activities.hpp"
#include "db/queries/activity_times.hpp"
#include "log/log.hpp"
#include "zuv/activity_store.hpp"
#include "zuv/fetch.hpp"
#include "util/calendar.hpp"
#include "zuv/verify.hpp"

#include <algorithm>
#include <optional>

namespace quorel::pollers {

namespace {

constexpr std::chrono::seconds kNormalLookBack{864000};
constexpr std::chrono::hours kLocalOffset{3};

}  // namespace

std::string PollError::text() const {
  switch (kind) {
    case Kind::api:
      return "api: " + detail;
    case Kind::db:
      return "db: " + detail;
    case Kind::sync:
      break;
  }
  return "sync: " + detail;
}

std::chrono::system_clock::time_point poll_cutoff(std::chrono::system_clock::time_point now, PollMode mode) {
  using namespace std::chrono;
  if (mode == PollMode::normal) return now - kNormalLookBack;
  auto local_year = year_month_day(floor<days>(now + kLocalOffset)).year();
  auto june_first = [](year y) {
    return time_point_cast<system_clock::duration>(sys_days(y / June / 1) - kLocalOffset);
  };
  auto this_year = june_first(local_year);
  return now < this_year ? june_first(local_year - years(1)) : this_year;
}

ArrivalWalk::ArrivalWalk(std::chrono::system_clock::time_point cutoff,
                         std::optional<std::chrono::system_clock::time_point> settled_before)
    : cutoff_(cutoff), settled_before_(settled_before) {}

bool ArrivalWalk::settled(std::optional<std::chrono::system_clock::time_point> stored_at) {
  // A stored time that does not read tells nothing of a late record below it.
  if (!stored_at) return true;
  if (settled_before_) return *stored_at < *settled_before_;
  if (!newest_stored_ || *stored_at > *newest_stored_) newest_stored_ = stored_at;
  return *stored_at < *newest_stored_ - kLateCommitAtStart;
}

FilteredPage ArrivalWalk::page(const std::vector<db::Activity>& results, const StoredReadings& stored) {
  FilteredPage out;
  // Record ids follow arrival: below the stored readings lies what reached the server before them.
  // Times do not follow ids (an old reading uploaded late is listed high), so a reading older than
  // the cutoff ends nothing. What lies below a stored reading the program took moments ago may be
  // a record the server committed late, and a stored reading listed above new ones may be one the
  // server listed again: only settled stored readings in a row end the walk.
  bool old = false;
  bool other = false;
  for (const auto& a : results) {
    if (auto s = stored.find(a.uuid); s != stored.end()) {
      other = true;
      if (settled(s->second)) {
        if (++settled_run_ >= kSettledRunEnds) {
          out.met_stored = true;
          return out;
        }
      } else {
        settled_run_ = 0;
        if (++recent_passed_ > kRecentPassLimit) {
          out.met_stored = true;
          return out;
        }
      }
      continue;
    }
    const auto& when = a.activity_time.value();
    if (!when) continue;
    if (when->instant < cutoff_) {
      old = true;
      continue;
    }
    other = true;
    settled_run_ = 0;
    out.taken.push_back(a);
  }
  old_pages_ = old && !other ? old_pages_ + 1 : 0;
  out.passed_cutoff = old_pages_ >= kOldPagesEnd;
  return out;
}

FilteredPage filter_time_page(const std::vector<db::Activity>& results, const std::unordered_set<std::string>& stored,
                              std::chrono::system_clock::time_point cutoff, std::chrono::system_clock::time_point now) {
  FilteredPage out;
  const auto settled = now - kStoredReadingSettle;
  // Newest first, but readings of one second come in no set order: a new reading may follow a
  // stored one of its second, and stopping at the stored one lost it for good. The first stored
  // reading ends the list after the rest of its second.
  std::optional<std::chrono::system_clock::time_point> stored_second;
  for (const auto& a : results) {
    const auto& when = a.activity_time.value();
    if (stored_second) {
      if (!when || when->instant != *stored_second) {
        out.met_stored = true;
        break;
      }
      if (!stored.contains(a.uuid)) out.taken.push_back(a);
      continue;
    }
    if (!stored.empty() && stored.contains(a.uuid)) {
      if (!when) {
        out.met_stored = true;
        break;
      }
      // One stamped ahead of the clock would stay at the top of the list and end every later
      // walk before the readings that came after it.
      if (when->instant > settled) continue;
      stored_second = when->instant;
      continue;
    }
    if (!when) continue;
    if (when->instant < cutoff) {
      out.passed_cutoff = true;
      break;
    }
    out.taken.push_back(a);
  }
  return out;
}

namespace {

// A 400 to a page by arrival: how a list with a strict ordering filter refuses a field it does not
// sort by. Only the same list answered by time tells it from a request refused for another reason.
bool refuses_ordering(const zuv::ApiError& e) {
  const auto* status = std::get_if<zuv::ZuvError::BadStatus>(&e.kind);
  return status && status->status == 400;
}

}  // namespace

runtime::awaitable<std::expected<FetchedChanges, PollError>> fetch_activity_changes(
    std::shared_ptr<db::Pool> pool, const zuv::ApiClient& client, PollMode mode,
    std::chrono::system_clock::time_point cutoff, bool matched_manually, std::chrono::system_clock::time_point now,
    PollRun& run, std::unordered_set<std::string>& taken) {
  FetchedChanges out;
  // A backfill has nothing of this list stored to end a walk by arrival: it walks by time down to
  // its cutoff.
  bool by_arrival = mode == PollMode::normal && !run.arrival_refused;
  std::optional<std::uint32_t> refused_page;
  std::uint32_t walk_pages = 0;
  std::optional<std::chrono::system_clock::time_point> settled_before;
  if (run.last_start) settled_before = *run.last_start - kLateCommit;
  ArrivalWalk arrival(cutoff, settled_before);
  std::string path = by_arrival ? zuv::activities_by_arrival_path(1, kPollPageSize, matched_manually)
                                : zuv::activities_by_time_path(1, kPollPageSize, matched_manually);
  while (true) {
    auto page = co_await zuv::fetch_activity_page(client, path);
    if (!page && by_arrival && refuses_ordering(page.error())) {
      // Whether the ordering was the refusal shows when the same list by time is answered; what
      // the walk by arrival took stays taken.
      by_arrival = false;
      refused_page = walk_pages + 1;
      walk_pages = 0;
      path = zuv::activities_by_time_path(1, kPollPageSize, matched_manually);
      continue;
    }
    if (!page) co_return std::unexpected(PollError{PollError::Kind::api, zuv::to_string(page.error())});
    if (refused_page && walk_pages == 0) {
      run.arrival_refused = true;
      log::warn(log::target("poller::task"), "activity list refuses ordering=-id; polling by activity time",
                {{"status", "400"}, {"page", std::to_string(*refused_page)}});
    }
    ++out.pages;
    ++walk_pages;
    // A reading listed again (readings that arrived between two page reads move the list down
    // under the walk) is taken once.
    std::erase_if(page->results, [&taken](const db::Activity& a) { return taken.contains(a.uuid); });
    StoredReadings stored;
    if (!page->results.empty()) {
      std::vector<std::string> uuids;
      uuids.reserve(page->results.size());
      for (const auto& a : page->results) uuids.push_back(a.uuid);
      auto lookup = [&uuids](db::Connection& c) { return db::select_activity_insert_times(c, uuids); };
      auto known = co_await db::with_connection(pool, std::move(lookup));
      if (!known) co_return std::unexpected(PollError{PollError::Kind::db, db::DbError::query(known.error()).to_string()});
      stored = std::move(*known);
    }
    FilteredPage filtered;
    if (by_arrival) {
      filtered = arrival.page(page->results, stored);
    } else {
      std::unordered_set<std::string> uuids;
      for (const auto& entry : stored) uuids.insert(entry.first);
      filtered = filter_time_page(page->results, uuids, cutoff, now);
    }
    for (auto& a : filtered.taken) {
      // Twice on one page too: a server's list is no set.
      if (!taken.insert(a.uuid).second) continue;
      out.activities.push_back(std::move(a));
    }
    if (filtered.met_stored || filtered.passed_cutoff || !page->next) break;
    if (out.pages >= kMaxPollPages) {
      log::warn(log::target("poller::task"), "reached max pages limit",
                {{"pages_fetched", std::to_string(out.pages)}});
      break;
    }
    path = zuv::next_page_path(*page->next);
  }
  co_return out;
}

runtime::awaitable<std::expected<PollOutcome, PollError>> poll_once(std::shared_ptr<db::Pool> pool,
                                                                   const zuv::ApiClient& client, PollMode mode,
                                                                   const PollerServices& services,
                                                                   std::shared_ptr<runtime::Clock> clock, PollRun* run) {
  if (!clock) clock = runtime::system_clock();
  PollRun own_run;
  if (!run) run = &own_run;
  const auto now = clock->system_now();
  const auto cutoff = poll_cutoff(now, mode);
  PollOutcome out;
  std::unordered_set<std::string> taken;

  auto unmatched = co_await fetch_activity_changes(pool, client, mode, cutoff, false, now, *run, taken);
  if (!unmatched) co_return std::unexpected(std::move(unmatched.error()));
  out.activities = std::move(unmatched->activities);
  out.pages_fetched = unmatched->pages;
  if (mode == PollMode::backfill) {
    auto matched = co_await fetch_activity_changes(pool, client, mode, cutoff, true, now, *run, taken);
    if (!matched) co_return std::unexpected(std::move(matched.error()));
    std::move(matched->activities.begin(), matched->activities.end(), std::back_inserter(out.activities));
    out.pages_fetched += matched->pages;
  }
  // Newest first from the server; the two lists are not merged, so after the reversal the
  // manually matched ones come first.
  std::reverse(out.activities.begin(), out.activities.end());
  if (!out.activities.empty()) {
    auto stamp = util::rfc3339_utc(clock->system_now());
    for (auto& a : out.activities) a.local_inserted_at = stamp;
  }

  auto stored = co_await zuv::store_zuv_activities(client, pool, out.activities, false, services.people);
  if (!stored) co_return std::unexpected(PollError{PollError::Kind::sync, stored.error().text()});
  out.people_added = stored->people.size();
  // The next walk by arrival passes over what this one stored; see kLateCommit.
  run->last_start = now;

  auto after = co_await after_poll_merge(pool, out.people_added, services);
  out.merges = std::move(after.merges);
  out.candidates_refreshed = after.candidates_refreshed;
  out.candidate_count = after.candidate_count;
  co_return out;
}

runtime::awaitable<std::expected<PollOutcome, PollError>> poll_in_current_mode(std::shared_ptr<db::Pool> pool,
                                                                              const zuv::ApiClient& client,
                                                                              const PollerServices& services,
                                                                              std::shared_ptr<runtime::Clock> clock,
                                                                              PollRun* run) {
  if (!clock) clock = runtime::system_clock();
  auto probe = [](db::Connection& c) { return db::has_any_non_manual_activities(c); };
  auto any = co_await db::with_connection(pool, std::move(probe));
  if (!any) co_return std::unexpected(PollError{PollError::Kind::db, db::DbError::query(any.error()).to_string()});
  PollRun own_run;
  if (!run) run = &own_run;
  if (*any) co_return co_await poll_once(pool, client, PollMode::normal, services, clock, run);

  std::expected<PollOutcome, PollError> result = std::unexpected(PollError{PollError::Kind::api, ""});
  for (int attempt = 1; attempt <= kBackfillAttempts; ++attempt) {
    result = co_await poll_once(pool, client, PollMode::backfill, services, clock, run);
    if (result || result.error().kind != PollError::Kind::api || attempt == kBackfillAttempts) break;
    log::warn(log::target("poller::task"), "initial activity backfill API error, retrying",
              {{"attempt", std::to_string(attempt)},
               {"retry_in_secs", std::to_string(kBackfillRetryPause.count())}});
    co_await clock->sleep(kBackfillRetryPause);
  }
  co_return result;
}

}  // namespace quorel::pollers
