#include "plan_check/run.hpp"

#include "db/pool.hpp"
#include "db/queries/links.hpp"
#include "log/log.hpp"
#include "plan_check/checks.hpp"
#include "plan_check/source.hpp"
#include "runtime/runtime.hpp"
#include "wire/define.hpp"
#include "util/calendar.hpp"

#include <nlohmann/json.hpp>

#include <map>
#include <utility>

namespace quorel::plan_check {

namespace {

using std::chrono::sys_days;
using std::chrono::year_month_day;

// Only so many unreadable provider rows are described; the rest are counted.
constexpr std::size_t kUnreadableExamples = 5;

bool any_selected(const CheckSelection& s) { return s.source || s.saat || s.completion || s.coverage; }

// Step 10: what a run whose every check was given up answers.
std::string run_failure_reason(const std::vector<CheckFailure>& failures) {
  if (failures.empty()) return "no_checks";
  for (const auto& f : failures) {
    if (f.reason != "provider_error") return f.reason;
  }
  return "provider_error";
}

void report_progress(const ProgressSink& sink, CheckProgress p) {
  if (sink) sink(p);
}

}  // namespace

QUOREL_WIRE_DEFINE(CheckBody, "CheckBody",
    wire::field<&CheckBody::start>("start"),
    wire::field<&CheckBody::end>("end"),
    wire::field<&CheckBody::checks>("checks", wire::kDefault),
    wire::field<&CheckBody::run_id>("run_id", wire::kLeaveOff))

std::string fetch_error_code(const plan_import::PlanImportError& error) {
  using Kind = plan_import::PlanImportError::Kind;
  switch (error.kind) {
    case Kind::unknown_provider:
    case Kind::no_credentials:
    case Kind::login_failed:
    case Kind::person_unavailable: return std::string(plan_import::plan_import_error_kind_text(error.kind));
    case Kind::provider:
    case Kind::internal:
    case Kind::validation: break;
  }
  return error.message;
}

runtime::awaitable<std::expected<plan_import::ImportFetchResult, std::string>> fetch_source_for_check(
    const PlanCheckSources& sources, std::string provider, year_month_day start, year_month_day end) {
  if (!sources.fetch_range) co_return std::unexpected(std::string("unknown_provider"));
  auto fetched = co_await sources.fetch_range(std::move(provider), start, end);
  if (!fetched) co_return std::unexpected(fetch_error_code(fetched.error()));
  co_return std::move(*fetched);
}

nlohmann::json check_progress_json(const CheckProgress& progress) {
  nlohmann::json out = {{"phase", progress.phase}};
  if (progress.day) {
    out["day"] = *progress.day;
    out["index"] = progress.index;
    out["total"] = progress.total;
  }
  return out;
}

runtime::awaitable<std::expected<PlanCheckReport, std::string>> run_plan_check(std::shared_ptr<db::Pool> pool,
                                                                               PlanCheckSources sources,
                                                                               PlanCheckRequest request,
                                                                               util::TimePoint now,
                                                                               ProgressSink progress) {
  CheckSelection sel = request.checks;
  if (!any_selected(sel)) co_return std::unexpected(std::string("no_checks"));
  auto dates = plan_check_dates(request.start, request.end);
  if (!dates) co_return std::unexpected(std::move(dates.error()));
  const sys_days today{util::local_date(now)};
  const std::string& provider = request.provider;

  std::vector<CheckFailure> failures;
  auto give_up = [&failures](std::string check, std::string reason, std::optional<std::string> detail = {}) {
    failures.push_back({std::move(check), std::move(reason), std::move(detail)});
  };

  if (provider.empty()) {
    for (auto [name, flag] : {std::pair{"source", &sel.source}, std::pair{"saat", &sel.saat}}) {
      if (*flag) give_up(name, "no_provider");
      *flag = false;
    }
    if (!any_selected(sel)) co_return std::unexpected(std::string("no_provider"));
  }

  std::vector<year_month_day> evaluable;
  std::vector<std::size_t> evaluable_at;  // each evaluable day's position among the dates
  for (std::size_t i = 0; i < dates->size(); ++i) {
    if (sys_days{(*dates)[i]} <= today) {
      evaluable.push_back((*dates)[i]);
      evaluable_at.push_back(i);
    }
  }
  if (evaluable.empty()) {
    for (auto [name, flag] : {std::pair{"saat", &sel.saat}, std::pair{"completion", &sel.completion},
                              std::pair{"coverage", &sel.coverage}}) {
      if (*flag) give_up(name, "future_range");
      *flag = false;
    }
    if (!any_selected(sel)) co_return std::unexpected(std::string("future_range"));
  }

  PlanCheckReport report;
  report.provider = provider;
  report.start = util::date_text(request.start);
  report.end = util::date_text(request.end);
  report.days.reserve(dates->size());
  for (const auto& d : *dates) report.days.push_back({d, sys_days{d} > today, {}, {}, {}, {}});

  if (sel.source) {
    report_progress(progress, {"fetching", std::nullopt, 0, 0});
    auto fetched = co_await fetch_source_for_check(sources, provider, request.start, request.end);
    if (!fetched) {
      log::warn("plan_check", "plan_check: kaynak denetimi çalıştırılamadı: " + fetched.error());
      auto cause = check_failure_from_error(fetched.error());
      give_up("source", std::move(cause.reason), std::move(cause.detail));
      sel.source = false;
    } else {
      // The fetch may reach past the range; only the range's own dates are compared.
      std::map<year_month_day, std::vector<plan_import::ImportLesson>> by_date;
      for (const auto& day : report.days) by_date[day.date];
      for (auto& lesson : fetched->lessons) {
        auto it = by_date.find(lesson.date);
        if (it != by_date.end()) it->second.push_back(std::move(lesson));
      }
      const auto total = static_cast<std::uint32_t>(report.days.size());
      for (std::size_t i = 0; i < report.days.size(); ++i) {
        auto& day = report.days[i];
        report_progress(progress, {"source", util::date_text(day.date), static_cast<std::uint32_t>(i + 1), total});
        auto load = [pool, provider, date = day.date] { return db::select_linked_plans_for_day(*pool, provider, date); };
        auto plans = co_await runtime::spawn_blocking(std::move(load));
        if (!plans) co_return std::unexpected(std::move(plans.error()));
        day.source = check_source_day(std::move(*plans), by_date[day.date], fetched->people);
      }
      for (const auto& p : fetched->people) {
        if (p.resolved_uuid || p.ignored) continue;
        report.unmatched_people.push_back({p.key.kind, source_display_name(p.full_name, p.key.external_id)});
      }
      report.unreadable_source_rows = static_cast<std::uint32_t>(fetched->unreadable.size());
      const auto shown = std::min(fetched->unreadable.size(), kUnreadableExamples);
      report.unreadable_source_examples.assign(fetched->unreadable.begin(),
                                               fetched->unreadable.begin() + static_cast<std::ptrdiff_t>(shown));
    }
  }

  if (sel.saat) {
    auto saat = co_await run_saat_phase(provider, evaluable, sources.preview_day, progress);
    if (saat.failure) {
      failures.push_back(std::move(*saat.failure));
      sel.saat = false;
    } else {
      for (std::size_t k = 0; k < saat.days.size(); ++k) report.days[evaluable_at[k]].saat = std::move(saat.days[k]);
    }
  }

  if (!any_selected(sel)) co_return std::unexpected(run_failure_reason(failures));

  if (sel.completion || sel.coverage) {
    auto load = [pool] { return load_people_sets(*pool); };
    auto people = co_await runtime::spawn_blocking(std::move(load));
    if (!people) co_return std::unexpected(std::move(people.error()));
    const auto total = static_cast<std::uint32_t>(evaluable.size());
    if (sel.completion) {
      for (std::size_t k = 0; k < evaluable.size(); ++k) {
        auto& day = report.days[evaluable_at[k]];
        report_progress(progress, {"completion", util::date_text(day.date), static_cast<std::uint32_t>(k + 1), total});
        auto check = [pool, date = evaluable[k], &people, now] {
          return completion_for_day(*pool, date, people->local_people, now);
        };
        auto result = co_await runtime::spawn_blocking(std::move(check));
        if (!result) co_return std::unexpected(std::move(result.error()));
        day.completion = std::move(*result);
      }
    }
    if (sel.coverage) {
      for (std::size_t k = 0; k < evaluable.size(); ++k) {
        auto& day = report.days[evaluable_at[k]];
        report_progress(progress, {"coverage", util::date_text(day.date), static_cast<std::uint32_t>(k + 1), total});
        auto check = [pool, date = evaluable[k], &people] {
          return coverage_for_day(*pool, date, people->active_students);
        };
        auto result = co_await runtime::spawn_blocking(std::move(check));
        if (!result) co_return std::unexpected(std::move(result.error()));
        day.coverage = std::move(*result);
      }
    }
  }

  report.checks = sel;
  report.skipped = std::move(failures);
  report.totals = compute_plan_check_totals(report.days);
  co_return std::move(report);
}

}  // namespace quorel::plan_check
