#include "commands/bkds.hpp"

#include "bkds/records.hpp"
#include "commands/declare.hpp"
#include "commands/pool_job.hpp"
#include "bkds/compare.hpp"
#include "bkds/export.hpp"
#include "bkds/individuals.hpp"
#include "core/app.hpp"
#include "core/events.hpp"
#include "core/state.hpp"
#include "log/log.hpp"
#include "reports/records.hpp"
#include "runtime/runtime.hpp"
#include "wire/json.hpp"
#include "util/calendar.hpp"
#include "util/utf8.hpp"
#include "wire/text.hpp"
#include "zuv/client.hpp"
#include "zuv/individuals_sync.hpp"

#include <set>

namespace quorel::commands {

namespace {

util::TimePoint bkds_command_now(const core::AppHandle& app) {
  auto clock = app.clock ? app.clock : runtime::system_clock();
  return std::chrono::time_point_cast<std::chrono::nanoseconds>(clock->system_now());
}

const std::string& bkds_command_target() {
  static const std::string t = log::target("commands::bkds");
  return t;
}

}  // namespace

namespace {

runtime::awaitable<Outcome<Changed<bkds::BkdsCompareReport>>> bkds_run_comparison(core::AppHandle app,
                                                                                  reports::RunComparisonBody body) {
  auto held = core::pool_and_master_key(*app.state);
  if (!held) co_return std::unexpected(CommandError(std::move(held.error())));
  auto job = [app, pool = held->first, key = held->second, body]() {
    bkds::RunOptions options;
    options.api_base = bkds::bkds_api_url();
    options.now = bkds_command_now(app);
    options.allow_login = true;
    options.sign_in.cancelled = bkds::new_sign_in_cancel_flag();
    options.store_token = [&](const std::string& t) {
      if (auto r = bkds::store_bkds_refresh_token(*pool, key, t, bkds_command_now(app)); !r)
        log::warn(bkds_command_target(), "bkds token saklanamadı: " + r.error());
    };
    auto progress = [&app](nlohmann::json v) { core::emit_app_event(app, core::event::BkdsCompareProgress{std::move(v)}); };
    return bkds_steps::run_comparison(*pool, key, body, options, progress);
  };
  auto report = co_await runtime::spawn_blocking(std::move(job));
  if (!report) {
    using Kind = bkds_steps::ComparisonRefusal::Kind;
    auto& refusal = report.error();
    if (refusal.kind == Kind::invalid_dates) co_return std::unexpected(CommandError(std::string("invalid_dates")));
    if (refusal.kind == Kind::needs_login) co_return std::unexpected(CommandError(std::string(bkds::kNeedsLogin)));
    co_return std::unexpected(CommandError(std::move(refusal.text)));
  }
  co_return Changed<bkds::BkdsCompareReport>{std::move(*report), {}, bkds_steps::comparison_audit(body)};
}

runtime::awaitable<Outcome<void>> bkds_export_report(core::AppHandle, bkds::ExportReportArgs body) {
  auto job = [r = std::move(body.report), d = std::move(body.dest_path)] { return bkds::export_bkds_report_file(r, d); };
  auto written = co_await runtime::spawn_blocking(std::move(job));
  if (!written) co_return std::unexpected(CommandError(std::move(written.error())));
  co_return Outcome<void>{};
}

runtime::awaitable<Outcome<void>> bkds_cancel_login(core::AppHandle, NoArgs) {
  bkds::cancel_bkds_sign_ins();
  co_return Outcome<void>{};
}

constexpr std::size_t kZuvPageSize = 999;

util::TimePoint bkds_fetch_clock_now(const core::AppHandle& app) {
  auto clock = app.clock ? app.clock : runtime::system_clock();
  return std::chrono::time_point_cast<std::chrono::nanoseconds>(clock->system_now());
}

runtime::awaitable<Outcome<Changed<bkds::BkdsIndividualsReport>>> bkds_fetch_individuals(core::AppHandle app, NoArgs) {
  auto pool = core::held_pool(*app.state);
  if (!pool) co_return std::unexpected(CommandError(std::move(pool.error())));
  auto held_key = app.state->master_key->get();
  if (!held_key) co_return std::unexpected(CommandError("master_key_unavailable"));
  config::Key32 key = *held_key;
  auto client = core::held_api_client(*app.state);
  if (!client) co_return std::unexpected(CommandError(std::move(client.error())));

  auto now = bkds_fetch_clock_now(app);
  auto today = util::local_date(now);
  auto range_job = [p = *pool, today] { return bkds::bkds_individuals_range_start(*p, today); };
  auto first = co_await runtime::spawn_blocking(std::move(range_job));
  if (!first) co_return std::unexpected(CommandError(std::move(first.error())));

  core::emit_app_event(app, core::event::BkdsIndividualsProgress{nlohmann::json{{"phase", "zuv_list"}}});
  auto listing = bkds_steps::zuv_person_uuids(**client);
  auto zuv_uuids = co_await std::move(listing);
  if (!zuv_uuids) co_return std::unexpected(CommandError(std::move(zuv_uuids.error())));

  auto token_job = [p = *pool, key] { return bkds::load_bkds_refresh_token(*p, key); };
  auto token = co_await runtime::spawn_blocking(std::move(token_job));
  if (!token) co_return std::unexpected(CommandError(std::move(token.error())));

  auto check = bkds_steps::individuals_check(std::move(*token), std::move(*zuv_uuids), *first, today, true,
                                             [app] { return bkds_fetch_clock_now(app); });
  auto job = [app, pool = *pool, key, check = std::move(check)]() mutable {
    return bkds::check_bkds_individuals(*pool, key, std::move(check), core::bkds_individuals_progress_callback(app));
  };
  auto outcome = co_await runtime::spawn_blocking(std::move(job));
  if (!outcome) co_return std::unexpected(CommandError(bkds::failure_text(outcome.error())));
  auto report = std::move(*outcome);
  if (report.resolved_count > 0)
    core::emit_app_event(app, core::event::IndividualsSynced{static_cast<std::uint64_t>(report.resolved_count)});
  auto audit = bkds_steps::individuals_audit(report);
  co_return Changed<bkds::BkdsIndividualsReport>{std::move(report), {}, std::move(audit)};
}

constexpr CommandEntry kBkdsCommands[] = {
    declared<BkdsRunComparison, bkds_run_comparison>(),
    declared<BkdsExportReport, bkds_export_report>(),
    declared_on_pool<GetBkdsSessionStatus, &bkds::bkds_session_status>(),
    declared_on_pool<BkdsClearSession, &bkds::clear_bkds_session>(),
    declared<BkdsCancelLogin, bkds_cancel_login>(),
    declared<BkdsFetchIndividuals, bkds_fetch_individuals>(),
};

}  // namespace

namespace bkds_steps {

std::expected<bkds::BkdsCompareReport, ComparisonRefusal> run_comparison(
    db::Pool& pool, const config::Key32& master_key, const reports::RunComparisonBody& body,
    const bkds::RunOptions& options, const std::function<void(nlohmann::json)>& progress) {
  using Kind = ComparisonRefusal::Kind;
  auto token = bkds::load_bkds_refresh_token(pool, master_key);
  if (!token) return std::unexpected(ComparisonRefusal{Kind::token_unreadable, std::move(token.error())});
  auto first = util::parse_date_checked(body.start_date);
  auto last = util::parse_date_checked(body.end_date);
  if (!first || !last) return std::unexpected(ComparisonRefusal{Kind::invalid_dates, {}});
  auto report = bkds::run_bkds_comparison(pool, std::move(*token), *first, *last, progress, options);
  if (!report) {
    if (std::holds_alternative<bkds::NeedsLogin>(report.error()))
      return std::unexpected(ComparisonRefusal{Kind::needs_login, {}});
    return std::unexpected(ComparisonRefusal{Kind::failed, std::get<std::string>(std::move(report.error()))});
  }
  return std::move(*report);
}

AuditNote comparison_audit(const reports::RunComparisonBody& body) {
  return AuditNote{"bkds.run_comparison", nlohmann::json{{"end", body.end_date}, {"start", body.start_date}}};
}

runtime::awaitable<std::expected<std::set<std::string>, std::string>> zuv_person_uuids(const zuv::ApiClient& client) {
  auto people = co_await zuv::fetch_all_zuv_individuals(client, kZuvPageSize);
  if (!people) co_return std::unexpected("Zuv kişi listesi alınamadı: " + people.error().text());
  std::set<std::string> uuids;
  for (const auto& p : *people) uuids.insert(p.uuid);
  co_return uuids;
}

bkds::IndividualsCheck individuals_check(std::optional<std::string> token, std::set<std::string> zuv_uuids,
                                         std::chrono::year_month_day first, std::chrono::year_month_day last,
                                         bool interactive, std::function<util::TimePoint()> clock) {
  bkds::IndividualsCheck check;
  check.token = std::move(token);
  check.zuv_uuids = std::move(zuv_uuids);
  check.first = first;
  check.last = last;
  check.interactive = interactive;
  check.api_base = bkds::bkds_api_url();
  if (interactive) check.sign_in.cancelled = bkds::new_sign_in_cancel_flag();
  check.clock = std::move(clock);
  return check;
}

AuditNote individuals_audit(const bkds::BkdsIndividualsReport& report) {
  return AuditNote{"bkds.fetch_individuals", bkds::individuals_audit_data(report)};
}

std::expected<Changed<void>, std::string> store_session(db::Pool& pool, const config::Key32& master_key,
                                                        const reports::BkdsStoreSessionBody& body,
                                                        std::chrono::system_clock::time_point now) {
  if (util::trim_white_space(body.refresh_token).empty()) return std::unexpected(std::string("invalid_body"));
  auto stored = bkds::store_bkds_refresh_token(pool, master_key, body.refresh_token,
                                               std::chrono::time_point_cast<std::chrono::nanoseconds>(now));
  if (!stored) return std::unexpected(std::move(stored.error()));
  return Changed<void>{{}, AuditNote{"bkds.session_stored", nlohmann::json::object()}};
}

}  // namespace bkds_steps

std::span<const CommandEntry> bkds_commands() { return kBkdsCommands; }

}  // namespace quorel::commands
