#include "bkds/compare.hpp"

#include "bkds/browser.hpp"
#include "db/pool.hpp"
#include "platform/browser.hpp"
#include "db/queries/credentials.hpp"
#include "db/secrets.hpp"
#include "util/utf8.hpp"
#include "util/calendar.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <future>
#include <thread>

namespace quorel::bkds {

namespace {

using std::chrono::days;
using std::chrono::sys_days;

std::string day_text(sys_days d) { return util::date_text(std::chrono::year_month_day{d}); }

// The instant written at +03:00, as the report sends every time it computes.
util::InstantText local_text(util::TimePoint t) { return util::InstantText(util::StoredInstant(util::at_local(t))); }

BkdsDiffRow local_row(const std::string& day, const std::string& uuid, const LocalPersonDay& p) {
  BkdsDiffRow r;
  r.day = util::GivenDate(day);
  r.individual_uuid = uuid;
  r.zuv_first = local_text(p.first);
  r.zuv_last = local_text(p.last);
  r.zuv_activity_count = p.count;
  return r;
}

}  // namespace


std::expected<std::vector<BkdsDiffRow>, std::string> compare_day(const std::string& day,
                                                                 const std::map<std::string, LocalPersonDay>& local,
                                                                 const std::vector<DailyActivityRow>& bkds_rows,
                                                                 std::int64_t& checked) {
  std::map<std::string_view, const DailyActivityRow*> by_uuid;
  for (const auto& row : bkds_rows) by_uuid.emplace(row.individual_uuid, &row);  // the first of a uuid
  std::vector<BkdsDiffRow> out;
  for (const auto& [uuid, p] : local) {  // std::map: uuid bytes in order
    ++checked;
    if (p.last - p.first < kMinPresence) continue;
    auto it = by_uuid.find(uuid);
    if (it == by_uuid.end()) {
      out.push_back(local_row(day, uuid, p));
      continue;
    }
    const DailyActivityRow& b = *it->second;
    std::string why;
    auto first = util::parse_rfc3339(b.first_entry, &why);
    if (!first) return std::unexpected("first_entry '" + b.first_entry.str() + "': " + why);
    std::optional<util::TimePoint> last;
    if (b.last_exit && !b.last_exit->empty()) {
      auto l = util::parse_rfc3339(*b.last_exit, &why);
      if (!l) return std::unexpected("last_exit '" + b.last_exit->str() + "': " + why);
      last = l->instant;
    }
    bool shorter = first->instant > p.first + kEdgeTolerance || !last || *last < p.last - kEdgeTolerance;
    if (!shorter) continue;
    BkdsDiffRow r = local_row(day, uuid, p);
    r.individual_type = b.individual_type;
    r.full_name_masked = b.individual_full_name;
    r.bkds_first = local_text(first->instant);
    if (last) r.bkds_last = local_text(*last);
    r.bkds_session_count = b.session_count;
    r.status = BkdsDiffStatus::bkds_shorter;
    out.push_back(std::move(r));
  }
  return out;
}

std::expected<std::map<std::string, std::map<std::string, LocalPersonDay>>, std::string> load_local_person_days(
    db::Pool& pool, std::chrono::year_month_day first, std::chrono::year_month_day last) {
  std::map<std::string, std::map<std::string, LocalPersonDay>> out;
  if (sys_days{first} > sys_days{last}) return out;
  auto conn = pool.acquire();
  if (!conn) return std::unexpected(conn.error());
  // The stored texts carry their own offsets: take a day more on either side by text, then keep
  // the instants whose day at UTC+03:00 lies in the range.
  auto st = (*conn)->prepare(
      "SELECT individual_uuid, activity_time FROM activities WHERE activity_time >= ?1 AND activity_time < ?2",
      day_text(sys_days{first} - days{1}), day_text(sys_days{last} + days{2}));
  if (!st) return std::unexpected(st.error());
  while (true) {
    auto row = st->step();
    if (!row) return std::unexpected(row.error());
    if (!*row) break;
    auto uuid = st->get<std::string>(0);
    auto time = st->get<std::string>(1);
    auto t = util::parse_rfc3339(time);
    if (!t) continue;  // a time that does not read belongs to no day
    auto day = util::local_date(t->instant);
    if (sys_days{day} < sys_days{first} || sys_days{day} > sys_days{last}) continue;
    auto [it, fresh] = out[util::date_text(day)].try_emplace(uuid, LocalPersonDay{t->instant, t->instant, 0});
    LocalPersonDay& p = it->second;
    p.first = std::min(p.first, t->instant);
    p.last = std::max(p.last, t->instant);
    ++p.count;
  }
  return out;
}

std::expected<BkdsCompareReport, BkdsFailure> compare_with_bkds(BkdsClient& client, const std::string& institution,
                                                                db::Pool& pool, std::chrono::year_month_day first,
                                                                std::chrono::year_month_day last,
                                                                const BkdsProgress& progress, bool report,
                                                                util::TimePoint now) {
  // Our own person-days are read while BKDS is asked: the two waits overlap.
  auto local_job = std::async(std::launch::async, [&pool, first, last] { return load_local_person_days(pool, first, last); });
  BkdsCompareReport out;
  out.range_start = util::GivenDate(util::date_text(first));
  out.range_end = util::GivenDate(util::date_text(last));
  std::int64_t total_days = sys_days{first} <= sys_days{last} ? (sys_days{last} - sys_days{first}).count() + 1 : 0;
  std::int64_t index = 0;
  std::vector<std::pair<std::string, std::vector<DailyActivityRow>>> days_read;
  for (sys_days d = sys_days{first}; d <= sys_days{last}; d += days{1}) {
    std::string day = day_text(d);
    if (progress) progress(nlohmann::json{{"phase", "fetching"}, {"day", day}, {"index", ++index}, {"total", total_days}});
    auto rows = bkds_fetch_daily_activity(client, institution, day, day);
    if (!rows) {
      if (rows.error().kind == BkdsErrorKind::session_expired) return std::unexpected(BkdsFailure(NeedsLogin{}));
      if (report)
        report_integration_failure("bkds", "fetch_day", rows.error().report_kind(), rows.error().report_status(),
                                   rows.error().detail());
      return std::unexpected(BkdsFailure(rows.error().text()));
    }
    days_read.emplace_back(std::move(day), std::move(*rows));
  }
  auto local = local_job.get();
  if (!local) return std::unexpected(BkdsFailure(local.error()));
  if (progress) progress(nlohmann::json{{"phase", "comparing"}});
  static const std::map<std::string, LocalPersonDay> kNone;
  for (const auto& [day, rows] : days_read) {
    auto found = local->find(day);
    auto diff = compare_day(day, found == local->end() ? kNone : found->second, rows, out.checked_person_days);
    if (!diff) return std::unexpected(BkdsFailure(diff.error()));
    for (auto& r : *diff) out.rows.push_back(std::move(r));
  }
  out.problem_count = static_cast<std::int64_t>(out.rows.size());
  out.generated_at = util::InstantText(util::rfc3339(util::at_utc(now)));
  return out;
}

// ---- stored session ---------------------------------------------------------------------------------

std::expected<std::optional<std::string>, std::string> load_bkds_refresh_token(db::Pool& pool, const config::Key32& key) {
  auto row = db::select_bkds_session(pool);
  if (!row) return std::unexpected(row.error());
  if (!*row) return std::optional<std::string>{};
  db::SealedSecret sealed{(*row)->refresh_token_cipher, (*row)->refresh_token_nonce};
  auto plain = db::decrypt_secret(key, sealed);
  if (!plain) return std::unexpected(plain.error().to_string());
  std::string text(plain->begin(), plain->end());
  if (!util::is_valid_utf8(text)) return std::unexpected(std::string("invalid utf-8 sequence in the stored BKDS token"));
  return std::optional<std::string>(std::move(text));
}

std::expected<void, std::string> store_bkds_refresh_token(db::Pool& pool, const config::Key32& key,
                                                          const std::string& token, util::TimePoint now) {
  auto sealed = db::encrypt_secret(key, std::string_view(token));
  if (!sealed) return std::unexpected(sealed.error().to_string());
  auto r = db::upsert_bkds_session(pool, *sealed, util::StoredInstant(util::at_utc(now)));
  if (!r) return std::unexpected(r.error());
  return {};
}

std::expected<BkdsSessionStatus, std::string> bkds_session_status(db::Pool& pool) {
  auto row = db::select_bkds_session(pool);
  if (!row) return std::unexpected(row.error());
  BkdsSessionStatus s;
  if (*row) {
    s.has_token = true;
    s.obtained_at = (*row)->obtained_at.text();
  }
  return s;
}

std::expected<void, std::string> clear_bkds_session(db::Pool& pool) {
  auto r = pool.execute("DELETE FROM bkds_session WHERE id = 1");
  if (!r) return std::unexpected(r.error());
  return {};
}

// ---- the run ----------------------------------------------------------------------------------------

std::expected<BkdsSession, BkdsError> bkds_connect_direct(const std::string& api_base, const std::string& token,
                                                          const BkdsProgress& progress, ConnectWaits waits) {
  constexpr int kAttempts = 3;
  for (int attempt = 1;; ++attempt) {
    auto transport = bkds_transport_defaults();
    std::expected<BkdsSession, BkdsError> session =
        transport ? bkds_session_step(*transport, api_base, token) : std::unexpected(transport.error());
    if (session || attempt >= kAttempts || !session.error().retryable()) return session;
    if (progress)
      progress(nlohmann::json{{"phase", "retrying"}, {"stage", "connect"}, {"attempt", attempt}, {"max_attempts", kAttempts}});
    std::this_thread::sleep_for(attempt == 1 ? waits.first : waits.second);
  }
}

std::expected<BkdsCompareReport, RunFailure> run_bkds_comparison(db::Pool& pool, std::optional<std::string> token,
                                                                 std::chrono::year_month_day first,
                                                                 std::chrono::year_month_day last,
                                                                 const BkdsProgress& progress, const RunOptions& options) {
  bool direct = is_loopback_base_url(options.api_base);
  if (!token && (direct || !options.allow_login)) return std::unexpected(RunFailure(NeedsLogin{}));
  if (progress) progress(nlohmann::json{{"phase", "checking"}});

  auto finish = [&](BkdsClient& client, const std::string& institution, bool report)
      -> std::expected<BkdsCompareReport, RunFailure> {
    // A rotated token is kept at once: a later failure must not force a new sign-in.
    if (options.store_token) options.store_token(client.refresh_token());
    auto result = compare_with_bkds(client, institution, pool, first, last, progress, report, options.now);
    if (!result) {
      if (std::holds_alternative<NeedsLogin>(result.error())) return std::unexpected(RunFailure(NeedsLogin{}));
      return std::unexpected(RunFailure(std::get<std::string>(result.error())));
    }
    if (options.store_token) options.store_token(client.refresh_token());
    return std::move(*result);
  };

  if (direct) {
    auto session = bkds_connect_direct(options.api_base, *token, progress, options.waits);
    if (!session) {
      auto text = bkds_connect_error_text(session.error(), true);
      if (!text) return std::unexpected(RunFailure(NeedsLogin{}));
      return std::unexpected(RunFailure(*text));
    }
    return finish(*session->client, session->institution, true);
  }

  // Without a display the sign-in window cannot be shown: a stored token is still tried, in a
  // browser without a window, and a sign-in it would need answers that the desktop is needed.
  const bool window = options.allow_login && platform::display_available();
  const auto sign_in_refused = [&] {
    return options.allow_login && !window ? RunFailure(bkds_sign_in_needs_desktop()) : RunFailure(NeedsLogin{});
  };
  if (!token && !window) return std::unexpected(sign_in_refused());
  auto browser = bkds_await_task_result(!window);
  if (!browser) return std::unexpected(RunFailure(browser.error()));
  auto ready = bkds_ready_client(*browser, options.api_base, token, window, progress, options.sign_in);
  std::expected<BkdsCompareReport, RunFailure> out =
      ready ? finish(*ready->client, ready->institution, false)
            : std::expected<BkdsCompareReport, RunFailure>(std::unexpected(
                  std::holds_alternative<NeedsLogin>(ready.error()) ? sign_in_refused()
                                                                    : RunFailure(std::get<std::string>(ready.error()))));
  bkds_await_task_done(std::move(*browser));
  return out;
}

}  // namespace quorel::bkds
