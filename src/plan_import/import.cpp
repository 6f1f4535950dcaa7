#include "plan_import/import.hpp"

#include "attendance/drafts.hpp"
#include "db/pool.hpp"
#include "db/queries/catalog.hpp"
#include "db/queries/people.hpp"
#include "db/queries/row.hpp"
#include "db/queries/settings_rows.hpp"
#include "db/stored_time.hpp"
#include "log/log.hpp"
#include "plan_import/person_link.hpp"
#include "plan_import/records.hpp"
#include "plans/recompute.hpp"
#include "plans/write.hpp"
#include "runtime/runtime.hpp"
#include "util/calendar.hpp"
#include "wire/text.hpp"

#include <set>
#include <unordered_map>

namespace quorel::plan_import {

namespace {

enum class SourceKind { lila, ecop, yopeck };

std::optional<SourceKind> source_kind(std::string_view provider) {
  if (provider == "lila") return SourceKind::lila;
  if (provider == "ecop") return SourceKind::ecop;
  if (provider == "yopeck") return SourceKind::yopeck;
  return std::nullopt;
}

PlanImportError import_db_failure(const std::string& e) { return PlanImportError::internal(e); }

struct SourceLessons {
  ProviderLessons lessons;
  std::vector<std::string> unreadable;
};

// Reads the lessons of [first, last] from the provider's source; `keep_unreadable` only matters
// for Lila, whose day path drops the rows it could not read.
runtime::awaitable<std::expected<SourceLessons, PlanImportError>> read_source(
    SourceKind kind, std::shared_ptr<db::Pool> pool, config::Key32 master_key, ProviderAccess access, Date first,
    Date last, bool keep_unreadable) {
  SourceLessons out;
  switch (kind) {
    case SourceKind::lila: {
      if (!keep_unreadable) {
        auto got = co_await lila_fetch_lessons(std::move(access), first);
        if (!got) co_return std::unexpected(std::move(got.error()));
        out.lessons = std::move(*got);
        co_return out;
      }
      auto got = co_await lila_fetch_range_lessons(std::move(access), first, last);
      if (!got) co_return std::unexpected(std::move(got.error()));
      out.lessons = std::move(got->lessons);
      out.unreadable = std::move(got->unreadable);
      co_return out;
    }
    case SourceKind::ecop: {
      auto read_transport = [pool] { return db::load_ecop_transport(*pool); };
      auto transport = co_await runtime::spawn_blocking(std::move(read_transport));
      if (!transport) co_return std::unexpected(import_db_failure(transport.error()));
      auto got = co_await ecop_fetch_lessons(pool, master_key, std::move(access), std::move(*transport), first, last);
      if (!got) co_return std::unexpected(std::move(got.error()));
      out.lessons = std::move(*got);
      co_return out;
    }
    case SourceKind::yopeck: {
      auto got = co_await yopeck_fetch_lessons(std::move(access), first, last);
      if (!got) co_return std::unexpected(std::move(got.error()));
      out.lessons = std::move(*got);
      co_return out;
    }
  }
  co_return std::unexpected(PlanImportError::unknown_provider());
}

runtime::awaitable<std::expected<std::vector<ImportPerson>, PlanImportError>> resolve_people(
    std::shared_ptr<db::Pool> pool, std::string provider, std::vector<ProviderPerson> people) {
  auto job = [pool, provider = std::move(provider), people = std::move(people)] {
    return load_person_resolution_data(*pool, provider, people);
  };
  co_return co_await runtime::spawn_blocking(std::move(job));
}


const std::string& import_log_target() {
  static const std::string target = log::target("plan_import");
  return target;
}

// The lesson's day: the first ten bytes when the eleventh (if any) begins a character, else all.
std::string_view day_of_start(std::string_view start_at) { return util::date_part(start_at).value_or(start_at); }

db::Result<std::optional<db::LinkedPlanRow>> select_linked_plan(db::Connection& c, std::int64_t plan_id) {
  return db::query_optional<db::LinkedPlanRow>(c,
                                               "SELECT p.id AS zuv_plan_id,\n"
                                               "       p.start_at AS planned_start, p.end_at AS planned_end,\n"
                                               "       p.actual_start_at AS actual_start, p.actual_end_at AS actual_end,\n"
                                               "       p.educator_zuv_uuid AS educator_uuid,\n"
                                               "       (SELECT group_concat(student_zuv_uuid)\n"
                                               "        FROM plan_students WHERE plan_id = p.id) AS students,\n"
                                               "       NULL AS external_plan_id\n"
                                               "FROM plans p WHERE p.id = ?1",
                                               db::read_linked_plan_row, plan_id);
}

plans::ImportPlanResult import_result_of(auto alternative) { return plans::ImportPlanResult{std::move(alternative)}; }

plans::ParticipantsKey plan_key_of(const db::LinkedPlanRow& row) {
  return plans::plan_participants_key(row.educator_uuid, row.students);
}

std::expected<AppliedImport, PlanImportError> link_and_answer(db::Pool& pool, const ImportApplyRequest& r,
                                                              std::int64_t plan_id, plans::ImportPlanResult result,
                                                              std::optional<std::string> previous_start) {
  // The plan is committed by now: a failed link write must not turn a written plan into a
  // failure, or the recompute, audit and events of the written plan would never follow.
  auto linked = db::upsert_external_plan_link(pool, r.provider, r.external_plan_id, plan_id, r.start_at.text(), r.end_at.text());
  if (!linked) {
    log::error(import_log_target(), "içe aktarılan plan bağlantısı yazılamadı",
               {{"plan_id", std::to_string(plan_id)},
                {"external_plan_id", r.external_plan_id},
                {"error", linked.error()}});
  }
  return AppliedImport{std::move(result), std::move(previous_start)};
}

std::expected<AppliedImport, PlanImportError> save_error_answer(const plans::PlanSaveError& e) {
  if (auto* c = std::get_if<plans::save_error::Conflicts>(&e.kind))
    return AppliedImport{import_result_of(plans::import_result::Conflict{c->issues}), std::nullopt};
  const auto& failure = std::get<plans::save_error::Internal>(e.kind);
  if (failure.refusal) return std::unexpected(PlanImportError::validation(failure.message));
  return std::unexpected(PlanImportError::internal(failure.message));
}

std::expected<AppliedImport, PlanImportError> forced_update(db::Pool& pool, const ImportApplyRequest& r,
                                                            std::int64_t plan_id) {
  plans::ManualPlanRequest req{r.start_at, r.end_at, r.educator_zuv_uuid, r.student_zuv_uuids, r.lesson_kind_id,
                               std::nullopt, false};
  auto updated = plans::update_plan_with_students(pool, plan_id, std::move(req));
  if (!updated) return save_error_answer(updated.error());
  std::optional<std::string> previous;
  if (*updated) {
    if (auto it = (*updated)->find("start_at"); it != (*updated)->end() && it->is_string())
      previous = it->get<std::string>();
  }
  return link_and_answer(pool, r, plan_id, import_result_of(plans::import_result::Applied{}), std::move(previous));
}

// Whether a stored time and the lesson's are one instant, whatever form either was written in (a
// row an older build stored keeps its form until the start rewrites it).
bool same_instant(std::string_view stored, const util::GivenInstant& given) {
  const auto t = db::read_time_to_store(stored);
  return t && given.instant() && t->instant == given.instant()->instant();
}

std::expected<AppliedImport, PlanImportError> dedup_compare(db::Pool& pool, const ImportApplyRequest& r,
                                                            const db::ExternalPlanLink& link) {
  std::optional<db::LinkedPlanRow> plan;
  if (link.zuv_plan_id) {
    auto read = db::on_pool(pool, [&](db::Connection& c) { return select_linked_plan(c, *link.zuv_plan_id); });
    if (!read) return std::unexpected(import_db_failure(read.error()));
    plan = std::move(*read);
  }
  auto unchanged = [] { return AppliedImport{import_result_of(plans::import_result::SkippedUnchanged{}), std::nullopt}; };
  if (plan && same_instant(plan->planned_start, r.start_at) && same_instant(plan->planned_end, r.end_at) &&
      plan_key_of(*plan) == plans::plan_participants_key(r.educator_zuv_uuid, r.student_zuv_uuids))
    return unchanged();
  if (!plan && same_instant(link.planned_start, r.start_at) && same_instant(link.planned_end, r.end_at))
    return unchanged();
  if (plan && plan->actual_start && attendance::same_hour_minute(r.start_at.text(), *plan->actual_start)) return unchanged();
  if (plan)
    return AppliedImport{import_result_of(plans::import_result::TimeChanged{plan->planned_start, plan->planned_end}),
                         std::nullopt};
  return AppliedImport{import_result_of(plans::import_result::TimeChanged{link.planned_start, link.planned_end}),
                       std::nullopt};
}

std::expected<AppliedImport, PlanImportError> import_day_path(db::Pool& pool, const ImportApplyRequest& r) {
  auto rows = db::select_linked_plans_for_day(pool, r.provider, day_of_start(r.start_at.text()));
  if (!rows) return std::unexpected(import_db_failure(rows.error()));
  auto key = plans::plan_participants_key(r.educator_zuv_uuid, r.student_zuv_uuids);
  const db::LinkedPlanRow* found = nullptr;
  for (const auto& p : *rows) {
    if (plan_key_of(p) == key && plans::hhmm_ranges_overlap(p.planned_start, p.planned_end, r.start_at.text(), r.end_at.text())) {
      found = &p;
      break;
    }
  }
  if (!found) {
    for (const auto& p : *rows) {
      if (plan_key_of(p) != key || plans::hhmm_ranges_overlap(p.planned_start, p.planned_end, r.start_at.text(), r.end_at.text()))
        continue;
      if (!p.actual_start || !p.actual_end) continue;
      if (!plans::hhmm_ranges_overlap(*p.actual_start, *p.actual_end, r.start_at.text(), r.end_at.text())) continue;
      if (p.external_plan_id && *p.external_plan_id != r.external_plan_id) continue;
      found = &p;
      break;
    }
  }
  if (found) {
    auto unchanged = AppliedImport{import_result_of(plans::import_result::SkippedUnchanged{}), std::nullopt};
    if (found->external_plan_id == r.external_plan_id) return unchanged;
    if (!found->external_plan_id) {
      auto up = db::upsert_external_plan_link(pool, r.provider, r.external_plan_id, found->zuv_plan_id, r.start_at.text(),
                                              r.end_at.text());
      if (!up) return std::unexpected(import_db_failure(up.error()));
      return unchanged;
    }
    auto moved = db::write_external_plan_link(pool, r.provider, *found->external_plan_id, r.external_plan_id,
                                              r.start_at.text(), r.end_at.text(), found->zuv_plan_id);
    if (!moved) return std::unexpected(import_db_failure(moved.error()));
    return unchanged;
  }
  std::optional<std::int64_t> kind = r.lesson_kind_id;
  if (!kind) {
    auto common = default_lesson_kind_for_students(pool, r.student_zuv_uuids);
    if (!common) return std::unexpected(PlanImportError::internal(common.error()));
    kind = *common;
  }
  plans::ManualPlanRequest req{r.start_at, r.end_at, r.educator_zuv_uuid, r.student_zuv_uuids, kind.value_or(1),
                               std::nullopt, false};
  auto created = plans::create_plan_with_students(pool, std::move(req));
  if (!created) return save_error_answer(created.error());
  return link_and_answer(pool, r, *created, import_result_of(plans::import_result::Applied{}), std::nullopt);
}

}  // namespace

runtime::awaitable<std::expected<ImportFetchResult, PlanImportError>> fetch_provider_range(
    std::string provider, std::shared_ptr<db::Pool> pool, config::Key32 master_key, ProviderAccess access, Date start,
    Date end) {
  auto kind = source_kind(provider);
  if (!kind) co_return std::unexpected(PlanImportError::unknown_provider());
  auto source = co_await read_source(*kind, pool, master_key, std::move(access), start, end, true);
  if (!source) co_return std::unexpected(std::move(source.error()));
  auto people = co_await resolve_people(pool, std::move(provider), std::move(source->lessons.people));
  if (!people) co_return std::unexpected(std::move(people.error()));
  co_return ImportFetchResult{std::move(source->lessons.lessons), std::move(*people), std::move(source->unreadable)};
}

std::vector<ImportDayItem> map_provider_lessons_for_import(std::span<const ImportLesson> lessons,
                                                           std::span<const ImportPerson> people) {
  auto uuid_of = [&](const PersonKey& key) -> const std::optional<std::string>* {
    for (const auto& p : people)
      if (p.key == key) return &p.resolved_uuid;
    return nullptr;
  };
  std::vector<ImportDayItem> out;
  out.reserve(lessons.size());
  for (const auto& l : lessons) {
    ImportDayItem item;
    item.external_id = l.external_id;
    item.start = util::start_text_on(l.date, l.start, "+03:00");
    item.end = util::start_text_on(l.date, l.end, "+03:00");
    const auto* educator = uuid_of(l.educator);
    if (educator && *educator) {
      std::vector<std::string> students;
      students.reserve(l.students.size());
      bool all = true;
      for (const auto& s : l.students) {
        const auto* u = uuid_of(s);
        if (!u || !*u) {
          all = false;
          break;
        }
        students.push_back(**u);
      }
      if (all) item.key = plans::plan_participants_key(**educator, students);
    }
    out.push_back(std::move(item));
  }
  return out;
}

std::vector<plans::LinkedPlanRow> pairing_rows(std::vector<db::LinkedPlanRow> rows) {
  std::vector<plans::LinkedPlanRow> out;
  out.reserve(rows.size());
  for (auto& r : rows) {
    out.push_back(plans::LinkedPlanRow{r.zuv_plan_id, std::move(r.planned_start), std::move(r.planned_end),
                                       std::move(r.educator_uuid), std::move(r.students), std::move(r.actual_start),
                                       std::move(r.actual_end), std::move(r.external_plan_id)});
  }
  return out;
}

runtime::awaitable<std::expected<ImportDayResult, PlanImportError>> fetch_provider_day(
    std::string provider, std::shared_ptr<db::Pool> pool, config::Key32 master_key, ProviderAccess access, Date day) {
  auto kind = source_kind(provider);
  if (!kind) co_return std::unexpected(PlanImportError::unknown_provider());
  auto source = co_await read_source(*kind, pool, master_key, std::move(access), day, day, false);
  if (!source) co_return std::unexpected(std::move(source.error()));
  auto people = co_await resolve_people(pool, provider, std::move(source->lessons.people));
  if (!people) co_return std::unexpected(std::move(people.error()));

  auto pair_and_link = [pool, provider, day, lessons = &source->lessons.lessons,
                        people = &*people]() -> std::expected<ImportOrphans, PlanImportError> {
    auto rows = db::select_linked_plans_for_day(*pool, provider, day);
    if (!rows) return std::unexpected(import_db_failure(rows.error()));
    auto items = map_provider_lessons_for_import(*lessons, *people);
    auto pairing = plans::pair_lessons_with_plans(pairing_rows(std::move(*rows)), items);
    for (const auto& u : pairing.relinks) {
      if (u.old_external_id) {
        auto moved = db::write_external_plan_link(*pool, provider, *u.old_external_id, u.external_id, u.start, u.end,
                                                  u.plan_id);
        if (!moved) return std::unexpected(import_db_failure(moved.error()));
      } else {
        auto up = db::upsert_external_plan_link(*pool, provider, u.external_id, u.plan_id, u.start, u.end);
        if (!up) return std::unexpected(import_db_failure(up.error()));
      }
    }
    ImportOrphans out;
    out.already_imported = std::move(pairing.paired_lessons);
    out.orphans.reserve(pairing.stale.size());
    for (auto& s : pairing.stale) {
      // A stored time that does not read is named rather than sent on as a time.
      std::string why;
      auto start = util::StoredInstant::read(s.planned_start, &why);
      if (!start) return std::unexpected(import_db_failure("column start_at: " + s.planned_start + ": " + why));
      auto end = util::StoredInstant::read(s.planned_end, &why);
      if (!end) return std::unexpected(import_db_failure("column end_at: " + s.planned_end + ": " + why));
      out.orphans.push_back(ImportOrphanPlan{s.plan_id, std::move(s.external_id), std::move(*start), std::move(*end),
                                             std::move(s.educator_uuid), std::move(s.student_uuids)});
    }
    return out;
  };
  auto orphans = co_await runtime::spawn_blocking(std::move(pair_and_link));
  if (!orphans) co_return std::unexpected(std::move(orphans.error()));
  co_return ImportDayResult{std::move(source->lessons.lessons), std::move(*people), std::move(orphans->orphans),
                            std::move(orphans->already_imported)};
}

std::expected<std::optional<std::int64_t>, std::string> default_lesson_kind_for_students(
    db::Pool& pool, std::span<const std::string> student_uuids) {
  if (student_uuids.empty()) return std::optional<std::int64_t>{};
  auto defaults = db::on_pool(pool, [&](db::Connection& c)
                                        -> db::Result<std::unordered_map<std::string, std::optional<std::int64_t>>> {
    auto st = c.prepare("SELECT uuid, default_lesson_kind_id FROM individuals WHERE uuid IN (" +
                        db::placeholders(student_uuids.size(), ", ") + ")");
    if (!st) return std::unexpected(st.error());
    for (std::size_t i = 0; i < student_uuids.size(); ++i) {
      if (auto b = st->bind(static_cast<int>(i + 1), student_uuids[i]); !b) return std::unexpected(b.error());
    }
    return db::collect_default_lesson_kinds(*st);
  });
  if (!defaults) {
    log::error(import_log_target(), "varsayılan ders türleri okunamadı",
               {{"message", "varsayılan ders türleri okunamadı"}, {"error", defaults.error()}});
    return std::unexpected(std::string("internal_error"));
  }
  std::vector<std::optional<std::int64_t>> per_student;
  per_student.reserve(student_uuids.size());
  bool any = false;
  for (const auto& u : student_uuids) {
    auto it = defaults->find(u);
    per_student.push_back(it == defaults->end() ? std::nullopt : it->second);
    any = any || per_student.back().has_value();
  }
  if (!any) return std::optional<std::int64_t>{};
  auto kinds = db::select_lesson_kinds(pool);
  if (!kinds) {
    log::error(import_log_target(), "ders türleri okunamadı",
               {{"message", "ders türleri okunamadı"}, {"error", kinds.error()}});
    return std::unexpected(std::string("internal_error"));
  }
  std::set<std::int64_t> active;
  for (const auto& k : *kinds)
    if (k.active) active.insert(k.id);
  std::optional<std::int64_t> common;
  for (const auto& d : per_student) {
    if (!d || !active.contains(*d)) continue;
    if (!common) {
      common = *d;
    } else if (*common != *d) {
      return std::optional<std::int64_t>{};
    }
  }
  return common;
}

std::expected<AppliedImport, PlanImportError> apply_imported_plan(db::Pool& pool, const ImportApplyRequest& given) {
  // The link and the day's plans are matched by the times' texts, so a time that does not read
  // could match a plan, be stored on its link or take the link over. It is refused before anything
  // is read, whichever road the lesson would take, with the reason the plan services give.
  for (const auto* time : {&given.start_at, &given.end_at}) {
    if (!time->instant()) return std::unexpected(PlanImportError::validation(time->refusal()));
  }
  // Past the door the lesson's times are the texts the store holds ("Z", a blank or a small "t"
  // written as the plan doors write them): the day, the hours compared with the day's plans and
  // the link all read the same clock time as the stored rows.
  ImportApplyRequest r = given;
  r.start_at = util::GivenInstant(db::stored_time(*given.start_at.instant()));
  r.end_at = util::GivenInstant(db::stored_time(*given.end_at.instant()));
  if (r.force_update || r.dedup) {
    auto link = db::select_external_plan_link(pool, r.provider, r.external_plan_id);
    if (!link) return std::unexpected(import_db_failure(link.error()));
    if (r.force_update) {
      if (*link && (*link)->zuv_plan_id) return forced_update(pool, r, *(*link)->zuv_plan_id);
    } else if (*link) {
      return dedup_compare(pool, r, **link);
    }
  }
  return import_day_path(pool, r);
}

bool is_applied(const plans::ImportPlanResult& result) {
  return std::holds_alternative<plans::import_result::Applied>(result.kind);
}

std::optional<AppliedFollowUp> applied_follow_up(const AppliedImport& applied, const ImportApplyRequest& r) {
  if (!is_applied(applied.result)) return std::nullopt;
  AppliedFollowUp out;
  // The day to recompute is the stored start's, at the institution's clock: a "Z" start from 21:00
  // on belongs to the next day there.
  const std::string start = r.start_at.instant() ? db::stored_time(*r.start_at.instant()).text() : r.start_at.text();
  out.queued_starts.push_back(start);
  // A forced update that moved the plan from another day leaves that day's computed times behind.
  if (applied.previous_start &&
      plans::date_of_plan_time(*applied.previous_start) != plans::date_of_plan_time(start))
    out.queued_starts.push_back(*applied.previous_start);
  out.audit = nlohmann::json{{"educator_uuid", r.educator_zuv_uuid},
                             {"end_at", r.end_at.text()},
                             {"external_plan_id", r.external_plan_id},
                             {"force_update", r.force_update},
                             {"lesson_kind_id", r.lesson_kind_id ? nlohmann::json(*r.lesson_kind_id)
                                                                 : nlohmann::json(nullptr)},
                             {"provider", r.provider},
                             {"start_at", r.start_at.text()},
                             {"students", r.student_zuv_uuids}};
  return out;
}

std::expected<AppliedPlan, PlanImportError> apply_plan(db::Pool& pool, const ApplyPlanBody& body) {
  ImportApplyRequest r{body.provider,          body.external_plan_id,  body.start_at,
                       body.end_at,            body.educator_zuv_uuid, body.student_zuv_uuids,
                       body.dedup,             body.force_update,      body.lesson_kind_id};
  auto applied = apply_imported_plan(pool, r);
  if (!applied) return std::unexpected(std::move(applied.error()));
  auto follow_up = applied_follow_up(*applied, r);
  return AppliedPlan{std::move(applied->result), std::move(follow_up)};
}

std::string_view import_plan_status(const plans::ImportPlanResult& result) {
  switch (result.kind.index()) {
    case 0: return "applied";
    case 1: return "skipped_unchanged";
    case 2: return "time_changed";
    default: return "conflict";
  }
}

}  // namespace quorel::plan_import
