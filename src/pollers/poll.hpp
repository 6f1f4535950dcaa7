// One poll of the activity poller: the activities the server received since the last stored ones,
// read from the Zuv server newest record first, stored, and the people maintenance after. A
// backfill, and a server that does not sort by record, are read newest activity time first.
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
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace quorel::pollers {

// Pages one fetch reads at most, and the page size it asks for.
inline constexpr std::uint32_t kMaxPollPages = 1000;
inline constexpr std::uint32_t kPollPageSize = 20;
inline constexpr int kBackfillAttempts = 3;
inline constexpr std::chrono::seconds kBackfillRetryPause{3};

// Walking by activity time (a backfill, or a server that refuses the order of arrival), a stored
// reading ends the walk only once it is this much older than the program's clock: a reading stamped
// ahead, or one of a slower camera or a late upload, can still land below a stored one of the last
// minutes. The price is reading again every reading stamped ahead and those of the last five minutes.
inline constexpr std::chrono::minutes kStoredReadingSettle{5};

// Walking by arrival, the list's order is the order of the server's record ids, and a server may
// commit two uploads out of that order: a record committed up to this long after one with a
// higher id is still read. The walk passes over the readings this program stored since this long
// before its previous poll began, since such a record can lie only below them.
inline constexpr std::chrono::seconds kLateCommit{10};
// At a run's first poll the previous poll's start is not known: the readings stored within this
// long of the newest stored reading the walk has met are passed over (kLateCommit, and the time
// that poll took between its start and its stamp).
inline constexpr std::chrono::seconds kLateCommitAtStart{12};
// Settled stored readings in a row that end the walk by arrival. A reading deleted on the server
// and listed again under a new id stands above the readings that came before it, stored already:
// alone, or with a few others, it does not end the walk.
inline constexpr std::size_t kSettledRunEnds = 5;
// Recently stored readings passed over at most in one walk by arrival: five pages, more than a
// school morning's seven readings a second bring over kLateCommit. A burst stored at once (a
// backfill, the return after a night away) is not read again in full at every poll.
inline constexpr std::size_t kRecentPassLimit = 100;
// Pages in a row holding only readings older than the cutoff that end the walk by arrival. A
// camera's backlog older than the cutoff, uploaded above new readings, is passed; a list that holds
// none of the stored readings and nothing recent is not read to its end at every poll.
inline constexpr std::uint32_t kOldPagesEnd = 50;

// What one run of the poller knows of the server's list and of its own polls.
struct PollRun {
  // The server refused the order of arrival: the run walks by activity time and asks no more.
  bool arrival_refused = false;
  // When the run's last poll that stored what it read began.
  std::optional<std::chrono::system_clock::time_point> last_start;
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

// When this program stored each of a page's readings that are stored already; nothing where the
// stored text does not read as an instant.
using StoredReadings = std::unordered_map<std::string, std::optional<std::chrono::system_clock::time_point>>;

// The walk down the list newest record first, in normal mode, page by page. New readings at or
// after the cutoff are taken; older ones and unparsable times are passed over, and so are stored
// readings that are recent (stored at or after `settled_before`, or, without it, within
// kLateCommitAtStart of the newest stored reading met). The walk ends at kSettledRunEnds settled
// stored readings in a row (`met_stored`), at the recent one past kRecentPassLimit (`met_stored`),
// or at kOldPagesEnd pages in a row holding only readings older than the cutoff (`passed_cutoff`).
class ArrivalWalk {
 public:
  ArrivalWalk(std::chrono::system_clock::time_point cutoff,
              std::optional<std::chrono::system_clock::time_point> settled_before);
  FilteredPage page(const std::vector<db::Activity>& results, const StoredReadings& stored);

 private:
  bool settled(std::optional<std::chrono::system_clock::time_point> stored_at);

  std::chrono::system_clock::time_point cutoff_;
  std::optional<std::chrono::system_clock::time_point> settled_before_;
  std::optional<std::chrono::system_clock::time_point> newest_stored_;
  std::size_t settled_run_ = 0;
  std::size_t recent_passed_ = 0;
  std::uint32_t old_pages_ = 0;
};

// A page of the list newest activity time first: takes results in order until a settled stored
// reading (and the rest of that reading's second) or a time before the cutoff; unparsable times
// are skipped. A stored reading is settled when its time is at least kStoredReadingSettle before
// `now`; the others are passed over.
FilteredPage filter_time_page(const std::vector<db::Activity>& results, const std::unordered_set<std::string>& stored,
                              std::chrono::system_clock::time_point cutoff, std::chrono::system_clock::time_point now);

struct FetchedChanges {
  std::vector<db::Activity> activities;  // newest first
  std::uint32_t pages = 0;
};

// One walk of the list filtered by `matched_manually`: in normal mode newest record first unless
// `run` knows the server refuses that order, in backfill newest activity time first. A 400 to a
// page by arrival is met by the walk by activity time from its first page, and when the server
// answers that, `run` keeps the refusal (one warning). A reading already in `taken` (listed again
// as the list moved between two page reads, or by the poll's other walk) is passed over; the ones
// taken are added to it.
runtime::awaitable<std::expected<FetchedChanges, PollError>> fetch_activity_changes(
    std::shared_ptr<db::Pool> pool, const zuv::ApiClient& client, PollMode mode,
    std::chrono::system_clock::time_point cutoff, bool matched_manually, std::chrono::system_clock::time_point now,
    PollRun& run, std::unordered_set<std::string>& taken);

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
