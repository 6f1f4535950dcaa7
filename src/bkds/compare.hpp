// The BKDS comparison: the program's own entries and exits of each day held against the BKDS
// daily activity of that day, and the run around it (stored token, direct or browser session).
#pragma once

#include "bkds/browser.hpp"
#include "bkds/records.hpp"
#include "config/keys.hpp"
#include "libs/bkds/client.hpp"
#include "util/calendar.hpp"
#include "wire/text.hpp"

#include <nlohmann/json_fwd.hpp>

#include <chrono>
#include <expected>
#include <functional>
#include <map>
#include <vector>
#include <optional>
#include <string>
#include <variant>

namespace quorel::db {
class Pool;
}

namespace quorel::bkds {

// A person-day is looked at only when its stored activities span this long.
inline constexpr std::chrono::seconds kMinPresence{600};
// BKDS may start later or end earlier than our readings by this much.
inline constexpr std::chrono::seconds kEdgeTolerance{60};

// The person-day of our activities.
struct LocalPersonDay {
  util::TimePoint first;
  util::TimePoint last;
  std::int64_t count = 0;
};

// The comparison of one day: our person-days of the day by uuid against BKDS's rows of the day.
// Answers the rows (ordered by uuid bytes) and adds the person-days looked at to `checked`.
std::expected<std::vector<BkdsDiffRow>, std::string> compare_day(
    const std::string& day, const std::map<std::string, LocalPersonDay>& local,
    const std::vector<DailyActivityRow>& bkds_rows, std::int64_t& checked);

// Our person-days of the range, by day text and then uuid; days at UTC+03:00.
std::expected<std::map<std::string, std::map<std::string, LocalPersonDay>>, std::string> load_local_person_days(
    db::Pool& pool, std::chrono::year_month_day first, std::chrono::year_month_day last);

// The BKDS daily activity of each day from the first to the last, compared with ours.
// Raises {"day", "phase": "fetching", "index", "total"} before each day (index counts from 1) and
// {"phase": "comparing"} after the last. A failure of a day is reported (stage "fetch_day") only
// with `report`.
std::expected<BkdsCompareReport, BkdsFailure> compare_with_bkds(BkdsClient& client, const std::string& institution,
                                                                db::Pool& pool, std::chrono::year_month_day first,
                                                                std::chrono::year_month_day last,
                                                                const BkdsProgress& progress, bool report,
                                                                util::TimePoint now);

// ---- the stored session -------------------------------------------------------------------------

// The stored refresh token opened, or none without a row.
std::expected<std::optional<std::string>, std::string> load_bkds_refresh_token(db::Pool& pool, const config::Key32& key);
// Seals and writes the token with obtained_at = now (UTC).
std::expected<void, std::string> store_bkds_refresh_token(db::Pool& pool, const config::Key32& key,
                                                          const std::string& token, util::TimePoint now);
// {"has_token", "obtained_at"} of the stored row; the token is not opened.
std::expected<BkdsSessionStatus, std::string> bkds_session_status(db::Pool& pool);
std::expected<void, std::string> clear_bkds_session(db::Pool& pool);

// ---- the run --------------------------------------------------------------------------------------

// Readies a client over plain HTTP, up to three attempts for the failures worth another one,
// raising {"attempt", "max_attempts": 3, "phase": "retrying", "stage": "connect"} before each
// retry and waiting `waits[0]` then `waits[1]`.
struct ConnectWaits {
  std::chrono::milliseconds first{2000};
  std::chrono::milliseconds second{5000};
};
std::expected<BkdsSession, BkdsError> bkds_connect_direct(const std::string& api_base, const std::string& token,
                                                          const BkdsProgress& progress, ConnectWaits waits = {});

// How a comparison run ended, for the route and the command to answer (the dates are theirs to
// read: "invalid_dates").
using RunFailure = std::variant<NeedsLogin, std::string>;

struct RunOptions {
  std::string api_base;  // bkds_api_url()
  ConnectWaits waits;
  util::TimePoint now;
  // Called with every token the server handed out, as soon as the client is ready and again at
  // the end; a failure is the caller's to log.
  std::function<void(const std::string& token)> store_token;
  // The desktop may open a visible sign-in window on the browser path when BKDS refuses the
  // token or none is stored; the web API never does. Without a display the browser has no window
  // and the sign-in it would need answers bkds_sign_in_needs_desktop().
  bool allow_login = false;
  SignInWait sign_in;
};
// No token: needs_login; a loopback API address, the direct path; another, the browser path (a
// headless browser on the BKDS site, whose tab carries the requests).
std::expected<BkdsCompareReport, RunFailure> run_bkds_comparison(db::Pool& pool, std::optional<std::string> token,
                                                                 std::chrono::year_month_day first,
                                                                 std::chrono::year_month_day last,
                                                                 const BkdsProgress& progress, const RunOptions& options);

}  // namespace quorel::bkds
