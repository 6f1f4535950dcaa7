#include "bkds/individuals.hpp"

#include "bkds/browser.hpp"
#include "bkds/compare.hpp"
#include "db/pool.hpp"
#include "db/queries/activity_times.hpp"
#include "log/log.hpp"
#include "platform/browser.hpp"
#include "util/person_text.hpp"
#include "util/utf8.hpp"
#include "util/calendar.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <thread>

namespace quorel::bkds {

namespace {

constexpr int kFetchAttempts = 3;

// Every time is read, not the smallest text taken: a text that does not read would stand first.
constexpr std::string_view kUnnamedTimesSql =
    "SELECT a.activity_time AS t\n         FROM activities a\n         JOIN individuals i ON i.uuid = "
    "a.individual_uuid\n         WHERE TRIM(i.full_name) = ''";

constexpr std::string_view kIndividualUpsertSql =
    "INSERT INTO individuals (uuid, full_name, identity_number, individual_type)\n         VALUES (?, ?, ?, ?)\n"
    "         ON CONFLICT(uuid) DO UPDATE SET\n           full_name = excluded.full_name,\n"
    "           identity_number = COALESCE(individuals.identity_number, excluded.identity_number),\n"
    "           individual_type = COALESCE(individuals.individual_type, excluded.individual_type),\n"
    "           updated_at = datetime('now')\n         WHERE individuals.source = 'zuv'";

bool blank(std::string_view s) { return util::trim_white_space(s).empty(); }

// The rows of the days, tried again for the failures worth it.
std::expected<std::vector<DailyActivityRow>, BkdsError> fetch_with_retries(BkdsClient& client,
                                                                           const std::string& institution,
                                                                           const std::string& first,
                                                                           const std::string& last,
                                                                           const BkdsProgress& progress,
                                                                           const IndividualsOptions& options) {
  for (int attempt = 1;; ++attempt) {
    if (progress) progress(nlohmann::json{{"phase", "fetching"}});
    auto rows = bkds_fetch_daily_activity(client, institution, first, last);
    if (rows || attempt >= kFetchAttempts || !rows.error().retryable()) return rows;
    if (progress) progress(nlohmann::json{{"phase", "retrying"}, {"attempt", attempt}, {"max_attempts", kFetchAttempts}});
    std::this_thread::sleep_for(attempt == 1 ? options.first_wait : options.second_wait);
  }
}

}  // namespace

std::expected<std::chrono::year_month_day, std::string> bkds_individuals_range_start(db::Pool& pool,
                                                                                     std::chrono::year_month_day today) {
  auto conn = pool.acquire();
  if (!conn) return std::unexpected(conn.error());
  // The earliest by the day's rule: only a time that reads is ever the earliest.
  std::optional<util::TimePoint> earliest;
  std::string earliest_text;
  util::Rfc3339Reader reader;
  auto walked = (*conn)->for_each(kUnnamedTimesSql, [&](const db::Statement& st) {
    if (st.column_type(0) != db::ValueType::text) return;
    const auto text = st.column_text_view(0);
    auto t = reader.read(text);
    if (!t) return;
    if (!earliest || db::picked_over(db::DayEnd::first, {t->instant, text}, {earliest, earliest_text})) {
      earliest = t->instant;
      earliest_text.assign(text);
    }
  });
  if (!walked) return std::unexpected(walked.error());
  std::chrono::sys_days start = std::chrono::sys_days{today} - std::chrono::days{60};
  if (earliest) start = std::chrono::sys_days{util::local_date(*earliest)};
  return std::chrono::year_month_day{std::min(start, std::chrono::sys_days{today})};
}

BkdsIndividualsReport summarize_bkds_individuals(const std::vector<DailyActivityRow>& rows,
                                                 const std::set<std::string>& zuv_uuids,
                                                 const std::set<std::string>& resolved,
                                                 std::chrono::year_month_day first, std::chrono::year_month_day last,
                                                 util::TimePoint now) {
  BkdsIndividualsReport report;
  for (const auto& r : rows) {
    BkdsIndividualRow row;
    row.uuid = r.individual_uuid;
    row.full_name_masked = r.individual_full_name;
    row.identity_number_masked = r.individual_identity_number;
    row.individual_type = r.individual_type;
    row.in_zuv = zuv_uuids.contains(r.individual_uuid.str());
    row.resolved = resolved.contains(r.individual_uuid.str());
    report.missing_in_zuv += row.in_zuv ? 0 : 1;
    report.resolved_count += row.resolved ? 1 : 0;
    report.rows.push_back(std::move(row));
  }
  std::ranges::sort(report.rows, [](const BkdsIndividualRow& a, const BkdsIndividualRow& b) {
    return std::tuple(!a.resolved, a.in_zuv, std::string_view(a.full_name_masked), std::string_view(a.uuid)) <
           std::tuple(!b.resolved, b.in_zuv, std::string_view(b.full_name_masked), std::string_view(b.uuid));
  });
  report.total = static_cast<std::int64_t>(report.rows.size());
  report.range_start = first;
  report.range_end = last;
  report.generated_at = util::at_utc(now);
  return report;
}

std::expected<std::set<std::string>, std::string> store_bkds_individuals(db::Pool& pool,
                                                                         const std::vector<DailyActivityRow>& rows) {
  std::set<std::string> resolved;
  auto conn = pool.acquire();
  if (!conn) return std::unexpected("kişi kaydı yazılamadı: " + conn.error());
  for (const auto& r : rows) {
    if (blank(r.individual_full_name)) continue;
    auto local = (*conn)->query_value<std::string>("SELECT full_name FROM individuals WHERE uuid = ? LIMIT 1",
                                                   r.individual_uuid.view());
    if (!local) return std::unexpected("kişi kaydı yazılamadı: " + local.error());
    if (*local && !blank(**local)) continue;  // a name we have is never overwritten
    // Cut, not refused, so one odd row never stops the others.
    auto written = (*conn)->execute(kIndividualUpsertSql, r.individual_uuid.view(),
                                    util::cut_person_text(r.individual_full_name, util::kPersonNameMaxChars),
                                    util::cut_optional_person_text(r.individual_identity_number, util::kIdentityNumberMaxChars),
                                    r.individual_type);
    if (!written) return std::unexpected("kişi kaydı yazılamadı: " + written.error());
    resolved.insert(r.individual_uuid.str());
  }
  return resolved;
}

std::expected<IndividualsOutcome, BkdsFailure> fetch_bkds_individuals(std::optional<std::string> token, db::Pool& pool,
                                                                      const std::set<std::string>& zuv_uuids,
                                                                      const BkdsProgress& progress,
                                                                      std::chrono::year_month_day first,
                                                                      std::chrono::year_month_day last,
                                                                      const IndividualsOptions& options) {
  // Only a call that may show the sign-in window opens a visible browser; a headless one says nothing.
  if (!options.first_attempt && options.allow_login && progress) progress(nlohmann::json{{"phase", "opening"}});
  bool direct = is_loopback_base_url(options.api_base);
  if (!token && (direct || !options.allow_login)) return std::unexpected(BkdsFailure(NeedsLogin{}));

  auto run = [&](BkdsClient& client, const std::string& institution) -> std::expected<IndividualsOutcome, BkdsFailure> {
    if (options.store_token) options.store_token(client.refresh_token());
    auto rows = fetch_with_retries(client, institution, util::date_text(first), util::date_text(last), progress, options);
    if (!rows) {
      if (rows.error().kind == BkdsErrorKind::session_expired) return std::unexpected(BkdsFailure(NeedsLogin{}));
      report_integration_failure("bkds", "fetch_individuals", rows.error().report_kind(), rows.error().report_status(),
                                 rows.error().detail());
      return std::unexpected(BkdsFailure(rows.error().text()));
    }
    if (progress) progress(nlohmann::json{{"phase", "comparing"}});
    auto distinct = bkds_dedupe_individuals(std::move(*rows));
    auto resolved = store_bkds_individuals(pool, distinct);
    if (!resolved) return std::unexpected(BkdsFailure(resolved.error()));
    return IndividualsOutcome{summarize_bkds_individuals(distinct, zuv_uuids, *resolved, first, last, options.now),
                              client.refresh_token()};
  };

  if (direct) {
    auto transport = bkds_transport_defaults();
    if (!transport) return std::unexpected(BkdsFailure(*bkds_connect_error_text(transport.error(), true)));
    auto session = bkds_session_step(*transport, options.api_base, *token);
    if (!session) {
      auto text = bkds_connect_error_text(session.error(), true);
      if (!text) return std::unexpected(BkdsFailure(NeedsLogin{}));
      return std::unexpected(BkdsFailure(*text));
    }
    return run(*session->client, session->institution);
  }
  // Without a display the sign-in window cannot be shown: a stored token is still tried, in a
  // browser without a window, and a sign-in it would need answers that the desktop is needed.
  const bool window = options.allow_login && platform::display_available();
  const auto sign_in_refused = [&] {
    return options.allow_login && !window ? BkdsFailure(bkds_sign_in_needs_desktop()) : BkdsFailure(NeedsLogin{});
  };
  if (!token && !window) return std::unexpected(sign_in_refused());
  auto browser = bkds_await_task_result(!window);
  if (!browser) return std::unexpected(BkdsFailure(browser.error()));
  auto ready = bkds_ready_client(*browser, options.api_base, token, window, progress, options.sign_in);
  std::expected<IndividualsOutcome, BkdsFailure> out =
      ready ? run(*ready->client, ready->institution)
            : std::unexpected(std::holds_alternative<NeedsLogin>(ready.error()) ? sign_in_refused() : ready.error());
  bkds_await_task_done(std::move(*browser));
  return out;
}

namespace {

const std::string& individuals_check_target() {
  static const std::string t = log::target("bkds::individuals");
  return t;
}

}  // namespace

std::expected<BkdsIndividualsReport, BkdsFailure> check_bkds_individuals(db::Pool& pool, const config::Key32& key,
                                                                         IndividualsCheck check,
                                                                         const BkdsProgress& progress) {
  std::function<util::TimePoint()> clock = check.clock;
  if (!clock)
    clock = [] { return std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now()); };
  // The newest token known: a call that got a rotated one hands it to the next, since BKDS
  // retires the one it replaced.
  std::optional<std::string> latest = check.token;
  auto store = [&](const std::string& token) {
    latest = token;
    if (auto r = store_bkds_refresh_token(pool, key, token, clock()); !r)
      log::warn(individuals_check_target(), "bkds token saklanamadı: " + r.error());
  };
  IndividualsOptions options;
  options.api_base = check.api_base;
  options.now = clock();
  options.store_token = store;
  options.first_wait = check.first_wait;
  options.second_wait = check.second_wait;
  options.sign_in = check.sign_in;

  std::expected<IndividualsOutcome, BkdsFailure> out = std::unexpected(BkdsFailure(NeedsLogin{}));
  if (check.token) {
    if (progress) progress(nlohmann::json{{"phase", "checking"}});
    options.first_attempt = true;
    options.allow_login = false;
    out = fetch_bkds_individuals(latest, pool, check.zuv_uuids, progress, check.first, check.last, options);
  } else if (!check.interactive) {
    // Nothing to reuse and no window to sign in with: the full call could only end the same way.
    return std::unexpected(BkdsFailure(NeedsLogin{}));
  }
  if (!out) {
    options.first_attempt = false;
    options.allow_login = check.interactive;
    out = fetch_bkds_individuals(latest, pool, check.zuv_uuids, progress, check.first, check.last, options);
  }
  if (!out) {
    const auto* text = std::get_if<std::string>(&out.error());
    if (!text || text->empty()) return std::unexpected(BkdsFailure(NeedsLogin{}));
    return std::unexpected(out.error());
  }
  store(out->refresh_token);
  return std::move(out->report);
}

nlohmann::json individuals_audit_data(const BkdsIndividualsReport& report) {
  return nlohmann::json{{"total", report.total},
                        {"missing_in_zuv", report.missing_in_zuv},
                        {"resolved", report.resolved_count},
                        {"range_start", util::date_text(report.range_start)},
                        {"range_end", util::date_text(report.range_end)}};
}

}  // namespace quorel::bkds
