// Links between local plans and people and those of the outside providers.
#pragma once

#include "db/connection.hpp"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace quorel::db {

class Pool;
class RowReader;

struct ExternalPlanLink {
  std::string external_plan_id;
  std::optional<std::int64_t> zuv_plan_id;
  std::string planned_start;
  std::string planned_end;
  bool operator==(const ExternalPlanLink&) const = default;
};

struct ExternalPersonLink {
  std::string external_kind;
  std::string external_id;
  std::optional<std::string> zuv_uuid;
  bool ignored = false;
  bool operator==(const ExternalPersonLink&) const = default;
};

// A local plan of a day as a provider import sees it.
struct LinkedPlanRow {
  std::int64_t zuv_plan_id = 0;
  std::string planned_start;
  std::string planned_end;
  std::optional<std::string> actual_start;
  std::optional<std::string> actual_end;
  std::string educator_uuid;  // empty when the plan has no educator
  std::vector<std::string> students;
  std::optional<std::string> external_plan_id;
  bool operator==(const LinkedPlanRow&) const = default;
};

// A provider student's id -> the local person's uuid; nothing when the link is ignored or has no uuid.
using PersonLinkMap = std::unordered_map<std::string, std::optional<std::string>>;

// The provider's student links keyed by their external id: nothing for an ignored link or a link
// without a person, else the person's uuid; other kinds are left out; a later link of the same id
// replaces an earlier one.
PersonLinkMap collect_student_rows(std::vector<ExternalPersonLink> links);

Result<LinkedPlanRow> read_linked_plan_row(const RowReader& r);
Result<ExternalPersonLink> read_external_person_link(const RowReader& r);

Result<std::optional<ExternalPlanLink>> select_external_plan_link(Connection& c, std::string_view provider,
                                                                  std::string_view external_plan_id);
Result<std::int64_t> upsert_external_plan_link(Connection& c, std::string_view provider,
                                               std::string_view external_plan_id,
                                               std::optional<std::int64_t> zuv_plan_id,
                                               std::string_view planned_start, std::string_view planned_end);
// Moves the plan's link from the previous lesson id to the new one in one transaction: the old
// link goes only while it still points at this plan; the new one is created or repointed.
Result<void> write_external_plan_link(Connection& c, std::string_view provider, std::string_view previous_external_id,
                                      std::string_view new_external_id, std::string_view planned_start,
                                      std::string_view planned_end, std::int64_t zuv_plan_id);
Result<std::vector<ExternalPersonLink>> select_external_person_links(Connection& c, std::string_view provider);
Result<PersonLinkMap> load_person_link_map(Connection& c, std::string_view provider);
// The plans whose start text begins with `day` (a date's text or the date part of a given time).
Result<std::vector<LinkedPlanRow>> select_linked_plans_for_day(Connection& c, std::string_view provider,
                                                               std::string_view day);
Result<std::vector<LinkedPlanRow>> select_linked_plans_for_day(Connection& c, std::string_view provider,
                                                               std::chrono::year_month_day day);

Result<std::optional<ExternalPlanLink>> select_external_plan_link(Pool& pool, std::string_view provider,
                                                                  std::string_view external_plan_id);
Result<std::int64_t> upsert_external_plan_link(Pool& pool, std::string_view provider,
                                               std::string_view external_plan_id,
                                               std::optional<std::int64_t> zuv_plan_id,
                                               std::string_view planned_start, std::string_view planned_end);
Result<void> write_external_plan_link(Pool& pool, std::string_view provider, std::string_view previous_external_id,
                                      std::string_view new_external_id, std::string_view planned_start,
                                      std::string_view planned_end, std::int64_t zuv_plan_id);
Result<std::vector<ExternalPersonLink>> select_external_person_links(Pool& pool, std::string_view provider);
Result<PersonLinkMap> load_person_link_map(Pool& pool, std::string_view provider);
Result<std::vector<LinkedPlanRow>> select_linked_plans_for_day(Pool& pool, std::string_view provider,
                                                               std::string_view day);
Result<std::vector<LinkedPlanRow>> select_linked_plans_for_day(Pool& pool, std::string_view provider,
                                                               std::chrono::year_month_day day);

}  // namespace quorel::db
