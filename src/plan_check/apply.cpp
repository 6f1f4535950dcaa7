#include "plan_check/apply.hpp"

#include "auto_sync/lock.hpp"
#include "db/connection.hpp"
#include "db/pool.hpp"
#include "lesson_hours/service.hpp"
#include "log/log.hpp"
#include "plan_check/checks.hpp"
#include "plan_check/source.hpp"
#include "plan_import/import.hpp"
#include "plan_import/provider_kind.hpp"
#include "runtime/runtime.hpp"
#include "util/calendar.hpp"
#include "wire/define.hpp"
#include "wire/text.hpp"

#include <algorithm>
#include <map>
#include <set>
#include <unordered_map>
#include <unordered_set>
#include <utility>

namespace quorel::plan_check {

using wire::field;

QUOREL_WIRE_DEFINE(ApplyPlansBody, "ApplyPlansBody",
    field<&ApplyPlansBody::start>("start"),
    field<&ApplyPlansBody::end>("end"),
    field<&ApplyPlansBody::expected_provider>("expected_provider"),
    field<&ApplyPlansBody::create_local_unmatched>("create_local_unmatched", wire::kDefault),
    field<&ApplyPlansBody::update_on_time_change>("update_on_time_change", wire::kDefault),
    field<&ApplyPlansBody::orphan_plan_ids>("orphan_plan_ids", wire::kDefault))

QUOREL_WIRE_DEFINE(ApplySaatBody, "ApplySaatBody",
    field<&ApplySaatBody::start>("start"),
    field<&ApplySaatBody::end>("end"),
    field<&ApplySaatBody::expected_provider>("expected_provider"),
    field<&ApplySaatBody::run_id>("run_id", wire::kLeaveOff),
    field<&ApplySaatBody::confirmed>("confirmed", wire::kLeaveOff))

QUOREL_WIRE_DEFINE(PlanCheckRemoveResult, "PlanCheckRemoveResult",
    wire::flatten<&PlanCheckRemoveResult::summary>(),
    field<&PlanCheckRemoveResult::removed>("removed"),
    field<&PlanCheckRemoveResult::remove_failed>("remove_failed"),
    field<&PlanCheckRemoveResult::touched_dates>("touched_dates"))

namespace {

namespace chr = std::chrono;

const std::string& apply_log_target() {
  static const std::string target = log::target("plan_check");
  return target;
}

// The text a failed provider fetch stands for: the codes of the kinds without a message, the
// message of the others (a failed sign-in drops its message).
std::string apply_fetch_error_text(const plan_import::PlanImportError& e) {
  using Kind = plan_import::PlanImportError::Kind;
  switch (e.kind) {
    case Kind::unknown_provider: return "unknown_provider";
    case Kind::no_credentials: return "no_credentials";
    case Kind::login_failed: return "login_failed";
    case Kind::person_unavailable: return "person_unavailable";
    case Kind::provider:
    case Kind::internal:
    case Kind::validation: break;
  }
  return e.message;
}

// The date a removed plan's start names: its first 10 bytes, or the whole text when it is not
// longer or the cut would split a character.
std::string apply_start_date(const std::string& start_at) {
  return std::string(util::date_part(start_at).value_or(start_at));
}

struct ParsedRange {
  chr::year_month_day start;
  chr::year_month_day end;
};

std::optional<ParsedRange> apply_parse_range(const std::string& start, const std::string& end) {
  auto s = util::parse_date_checked(start);
  auto e = util::parse_date_checked(end);
  if (!s || !e) return std::nullopt;
  return ParsedRange{*s, *e};
}

// The ids of the plans the fresh fetch shows as orphans, over every date of the range; a plan
// read's failure is the error.
db::Result<std::unordered_set<std::int64_t>> collect_orphans(db::Pool& pool, const std::string& provider,
                                                             const std::vector<chr::year_month_day>& dates,
                                                             const plan_import::ImportFetchResult& fetched) {
  std::map<chr::year_month_day, std::vector<plan_import::ImportLesson>> by_date;
  for (const auto& lesson : fetched.lessons) by_date[lesson.date].push_back(lesson);
  std::unordered_set<std::int64_t> found;
  for (const auto& date : dates) {
    auto plans = db::select_linked_plans_for_day(pool, provider, date);
    if (!plans) return std::unexpected(plans.error());
    const auto it = by_date.find(date);
    const std::span<const plan_import::ImportLesson> lessons =
        it == by_date.end() ? std::span<const plan_import::ImportLesson>{} : it->second;
    for (auto id : orphan_plan_ids_of_day(std::move(*plans), lessons, fetched.people)) found.insert(id);
  }
  return found;
}

// One orphan out: its links go with it in the same transaction, or nothing of it changes. The
// date of its start when it had one.
db::Result<std::optional<std::string>> remove_orphan_plan(db::Pool& pool, std::int64_t id) {
  auto conn = pool.acquire();
  if (!conn) return std::unexpected(conn.error());
  db::Connection& c = **conn;
  auto start_at = c.query_value<std::string>("SELECT start_at FROM plans WHERE id = ? AND source = 'manual'", id);
  if (!start_at) return std::unexpected(start_at.error());
  auto tx = db::Transaction::deferred(c);
  if (!tx) return std::unexpected(tx.error());
  auto deleted = c.execute("DELETE FROM plans WHERE id = ? AND source = 'manual'", id);
  if (!deleted) return std::unexpected(deleted.error());  // the transaction rolls back as it goes
  if (*deleted == 0) return std::unexpected(std::string("not found: manual plan not found"));
  if (auto links = c.execute("DELETE FROM external_plan_links WHERE zuv_plan_id = ?", id); !links)
    return std::unexpected(links.error());
  if (auto done = tx->commit(); !done) return std::unexpected(done.error());
  if (!*start_at) return std::optional<std::string>{};
  return std::optional<std::string>(apply_start_date(**start_at));
}

struct RemovalOutcome {
  std::uint32_t removed = 0;
  std::uint32_t failed = 0;
  std::set<std::string> touched;
};

RemovalOutcome remove_orphans(db::Pool& pool, const std::set<std::int64_t>& ids) {
  RemovalOutcome out;
  for (auto id : ids) {
    auto removed = remove_orphan_plan(pool, id);
    if (!removed) {
      ++out.failed;
      log::warn(apply_log_target(),
                "plan_check: öksüz plan " + std::to_string(id) + " kaldırılamadı: " + removed.error());
      continue;
    }
    ++out.removed;
    if (*removed) out.touched.insert(std::move(**removed));
  }
  return out;
}

struct LockedWork {
  PlanCheckRemoveResult result;
  std::string provider;
};

// Everything under the permit: the fetch, the orphan confirmation, the removals and the import.
runtime::awaitable<std::expected<LockedWork, std::string>> apply_plans_locked(
    std::shared_ptr<db::Pool> pool, const PlanCheckSources& sources, const ApplyPlansBody& request,
    std::string provider, ParsedRange range) {
  auto dates = plan_check_dates(range.start, range.end);
  if (!dates) co_return std::unexpected(dates.error());

  auto fetched = co_await sources.fetch_range(provider, range.start, range.end);
  if (!fetched) {
    auto text = apply_fetch_error_text(fetched.error());
    auto cause = check_failure_from_error(text);
    if (cause.reason == "provider_error") log::warn(apply_log_target(), "plan_check: planlar güncellenemedi: " + text);
    co_return std::unexpected(cause.reason);
  }

  const std::set<std::int64_t> requested(request.orphan_plan_ids.begin(), request.orphan_plan_ids.end());
  if (!requested.empty()) {
    auto confirm = [pool, provider, dates = *dates, fetched = &*fetched] {
      return collect_orphans(*pool, provider, dates, *fetched);
    };
    auto orphans = co_await runtime::spawn_blocking(std::move(confirm));
    if (!orphans) co_return std::unexpected(orphans.error());
    for (auto id : requested)
      if (!orphans->contains(id)) co_return std::unexpected(std::string("report_stale"));
  }

  auto remove = [pool, requested] { return remove_orphans(*pool, requested); };
  auto removal = co_await runtime::spawn_blocking(std::move(remove));

  auto import = [fn = sources.import, provider, f = std::move(*fetched), create = request.create_local_unmatched,
                 update = request.update_on_time_change]() mutable { return fn(provider, std::move(f), create, update); };
  auto imported = co_await runtime::spawn_blocking(std::move(import));

  LockedWork work;
  work.provider = std::move(provider);
  work.result.summary = std::move(imported.summary);
  work.result.summary.days = static_cast<std::uint32_t>(dates->size());
  work.result.removed = removal.removed;
  work.result.remove_failed = removal.failed;
  auto touched = std::move(removal.touched);
  touched.insert(imported.touched_dates.begin(), imported.touched_dates.end());
  work.result.touched_dates.assign(touched.begin(), touched.end());
  co_return work;
}

nlohmann::json saat_progress_payload(const std::string& day, std::uint32_t index, std::uint32_t total) {
  return nlohmann::json{{"phase", "saat"}, {"day", day}, {"index", index}, {"total", total}};
}

}  // namespace

std::vector<std::int64_t> orphan_plan_ids_of_day(std::vector<db::LinkedPlanRow> plans,
                                                 std::span<const plan_import::ImportLesson> lessons,
                                                 std::span<const plan_import::ImportPerson> people) {
  // The same pairing and claiming the report was made with, so a confirmed orphan is found again.
  const auto day = check_source_day(std::move(plans), lessons, people);
  std::vector<std::int64_t> out;
  for (const auto& row : day.rows)
    if (row.kind == SourceIssueKind::orphan && row.zuv_plan_id) out.push_back(*row.zuv_plan_id);
  return out;
}

runtime::awaitable<std::expected<PlanCheckRemoveResult, std::string>> apply_plan_check_plans(
    std::shared_ptr<db::Pool> pool, PlanCheckSources sources, ApplyPlansBody request, ApplyPlansOutlets outlets) {
  auto provider = co_await lesson_hours::load_external_provider(pool);
  if (!provider) co_return std::unexpected(provider.error());
  if (*provider != request.expected_provider) co_return std::unexpected(std::string("provider_changed"));
  auto range = apply_parse_range(request.start, request.end);
  if (!range) co_return std::unexpected(std::string("range_invalid"));

  std::expected<LockedWork, std::string> work = std::unexpected(std::string());
  {
    auto permit = auto_sync::try_provider_operation();
    if (!permit) co_return std::unexpected(std::string("busy"));
    work = co_await apply_plans_locked(pool, sources, request, std::move(*provider), *range);
  }
  if (!work) co_return std::unexpected(std::move(work.error()));

  auto& result = work->result;
  if (outlets.audit) {
    outlets.audit(nlohmann::json{{"provider", work->provider},
                                 {"start", request.start},
                                 {"end", request.end},
                                 {"removed", result.removed},
                                 {"summary", plan_import::import_apply_summary_value(result.summary)}});
  }
  if (!result.touched_dates.empty()) {
    if (outlets.recompute) co_await outlets.recompute(result.touched_dates);
    if (outlets.plans_changed) co_await outlets.plans_changed();
  }
  co_return std::move(result);
}

runtime::awaitable<std::expected<lesson_hours::SaatApplySummary, std::string>> apply_plan_check_saat(
    std::shared_ptr<db::Pool> pool, PlanCheckSources sources, ApplySaatBody request, ApplySaatOutlets outlets) {
  auto provider = co_await lesson_hours::load_external_provider(pool);
  if (!provider) co_return std::unexpected(provider.error());
  if (*provider != request.expected_provider) co_return std::unexpected(std::string("provider_changed"));
  auto range = apply_parse_range(request.start, request.end);
  if (!range) co_return std::unexpected(std::string("range_invalid"));

  WriteBackResult walked;
  {
    auto permit = auto_sync::try_provider_operation();
    if (!permit) co_return std::unexpected(std::string("busy"));
    auto dates = plan_check_dates(range->start, range->end);
    if (!dates) co_return std::unexpected(dates.error());
    auto kind = plan_import::parse_provider_kind(*provider);
    if (!kind) co_return std::unexpected(std::string("unknown_provider"));
    std::optional<plans::ConfirmedRows> confirmed;
    if (request.confirmed) confirmed = plans::confirmed_rows_set(*request.confirmed);
    SaatProgressFn progress = [sink = outlets.progress](const std::string& day, std::uint32_t index,
                                                        std::uint32_t total) {
      if (sink) sink(saat_progress_payload(day, index, total));
    };
    walked = co_await sources.write_back(*kind, range->start, range->end, std::move(progress), std::move(confirmed));
  }

  // Hours written before a stop stay written in the provider, so a stopped walk is audited too.
  nlohmann::json details{{"provider", *provider},
                         {"start", request.start},
                         {"end", request.end},
                         {"summary", nlohmann::json::parse(lesson_hours::write_saat_summary_value(walked.summary))}};
  if (walked.stopped) details["stopped"] = *walked.stopped;
  if (outlets.audit) outlets.audit(std::move(details));
  if (walked.stopped) co_return std::unexpected(std::move(*walked.stopped));
  co_return std::move(walked.summary);
}

}  // namespace quorel::plan_check
