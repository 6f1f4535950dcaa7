#include "auto_sync/run.hpp"

#include "db/pool.hpp"
#include "lesson_hours/service.hpp"
#include "log/log.hpp"
#include "people/local.hpp"
#include "plan_import/credentials.hpp"
#include "plan_import/import.hpp"
#include "plan_import/person_links.hpp"
#include "runtime/runtime.hpp"
#include "util/calendar.hpp"
#include "util/person_text.hpp"
#include "util/utf8.hpp"
#include "wire/json.hpp"
#include "wire/text.hpp"


namespace quorel::auto_sync {

namespace {

namespace chr = std::chrono;

const std::string& run_log_target() {
  static const std::string target = log::target("auto_sync");
  return target;
}

chr::year_month_day local_today(const runtime::Clock& clock) {
  return chr::year_month_day{chr::floor<chr::days>(clock.system_now() + chr::minutes(util::kLocalOffset))};
}

std::string import_error_reason(const plan_import::PlanImportError& e) {
  std::string out(plan_import::plan_import_error_kind_text(e.kind));
  if (plan_import::plan_import_error_has_message(e.kind)) out += ": " + e.message;
  return out;
}

// Opens a local person for a provider person nobody matches. A live person already holding the
// identity number is linked instead; a deleted one could be restored, a merged one blocks it.
void open_local_person(db::Pool& pool, plan_import::ImportPerson& p, plan_import::ImportApplySummary& summary,
                       std::vector<plan_import::PersonLinkDecision>& decisions) {
  // The provider's texts are cut to the caps a typed name is held to, so an odd name still opens
  // its person.
  people::CreateLocalPersonInput input;
  input.full_name_plain = util::cut_person_text(util::trim_white_space(p.full_name), util::kPersonNameMaxChars);
  if (!p.identity_number.empty())
    input.identity_number_plain =
        util::cut_person_text(util::trim_white_space(p.identity_number), util::kIdentityNumberMaxChars);
  input.individual_type = p.key.kind == "educator" ? 2 : 1;
  auto created = people::create_local_person_tx(pool, input);
  if (created) {
    ++summary.local_persons_created;
    p.resolved_uuid = created->uuid;
    decisions.push_back({p.key.kind, p.key.external_id, created->uuid, false});
    return;
  }
  const auto& e = created.error();
  if (e.kind() == people::PeopleErrorKind::identity_duplicate) {
    for (const auto& c : e.candidates()) {
      if (!c.deleted_at && !c.merged_into_uuid) {
        ++summary.local_persons_linked;
        p.resolved_uuid = c.uuid;
        decisions.push_back({p.key.kind, p.key.external_id, c.uuid, false});
        return;
      }
    }
    ++summary.local_person_failed;
    std::optional<std::string> restorable;
    for (const auto& c : e.candidates())
      if (c.deleted_at && !c.merged_into_uuid) restorable = c.uuid;
    summary.blocked_people.push_back({p.key.kind, input.full_name_plain,
                                      restorable ? "identity_restorable" : "identity_blocked", restorable});
    return;
  }
  ++summary.local_person_failed;
  log::warn(run_log_target(), "auto_sync: yerel kişi açılamadı (" + input.full_name_plain + "): " + std::string(e.code()));
}

}  // namespace

FetchedImportOutcome apply_fetched_import(db::Pool& pool, const std::string& provider,
                                          plan_import::ImportFetchResult fetched, bool create_local_unmatched,
                                          bool update_on_time_change) {
  FetchedImportOutcome out;
  auto& s = out.summary;
  if (create_local_unmatched) {
    std::vector<plan_import::PersonLinkDecision> decisions;
    for (auto& p : fetched.people) {
      if (p.resolved_uuid || p.ignored || p.confidence != "none") continue;
      open_local_person(pool, p, s, decisions);
    }
    if (!decisions.empty()) {
      if (auto saved = plan_import::save_person_links(pool, provider, decisions); !saved) {
        log::warn(run_log_target(),
                  "auto_sync: kişi eşleştirmeleri kaydedilemedi: " + plan_import::plan_import_error_log_text(saved.error()));
      }
    }
  }
  auto items = plan_import::map_provider_lessons_for_import(fetched.lessons, fetched.people);
  auto uuid_for = [&](const plan_import::PersonKey& key) -> const std::optional<std::string>* {
    for (const auto& p : fetched.people)
      if (p.key == key) return &p.resolved_uuid;
    return nullptr;
  };
  for (std::size_t i = 0; i < fetched.lessons.size(); ++i) {
    const auto& lesson = fetched.lessons[i];
    if (!items[i].key) {
      ++s.skipped_unmatched;
      continue;
    }
    plan_import::ImportApplyRequest r;
    r.provider = provider;
    r.external_plan_id = lesson.external_id;
    r.start_at = util::GivenInstant(items[i].start);
    r.end_at = util::GivenInstant(items[i].end);
    r.educator_zuv_uuid = **uuid_for(lesson.educator);
    for (const auto& st : lesson.students) r.student_zuv_uuids.push_back(**uuid_for(st));
    r.dedup = true;
    auto first = plan_import::apply_imported_plan(pool, r);
    if (!first) {
      ++s.failed;
      log::warn(run_log_target(), "auto_sync: ders güncellenemedi: " + lesson.external_id + ": " + first.error().message);
      continue;
    }
    switch (first->result.kind.index()) {
      case 0:
        ++s.applied;
        out.touched_dates.insert(util::date_text(lesson.date));
        break;
      case 1: ++s.unchanged; break;
      case 3: ++s.conflict_skipped; break;
      default: {
        if (!update_on_time_change) {
          ++s.skipped_time_changed;
          break;
        }
        r.dedup = false;
        r.force_update = true;
        auto forced = plan_import::apply_imported_plan(pool, r);
        if (!forced) {
          ++s.failed;
          log::warn(run_log_target(),
                    "auto_sync: ders güncellenemedi: " + lesson.external_id + ": " + forced.error().message);
        } else if (plan_import::is_applied(forced->result)) {
          ++s.updated;
          out.touched_dates.insert(util::date_text(lesson.date));
          if (forced->previous_start)
            if (auto day = util::date_part(*forced->previous_start)) out.touched_dates.emplace(*day);
        } else if (forced->result.kind.index() == 3) {
          ++s.conflict_skipped;
        } else {
          ++s.unchanged;
        }
      }
    }
  }
  return out;
}

runtime::awaitable<SaatRangeOutcome> walk_saat_range(std::shared_ptr<db::Pool> pool, config::Key32 master_key,
                                                     plan_import::ProviderKind provider, chr::year_month_day first,
                                                     chr::year_month_day last, SaatDayProgress progress,
                                                     std::optional<plans::ConfirmedRows> confirmed) {
  SaatRangeOutcome out;
  auto& s = out.summary;
  const auto from = chr::sys_days{first};
  const auto to = chr::sys_days{last};
  const auto days = to < from ? 1u : static_cast<std::uint32_t>((to - from).count() + 1);
  auto is_credential_stop = [](const std::string& e) {
    return e == lesson_hours::kNoCredentials || e == lesson_hours::kCredentialsError;
  };
  for (std::uint32_t i = 0; i < days; ++i) {
    const chr::year_month_day day{from + chr::days(i)};
    const auto day_text = util::date_text(day);
    ++s.days;
    if (progress) progress(day_text, s.days, days);
    log::debug(run_log_target(), "auto_sync saat: " + day_text + " işleniyor");
    auto rows = co_await lesson_hours::saat_preview(pool, master_key, day, provider);
    if (!rows) {
      if (is_credential_stop(rows.error())) {
        out.stopped = rows.error();
        co_return out;
      }
      ++s.day_errors;
      log::warn(run_log_target(), "auto_sync saat: " + day_text + " önizleme hatası: " + rows.error());
      continue;
    }
    s.proposed += static_cast<std::uint32_t>(rows->size());
    std::vector<lesson_hours::ApplyItemView> items;
    for (const auto& r : *rows) {
      if (r.action != "update" || !r.proposed) {
        ++s.skipped_other;
      } else if (r.low_confidence) {
        ++s.skipped_low_confidence;
      } else if (!plans::is_saat_row_confirmed(confirmed, r.tarih, r.id, *r.proposed)) {
        ++s.skipped_not_confirmed;
      } else {
        items.push_back({r.id, r.save_ref, r.tarih, *r.proposed});
      }
    }
    if (items.empty()) continue;
    auto results = co_await lesson_hours::saat_apply(pool, master_key, provider, std::move(items));
    if (!results) {
      if (is_credential_stop(results.error())) {
        out.stopped = results.error();
        co_return out;
      }
      ++s.day_errors;
      log::warn(run_log_target(), "auto_sync saat: " + day_text + " yazma hatası: " + results.error());
      continue;
    }
    for (const auto& r : *results) (r.ok ? s.applied : s.failed)++;
  }
  co_return out;
}

runtime::awaitable<std::expected<lesson_hours::SaatApplySummary, std::string>> apply_saat_range(
    std::shared_ptr<db::Pool> pool, config::Key32 master_key, plan_import::ProviderKind provider,
    chr::year_month_day first, chr::year_month_day last, SaatDayProgress progress,
    std::optional<plans::ConfirmedRows> confirmed) {
  auto walked = co_await walk_saat_range(std::move(pool), master_key, provider, first, last, std::move(progress),
                                         std::move(confirmed));
  if (walked.stopped) co_return std::unexpected(std::move(*walked.stopped));
  co_return std::move(walked.summary);
}

std::string import_run_status(const plan_import::ImportApplySummary& s) {
  return s.failed == 0 && s.local_person_failed == 0 ? "ok" : "partial";
}

std::string saat_run_status(const lesson_hours::SaatApplySummary& s) {
  return s.failed == 0 && s.day_errors == 0 ? "ok" : "partial";
}

runtime::awaitable<void> run_auto_sync_job(RunContext ctx, AutoSyncJob job, std::uint8_t span) {
  if (job.job != "import" && job.job != "saat") {
    log::warn(run_log_target(), "auto_sync: bilinmeyen iş " + job.job);
    co_return;
  }
  const auto today = local_today(*ctx.clock);
  std::string status;
  nlohmann::json summary;
  auto fail = [&](std::string reason) {
    status = "error";
    summary = nlohmann::json{{"reason", std::move(reason)}};
  };

  auto provider = co_await lesson_hours::load_external_provider(ctx.pool);
  if (!provider) {
    fail(provider.error());
  } else if (job.job == "import") {
    const auto last = chr::year_month_day{chr::sys_days{today} + chr::days(span)};
    auto load_access = [pool = ctx.pool, key = ctx.master_key, name = *provider] {
      return plan_import::load_provider_access(key, *pool, name);
    };
    auto access = co_await runtime::spawn_blocking(std::move(load_access));
    if (!access) {
      fail(import_error_reason(access.error()));
    } else {
      auto fetched = co_await plan_import::fetch_provider_range(*provider, ctx.pool, ctx.master_key, std::move(*access),
                                                                today, last);
      if (!fetched) {
        fail(import_error_reason(fetched.error()));
      } else {
        auto apply = [pool = ctx.pool, name = *provider, f = std::move(*fetched),
                      create = job.create_local_unmatched, update = job.update_on_time_change]() mutable {
          return apply_fetched_import(*pool, name, std::move(f), create, update);
        };
        auto applied = co_await runtime::spawn_blocking(std::move(apply));
        applied.summary.days = static_cast<std::uint32_t>(span) + 1;
        status = import_run_status(applied.summary);
        summary = plan_import::import_apply_summary_value(applied.summary);
        if (ctx.queue_recompute)
          for (const auto& d : applied.touched_dates) ctx.queue_recompute(d);
      }
    }
  } else {
    auto kind = plan_import::parse_provider_kind(*provider);
    if (!kind) {
      fail(kind.error());
    } else {
      const auto first = chr::year_month_day{chr::sys_days{today} - chr::days(span)};
      auto written = co_await apply_saat_range(ctx.pool, ctx.master_key, *kind, first, today);
      if (!written) {
        fail(written.error());
      } else {
        status = saat_run_status(*written);
        summary = nlohmann::json::parse(lesson_hours::write_saat_summary_value(*written));
      }
    }
  }

  auto at = ctx.clock->system_now();
  auto record = [pool = ctx.pool, name = job.job, at, status, summary] {
    return record_auto_sync_run(*pool, name, at, status, summary);
  };
  auto stored = co_await runtime::spawn_blocking(std::move(record));
  if (!stored) log::warn(run_log_target(), "auto_sync: son çalışma kaydedilemedi: " + stored.error());
  if (ctx.audit)
    ctx.audit(job.job == "import" ? "auto_sync.import_run" : "auto_sync.saat_run",
              nlohmann::json{{"span_days", span}, {"status", status}, {"summary", summary}});
  if (ctx.emit) ctx.emit(core::event::AutoSyncFinished{job.job, status, summary});
}

}  // namespace quorel::auto_sync
