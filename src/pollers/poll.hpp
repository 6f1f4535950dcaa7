// One poll of the activity poller: the activities newer than what is stored, read from the Zuv
// server newest first until a settled stored one or the cutoff, stored, and the people
// maintenance after.
#pragma once

#include "db/activity.hpp"
#include "db/pool.hpp"
#include "pollers/fan_out.hpp"
#include "pollers/services.hpp"
#include "runtime/clock.hpp"
#include "zuv/client.hpp"

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

namespace quorel::pollers {

// Pages one fetch reads at most, and the page size it asks for.
inline constexpr std::uint32_t kMaxPollPages = 1000;
inline constexpr std::uint32_t kPollPageSize = 20;
inline constexpr int kBackfillAttempts = 3;
inline constexpr std::chrono::seconds kBackfillRetryPause{3};

// A stored reading ends the walk only once it is this much older than the program's clock. The
// walk stops at a stored reading on the belief that everything older reached the server before it;
// that holds for a settled reading, not for one a camera stamped ahead (fast by seconds or by a
// day) nor for the last few minutes, in which a reading of a slower camera, one uploaded late, or
// a server clock a little behind ours can still land below a stored one. Five minutes covers the
// clock drift of machines nobody sets and an upload held up for minutes; the price is re-reading
// the last five minutes' readings each poll, one page of 20 but at the busiest moments.
inline constexpr std::chrono::minutes kStoredReadingSettle{5};

// Backfill runs while no activity that was not matched by hand is stored: it reaches back to the
// latest 1 June and also reads the manually matched list.
enum class PollMode { normal, backfill };

struct PollError {
  enum class Kind { api, db, sync };
  Kind kind;
  std::string detail;  // the inner error's own text

  bool operator==(const PollError&) const = default;
  // "api: ", "db: " or "sync: " followed by the detail.
  std::string text() const;
};

struct PollOutcome {
  std::vector<db::Activity> activities;  // oldest first
  std::uint64_t people_added = 0;
  std::vector<MergeResult> merges;
  bool candidates_refreshed = false;
  std::uint64_t candidate_count = 0;
  std::uint32_t pages_fetched = 0;
};

// Normal: 10 days before now. Backfill: 1 June 00:00 at UTC+03:00 of the current local year, or
// of the year before while that instant is still ahead.
std::chrono::system_clock::time_point poll_cutoff(std::chrono::system_clock::time_point now, PollMode mode);

struct FilteredPage {
  std::vector<db::Activity> taken;  // in the server's order
  bool met_stored = false;
  bool passed_cutoff = false;
};

// Takes results in order until a settled stored reading (and the rest of that reading's second) or
// a time before the cutoff; unparsable times are skipped. A stored reading is settled when its time
// is at least kStoredReadingSettle before `now`; the others are passed over.
FilteredPage filter_activity_page(const std::vector<db::Activity>& results,
                                  const std::unordered_set<std::string>& stored,
                                  std::chrono::system_clock::time_point cutoff,
                                  std::chrono::system_clock::time_point now);

struct FetchedChanges {
  std::vector<db::Activity> activities;  // newest first
  std::uint32_t pages = 0;
};

runtime::awaitable<std::expected<FetchedChanges, PollError>> fetch_activity_changes(
    std::shared_ptr<db::Pool> pool, const zuv::ApiClient& client, std::chrono::system_clock::time_point cutoff,
    bool matched_manually, std::chrono::system_clock::time_point now);

runtime::awaitable<std::expected<PollOutcome, PollError>> poll_once(std::shared_ptr<db::Pool> pool,
                                                                   const zuv::ApiClient& client, PollMode mode,
                                                                   const PollerServices& services,
                                                                   std::shared_ptr<runtime::Clock> clock);

// One cycle's poll: normal mode while an activity that was not matched by hand is stored,
// otherwise backfill, whose API errors are tried again up to three attempts, 3 s apart on `clock`.
runtime::awaitable<std::expected<PollOutcome, PollError>> poll_in_current_mode(std::shared_ptr<db::Pool> pool,
                                                                              const zuv::ApiClient& client,
                                                                              const PollerServices& services,
                                                                              std::shared_ptr<runtime::Clock> clock);

}  // namespace quorel::pollers
