#include "commands/reports.hpp"

#include "commands/declare.hpp"
#include "commands/pool_job.hpp"
#include "core/app.hpp"
#include "core/events.hpp"
#include "core/state.hpp"
#include "reports/export.hpp"
#include "reports/records.hpp"
#include "reports/session_report.hpp"
#include "runtime/runtime.hpp"
#include "wire/define.hpp"
#include "wire/json.hpp"

namespace quorel::commands {

QUOREL_WIRE_DEFINE(ExportSessionReportXlsxArgs, "ExportSessionReportXlsxArgs",
                   wire::field<&ExportSessionReportXlsxArgs::start_date>("start_date"),
                   wire::field<&ExportSessionReportXlsxArgs::end_date>("end_date"),
                   wire::field<&ExportSessionReportXlsxArgs::dest_path>("dest_path"))
QUOREL_WIRE_DEFINE(ExportXlsxArgs, "ExportXlsxArgs", wire::field<&ExportXlsxArgs::dest_path>("dest_path"),
                   wire::field<&ExportXlsxArgs::filter>("filter"))

namespace {

util::TimePoint report_now(const core::AppHandle& app) {
  auto clock = app.clock ? app.clock : runtime::system_clock();
  return std::chrono::time_point_cast<std::chrono::nanoseconds>(clock->system_now());
}

nlohmann::json text_or_null(const std::optional<std::string>& text) {
  return text ? nlohmann::json(*text) : nlohmann::json(nullptr);
}

}  // namespace

namespace {

runtime::awaitable<Outcome<void>> export_session_report_xlsx(core::AppHandle app, ExportSessionReportXlsxArgs body) {
  auto pool = core::held_pool(*app.state);
  if (!pool) co_return std::unexpected(CommandError(pool.error()));
  auto report_job = run_on(*pool, [b = body, now = report_now(app)](db::Pool& p) {
    return reports::export_session_report_file(p, util::date_text(b.start_date.value()), util::date_text(b.end_date.value()),
                                               b.dest_path, now);
  });
  auto report = co_await std::move(report_job);
  if (!report) co_return std::unexpected(std::move(report.error()));
  core::record_local_audit(*app.state, "session_report.xlsx",
                           nlohmann::json{{"dest_filename", text_or_null(reports::destination_file_name(body.dest_path))},
                                          {"educator_row_count", report->educators.size()},
                                          {"end_date", body.end_date.text()},
                                          {"start_date", body.start_date.text()},
                                          {"student_row_count", report->students.size()}});
  co_return Outcome<void>{};
}

runtime::awaitable<Outcome<std::uint64_t>> export_xlsx(core::AppHandle app, ExportXlsxArgs body) {
  auto pool = core::held_pool(*app.state);
  if (!pool) co_return std::unexpected(CommandError(pool.error()));
  auto count_job = run_on(*pool, [b = body](db::Pool& p) { return reports::export_activities_file(p, b.dest_path, b.filter); });
  auto count = co_await std::move(count_job);
  if (!count) co_return std::unexpected(std::move(count.error()));
  const auto& f = body.filter;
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
                     {"dest_filename", text_or_null(reports::destination_file_name(body.dest_path))}});
  co_return static_cast<std::uint64_t>(*count);
}

constexpr CommandEntry kReportCommands[] = {
    declared_on_pool_at_now<ComputeSessionReport, &report_steps::session_report>(),
    declared_on_pool_at_now<GetPersonSessionDetail, &report_steps::person_detail>(),
    declared<ExportSessionReportXlsx, export_session_report_xlsx>(),
    declared<ExportXlsx, export_xlsx>(),
};

}  // namespace

namespace report_steps {

std::expected<reports::SessionReport, std::string> session_report(db::Pool& pool, const reports::RangeBody& body,
                                                                  std::chrono::system_clock::time_point now) {
  return reports::compute_session_report(pool, util::date_text(body.start_date.value()),
                                         util::date_text(body.end_date.value()),
                                         std::chrono::time_point_cast<std::chrono::nanoseconds>(now));
}

std::expected<reports::SessionReportPerson, std::string> person_detail(db::Pool& pool,
                                                                       const reports::PersonDetailBody& body,
                                                                       std::chrono::system_clock::time_point now) {
  return reports::get_person_session_detail(pool, body.role, body.zuv_uuid, util::date_text(body.start_date.value()),
                                            util::date_text(body.end_date.value()),
                                            std::chrono::time_point_cast<std::chrono::nanoseconds>(now));
}

}  // namespace report_steps

std::span<const CommandEntry> report_commands() { return kReportCommands; }

}  // namespace quorel::commands
