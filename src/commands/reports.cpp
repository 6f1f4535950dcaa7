#include "commands/reports.hpp"

#include "commands/declare.hpp"
#include "commands/pool_job.hpp"
#include "core/app.hpp"
#include "core/events.hpp"
#include "core/state.hpp"
#include "reports/export.hpp"
#include "reports/session_report.hpp"
#include "runtime/runtime.hpp"
#include "wire/json.hpp"

namespace quorel::commands {

namespace {

reports::Instant report_now(const core::AppHandle& app) {
  auto clock = app.clock ? app.clock : runtime::system_clock();
  return std::chrono::time_point_cast<std::chrono::nanoseconds>(clock->system_now());
}

nlohmann::json text_or_null(const std::optional<std::string>& text) {
  return text ? nlohmann::json(*text) : nlohmann::json(nullptr);
}

}  // namespace

namespace {

template <class T>
runtime::awaitable<Outcome<T>> refuse_with(CommandError error) {
  co_return std::unexpected(std::move(error));
}

// A report read on the held pool: the pool's absence is the refusal.
template <class T, class Job>
runtime::awaitable<Outcome<T>> report_on_held_pool(const core::AppHandle& app, Job job) {
  auto pool = core::held_pool(*app.state);
  if (!pool) return refuse_with<T>(CommandError(pool.error()));
  return run_on(*pool, std::move(job));
}

runtime::awaitable<Outcome<reports::SessionReport>> compute_session_report(core::AppHandle app, reports::RangeBody body) {
  return report_on_held_pool<reports::SessionReport>(
      app, [s = std::move(body.start_date), e = std::move(body.end_date), now = report_now(app)](db::Pool& p) mutable {
        return reports::compute_session_report(p, std::move(s), std::move(e), now);
      });
}

runtime::awaitable<Outcome<reports::SessionReportPerson>> get_person_session_detail(core::AppHandle app,
                                                                                    reports::PersonDetailBody body) {
  return report_on_held_pool<reports::SessionReportPerson>(app, [b = std::move(body), now = report_now(app)](db::Pool& p) {
    return reports::get_person_session_detail(p, b.role, b.zuv_uuid, b.start_date, b.end_date, now);
  });
}

constexpr CommandEntry kReportCommands[] = {
    declared<ComputeSessionReport, compute_session_report>(),
    declared<GetPersonSessionDetail, get_person_session_detail>(),
};

}  // namespace

std::span<const CommandEntry> report_commands() { return kReportCommands; }

runtime::awaitable<CommandReply> export_session_report_xlsx_command(core::AppHandle app, nlohmann::json args) {
  wire::CommandArgs a("export_session_report_xlsx", args);
  auto start = a.required<std::string>("startDate");
  if (!start) co_return std::unexpected(start.error());
  auto end = a.required<std::string>("endDate");
  if (!end) co_return std::unexpected(end.error());
  auto dest = a.required<std::string>("destPath");
  if (!dest) co_return std::unexpected(dest.error());
  auto pool = core::held_pool(*app.state);
  if (!pool) co_return std::unexpected(pool.error());
  auto report_job = run_on(*pool, [s = *start, e = *end, d = *dest, now = report_now(app)](db::Pool& p) { return reports::export_session_report_file(p, s, e, d, now); });
  auto report = co_await std::move(report_job);
  if (!report) co_return std::unexpected(report.error());
  core::record_local_audit(*app.state, "session_report.xlsx",
                           nlohmann::json{{"dest_filename", text_or_null(reports::destination_file_name(*dest))},
                                          {"educator_row_count", report->educators.size()},
                                          {"end_date", *end},
                                          {"start_date", *start},
                                          {"student_row_count", report->students.size()}});
  co_return std::string("null");
}

runtime::awaitable<CommandReply> export_xlsx_command(core::AppHandle app, nlohmann::json args) {
  wire::CommandArgs a("export_xlsx", args);
  auto dest = a.required<std::string>("destPath");
  if (!dest) co_return std::unexpected(dest.error());
  auto filter = a.required<db::ActivityQueryFilter>("filter");
  if (!filter) co_return std::unexpected(filter.error());
  auto pool = core::held_pool(*app.state);
  if (!pool) co_return std::unexpected(pool.error());
  auto count_job = run_on(*pool, [d = *dest, f = *filter](db::Pool& p) { return reports::export_activities_file(p, d, f); });
  auto count = co_await std::move(count_job);
  if (!count) co_return std::unexpected(count.error());
  const auto& f = *filter;
  nlohmann::json type = nullptr;
  if (f.activity_type) type = *f.activity_type == db::ActivityType::entry ? "entry" : "exit";
  core::record_local_audit(
      *app.state, "export.xlsx",
      nlohmann::json{{"start_date", text_or_null(f.start_date)},
                     {"end_date", text_or_null(f.end_date)},
                     {"individual_uuid", text_or_null(f.individual_uuid)},
                     {"activity_type", type},
                     {"individual_type", f.individual_type ? nlohmann::json(*f.individual_type) : nlohmann::json(nullptr)},
                     {"is_matched_manually",
                      f.is_matched_manually ? nlohmann::json(*f.is_matched_manually) : nlohmann::json(nullptr)},
                     {"row_count", *count},
                     {"dest_filename", text_or_null(reports::destination_file_name(*dest))}});
  co_return std::to_string(*count);
}

}  // namespace quorel::commands
