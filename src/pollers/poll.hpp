// One poll of the activity poller: the activities the server received since the last stored one,
// read from the Zuv server newest record first until a stored one, stored, and the people
// maintenance after. A server that does not sort by record is read newest activity time first.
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

// Walking by activity time (a server that refuses the order of arrival), a stored reading ends
// the walk only once it is this much older than the program's clock: a reading stamped ahead, or
// one of a slower camera or a late upload, can still land below a stored one of the last minutes.
// The price is reading again every reading stamped ahead and those of the last five minutes.
inline constexpr std::chrono::minutes kStoredReadingSettle{5};

// What one run of the poller knows of the server's list: once it refused the order of arrival,
// the run walks by activity time and asks no more.
struct PollRun {
  bool arrival_refused = false;
};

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
  std::vector<db::Activity> activities;  // oldest first: as received, or by time where the list is walked so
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

// A page of the list newest record first: takes results in order until the first stored one;
// readings older than the cutoff and unparsable times are skipped. `passed_cutoff` is a page with
// a reading older than the cutoff and none at or after it: the walk has gone below the cutoff.
FilteredPage filter_arrival_page(const std::vector<db::Activity>& results, const std::unordered_set<std::string>& stored,
                                 std::chrono::system_clock::time_point cutoff);

// A page of the list newest activity time first: takes results in order until a settled stored
// reading (and the rest of that reading's second) or a time before the cutoff; unparsable times
// are skipped. A stored reading is settled when its time is at least kStoredReadingSettle before
// `now`; the others are passed over.
FilteredPage filter_activity_page(const std::vector<db::Activity>& results,
                                  const std::unordered_set<std::string>& stored,
                                  std::chrono::system_clock::time_point cutoff,
                                  std::chrono::system_clock::time_point now);

struct FetchedChanges {
  std::vector<db::Activity> activities;  // newest first
  std::uint32_t pages = 0;
};

// One walk of the list filtered by `matched_manually`, newest record first unless `run` knows the
// server refuses that order: a 400 to its first page is met by the walk by activity time, and
// when the server answers that, `run` keeps the refusal (one warning). A reading already in
// `taken` (listed again as the list moved between two page reads, or by the poll's other walk)
// is passed over; the ones taken are added to it.
runtime::awaitable<std::expected<FetchedChanges, PollError>> fetch_activity_changes(
    std::shared_ptr<db::Pool> pool, const zuv::ApiClient& client, std::chrono::system_clock::time_point cutoff,
    bool matched_manually, std::chrono::system_clock::time_point now, PollRun& run,
    std::unordered_set<std::string>& taken);

// `run` is the poller run's knowledge of the server; without one the poll starts from nothing.
runtime::awaitable<std::expected<PollOutcome, PollError>> poll_once(std::shared_ptr<db::Pool> pool,
                                                                   const zuv::ApiClient& client, PollMode mode,
                                                                   const PollerServices& services,
                                                                   std::shared_ptr<runtime::Clock> clock,
                                                                   PollRun* run = nullptr);

// One cycle's poll: normal mode while an activity that was not matched by hand is stored,
// otherwise backfill, whose API errors are tried again up to three attempts, 3 s apart on `clock`.
runtime::awaitable<std::expected<PollOutcome, PollError>> poll_in_current_mode(std::shared_ptr<db::Pool> pool,
                                                                              const zuv::ApiClient& client,
                                                                              const PollerServices& services,
                                                                              std::shared_ptr<runtime::Clock> clock,
                                                                              PollRun* run = nullptr);

}  // namespace quorel::pollers
