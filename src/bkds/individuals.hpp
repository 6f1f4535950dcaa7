// The BKDS people check: the people BKDS saw over a range of days, the names of those the program
// knows only by their activities filled in from BKDS, and the ones the Zuv people list lacks.
#pragma once

#include "bkds/browser.hpp"
#include "bkds/records.hpp"
#include "config/keys.hpp"
#include "util/calendar.hpp"
#include "wire/text.hpp"

#include <nlohmann/json_fwd.hpp>

#include <chrono>
#include <functional>
#include <expected>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace quorel::db {
class Pool;
}

namespace quorel::bkds {

// The first day of the check: the day (UTC+03:00) of the earliest activity of a person whose
// name is blank, or today minus 60 days without one; never after today.
std::expected<std::chrono::year_month_day, std::string> bkds_individuals_range_start(db::Pool& pool,
                                                                                     std::chrono::year_month_day today);

// The report of the rows: resolved first, then those the Zuv list lacks, then by name and uuid
// (bytes); the days as "%Y-%m-%d", generated_at now in UTC.
BkdsIndividualsReport summarize_bkds_individuals(const std::vector<DailyActivityRow>& rows,
                                                 const std::set<std::string>& zuv_uuids,
                                                 const std::set<std::string>& resolved,
                                                 std::chrono::year_month_day first, std::chrono::year_month_day last,
                                                 util::TimePoint now);

// Writes the BKDS name, identity number and type of every row whose person has no name here
// (never over a name, never into a local person); the uuids written. "kişi kaydı yazılamadı: …"
// on a database failure (rows before it stay written).
std::expected<std::set<std::string>, std::string> store_bkds_individuals(db::Pool& pool,
                                                                         const std::vector<DailyActivityRow>& rows);

struct IndividualsOptions {
  std::string api_base;      // bkds_api_url()
  bool first_attempt = true;  // reuse the token as it is; a full call that may sign in raises {"phase": "opening"} first
  // A visible sign-in window when BKDS refuses the token; without a display, the answer
  // bkds_sign_in_needs_desktop() instead.
  bool allow_login = false;
  SignInWait sign_in;
  std::chrono::milliseconds first_wait{2000};
  std::chrono::milliseconds second_wait{5000};
  util::TimePoint now;
  // Called with the rotated token as soon as the client is ready (a later failure keeps it).
  std::function<void(const std::string& token)> store_token;
};

struct IndividualsOutcome {
  BkdsIndividualsReport report;
  std::string refresh_token;
};

// The whole check: session (direct for a loopback API address, else in a browser), the daily
// activity of the days in up to three attempts (2 s, then 5 s apart; only time-outs, connect and
// send failures and statuses from 500 are tried again), the local writes and the report.
std::expected<IndividualsOutcome, BkdsFailure> fetch_bkds_individuals(std::optional<std::string> token, db::Pool& pool,
                                                                      const std::set<std::string>& zuv_uuids,
                                                                      const BkdsProgress& progress,
                                                                      std::chrono::year_month_day first,
                                                                      std::chrono::year_month_day last,
                                                                      const IndividualsOptions& options);

// One people check as the desktop and the web API both run it, after they have read the stored
// token and the Zuv people. With a token: {"phase": "checking"}, a call that reuses it and, on any
// failure, one full call whose result stands (the first one's error is dropped); without one, a
// single full call. Only an interactive check may open a sign-in window, in its full call: a
// check that may not ends without a token, or with a refused one, as needing a sign-in. A token
// BKDS rotates is sealed and stored as soon as a client holds it (the full call goes on from it)
// and again at the end; a store that fails is logged, never the answer. NeedsLogin when the last
// call needs a sign-in or ends without a text.
struct IndividualsCheck {
  std::optional<std::string> token;
  std::set<std::string> zuv_uuids;
  std::chrono::year_month_day first;
  std::chrono::year_month_day last;
  bool interactive = false;
  std::string api_base;  // bkds_api_url()
  SignInWait sign_in;
  std::chrono::milliseconds first_wait{2000};
  std::chrono::milliseconds second_wait{5000};
  std::function<util::TimePoint()> clock;  // the report's time and the stored token's obtained_at
};
std::expected<BkdsIndividualsReport, BkdsFailure> check_bkds_individuals(db::Pool& pool, const config::Key32& key,
                                                                         IndividualsCheck check,
                                                                         const BkdsProgress& progress);

// The audit data of a finished check: {"total", "missing_in_zuv", "resolved", "range_start",
// "range_end"}.
nlohmann::json individuals_audit_data(const BkdsIndividualsReport& report);

}  // namespace quorel::bkds
