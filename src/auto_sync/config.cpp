#include "auto_sync/config.hpp"

#include "db/pool.hpp"
#include "db/queries/row.hpp"
#include "log/log.hpp"
#include "util/calendar.hpp"
#include "util/utf8.hpp"
#include "wire/json.hpp"
#include "wire/text.hpp"

#include <algorithm>
#include <cstdio>

namespace quorel::auto_sync {

namespace {

constexpr std::size_t kMaxTriggers = 6;
constexpr std::uint8_t kMaxSpan = 40;

const std::string& config_log_target() {
  static const std::string target = log::target("auto_sync::config");
  return target;
}

// A time the user typed, after trimming ("8:5" is 08:05).
std::optional<std::chrono::minutes> typed_trigger_time(std::string_view text) {
  auto t = util::parse_clock_time(util::trim_white_space(text), util::ClockForm::typed);
  if (!t) return std::nullopt;
  return *t;
}

AutoSyncJob default_job(std::string_view name) {
  AutoSyncJob job;
  job.job = std::string(name);
  job.update_on_time_change = name == "import";
  return job;
}

}  // namespace

bool is_auto_sync_job_name(std::string_view name) { return name == "import" || name == "saat"; }

std::expected<AutoSyncJob, std::string> validate_auto_sync_job(AutoSyncJob job) {
  if (!is_auto_sync_job_name(job.job)) return std::unexpected(std::string("unknown_job"));
  if (job.triggers.size() > kMaxTriggers) return std::unexpected(std::string("too_many_triggers"));
  std::vector<std::pair<std::chrono::minutes, std::uint8_t>> accepted;
  for (const auto& t : job.triggers) {
    auto at = typed_trigger_time(t.time);
    if (!at) return std::unexpected(std::string("invalid_time"));
    if (t.span_days > kMaxSpan) return std::unexpected(std::string("span_too_large"));
    for (const auto& [earlier, _] : accepted)
      if (earlier == *at) return std::unexpected(std::string("duplicate_time"));
    accepted.emplace_back(*at, t.span_days);
  }
  std::ranges::sort(accepted, {}, [](const auto& p) { return p.first; });
  job.triggers.clear();
  for (const auto& [at, span] : accepted) job.triggers.push_back({util::hhmm(at), span});
  if (job.enabled && job.triggers.empty()) return std::unexpected(std::string("triggers_required"));
  return job;
}

std::expected<AutoSyncJob, std::string> load_auto_sync_job(db::Pool& pool, std::string_view name) {
  if (!is_auto_sync_job_name(name)) return std::unexpected(std::string("unknown_job"));
  struct Row {
    bool enabled = false;
    std::string triggers;
    std::int64_t weekdays = 127;
    bool create_local_unmatched = false;
    bool update_on_time_change = false;
    std::optional<util::InstantText> last_run_at;
    std::string last_run_status;
    std::optional<std::string> last_run_summary;
  };
  auto row = db::on_pool(pool, [&](db::Connection& c) -> db::Result<std::optional<Row>> {
    std::optional<Row> out;
    auto r = c.for_each(
        "SELECT job, enabled, triggers, weekdays, create_local_unmatched,\n"
        "       update_on_time_change, last_run_at, last_run_status, last_run_summary\n"
        "FROM auto_sync_jobs WHERE job = ?",
        [&](const db::Statement& st) {
          out = Row{st.get<std::int64_t>(1) != 0,
                    st.get<std::string>(2),
                    st.get<std::int64_t>(3),
                    st.get<std::int64_t>(4) != 0,
                    st.get<std::int64_t>(5) != 0,
                    st.get<std::optional<util::InstantText>>(6),
                    st.get<std::string>(7),
                    st.get<std::optional<std::string>>(8)};
        },
        name);
    if (!r) return std::unexpected(r.error());
    return out;
  });
  if (!row) return std::unexpected(row.error());
  if (!*row) return default_job(name);
  AutoSyncJob job;
  job.job = std::string(name);
  job.enabled = (*row)->enabled;
  job.weekdays = static_cast<std::uint8_t>((*row)->weekdays & 0x7F);
  job.create_local_unmatched = (*row)->create_local_unmatched;
  job.update_on_time_change = (*row)->update_on_time_change;
  job.last_run_at = (*row)->last_run_at;
  job.last_run_status = (*row)->last_run_status;
  auto triggers = wire::read_text<std::vector<AutoSyncTrigger>>((*row)->triggers);
  if (triggers) {
    job.triggers = std::move(*triggers);
  } else {
    log::warn(config_log_target(),
              "auto_sync_jobs.triggers ayrıştırılamadı (" + std::string(name) + "): " + triggers.error().message);
  }
  if ((*row)->last_run_summary && !(*row)->last_run_summary->empty()) {
    auto parsed = nlohmann::json::parse(*(*row)->last_run_summary, nullptr, false);
    if (!parsed.is_discarded()) job.last_run_summary = std::move(parsed);
  }
  return job;
}

std::expected<void, std::string> store_auto_sync_job(db::Pool& pool, const AutoSyncJob& job) {
  auto triggers = wire::write(job.triggers);
  auto r = db::on_pool(pool, [&](db::Connection& c) {
    return c.execute(
        "INSERT INTO auto_sync_jobs (job, enabled, triggers, weekdays, create_local_unmatched, "
        "update_on_time_change, updated_at)\n"
        "VALUES (?1, ?2, ?3, ?4, ?5, ?6, datetime('now'))\n"
        "ON CONFLICT(job) DO UPDATE SET enabled = excluded.enabled, triggers = excluded.triggers,\n"
        "  weekdays = excluded.weekdays, create_local_unmatched = excluded.create_local_unmatched,\n"
        "  update_on_time_change = excluded.update_on_time_change, updated_at = datetime('now')",
        job.job, job.enabled, triggers, static_cast<std::int64_t>(job.weekdays & 0x7F), job.create_local_unmatched,
        job.update_on_time_change);
  });
  if (!r) return std::unexpected(r.error());
  return {};
}

std::expected<void, std::string> record_auto_sync_run(db::Pool& pool, std::string_view job,
                                                      std::chrono::system_clock::time_point at,
                                                      std::string_view status, const nlohmann::json& summary) {
  const auto when = util::at_local(std::chrono::time_point_cast<std::chrono::nanoseconds>(at));
  auto text = summary.dump();
  auto r = db::on_pool(pool, [&](db::Connection& c) {
    return c.execute(
        "INSERT INTO auto_sync_jobs (job, last_run_at, last_run_status, last_run_summary, updated_at)\n"
        "VALUES (?1, ?2, ?3, ?4, datetime('now'))\n"
        "ON CONFLICT(job) DO UPDATE SET last_run_at = excluded.last_run_at,\n"
        "  last_run_status = excluded.last_run_status, last_run_summary = excluded.last_run_summary,\n"
        "  updated_at = datetime('now')",
        job, when, status, text);
  });
  if (!r) return std::unexpected(r.error());
  return {};
}

std::uint8_t largest_span(const AutoSyncJob& job) {
  std::uint8_t span = 0;
  for (const auto& t : job.triggers) span = std::max(span, t.span_days);
  return span;
}

nlohmann::json auto_sync_configure_details(const AutoSyncJob& job) {
  nlohmann::json triggers = nlohmann::json::array();
  for (const auto& t : job.triggers) triggers.push_back({{"time", t.time}, {"span_days", t.span_days}});
  return nlohmann::json{{"job", job.job},
                        {"enabled", job.enabled},
                        {"triggers", std::move(triggers)},
                        {"weekdays", job.weekdays},
                        {"create_local_unmatched", job.create_local_unmatched},
                        {"update_on_time_change", job.update_on_time_change}};
}

}  // namespace quorel::auto_sync
