#include "db/queries/links.hpp"

#include "db/queries/row.hpp"
#include "db/stored_time.hpp"

namespace quorel::db {

namespace {

constexpr std::string_view kUpsertPlanLink =
    "INSERT INTO external_plan_links\n"
    "(provider, external_plan_id, zuv_plan_id, planned_start, planned_end, copied_at)\n"
    "VALUES (?, ?, ?, ?, ?, datetime('now'))\n"
    "ON CONFLICT(provider, external_plan_id) DO UPDATE SET\n"
    "zuv_plan_id = excluded.zuv_plan_id,\n"
    "planned_start = excluded.planned_start,\n"
    "planned_end = excluded.planned_end,\n"
    "copied_at = datetime('now')";

}  // namespace

Result<LinkedPlanRow> read_linked_plan_row(const RowReader& r) {
  auto students = r.get<std::optional<std::string>>("students");
  if (!students) return std::unexpected(students.error());
  using L = LinkedPlanRow;
  auto row = read_fields(r, L{}, std::pair{&L::zuv_plan_id, "zuv_plan_id"},
                         std::pair{&L::planned_start, "planned_start"}, std::pair{&L::planned_end, "planned_end"},
                         std::pair{&L::actual_start, "actual_start"}, std::pair{&L::actual_end, "actual_end"});
  if (!row) return row;
  auto educator = r.get<std::optional<std::string>>("educator_uuid");
  if (!educator) return std::unexpected(educator.error());
  row->educator_uuid = educator->value_or("");
  auto external = r.get<std::optional<std::string>>("external_plan_id");
  if (!external) return std::unexpected(external.error());
  row->external_plan_id = std::move(*external);
  // group_concat's list, split at every comma with the pieces kept as they are.
  if (*students && !(*students)->empty()) {
    std::string_view rest = **students;
    while (true) {
      auto comma = rest.find(',');
      row->students.emplace_back(rest.substr(0, comma));
      if (comma == std::string_view::npos) break;
      rest.remove_prefix(comma + 1);
    }
  }
  return row;
}

Result<ExternalPersonLink> read_external_person_link(const RowReader& r) {
  using L = ExternalPersonLink;
  return read_fields(r, L{}, std::pair{&L::external_kind, "external_kind"}, std::pair{&L::external_id, "external_id"},
                     std::pair{&L::zuv_uuid, "zuv_uuid"}, std::pair{&L::ignored, "ignored"});
}

Result<std::optional<ExternalPlanLink>> select_external_plan_link(Connection& c, std::string_view provider,
                                                                  std::string_view external_plan_id) {
  return query_optional<ExternalPlanLink>(
      c,
      "SELECT external_plan_id, zuv_plan_id, planned_start, planned_end\n"
      "FROM external_plan_links WHERE provider = ? AND external_plan_id = ?",
      [](const RowReader& r) {
        using L = ExternalPlanLink;
        return read_fields(r, L{}, std::pair{&L::external_plan_id, "external_plan_id"},
                           std::pair{&L::zuv_plan_id, "zuv_plan_id"}, std::pair{&L::planned_start, "planned_start"},
                           std::pair{&L::planned_end, "planned_end"});
      },
      provider, external_plan_id);
}

Result<std::int64_t> upsert_external_plan_link(Connection& c, std::string_view provider,
                                               std::string_view external_plan_id,
                                               std::optional<std::int64_t> zuv_plan_id,
                                               std::string_view planned_start, std::string_view planned_end) {
  return c.execute(kUpsertPlanLink, provider, external_plan_id, zuv_plan_id, stored_time_text(planned_start),
                   stored_time_text(planned_end));
}

Result<void> write_external_plan_link(Connection& c, std::string_view provider, std::string_view previous_external_id,
                                      std::string_view new_external_id, std::string_view planned_start,
                                      std::string_view planned_end, std::int64_t zuv_plan_id) {
  auto tx = Transaction::deferred(c);
  if (!tx) return std::unexpected(tx.error());
  auto del = c.execute(
      "DELETE FROM external_plan_links\n"
      "WHERE provider = ? AND external_plan_id = ? AND zuv_plan_id = ?",
      provider, previous_external_id, zuv_plan_id);
  if (!del) return std::unexpected(del.error());
  auto up = upsert_external_plan_link(c, provider, new_external_id, zuv_plan_id, planned_start, planned_end);
  if (!up) return std::unexpected(up.error());
  return tx->commit();
}

Result<std::vector<ExternalPersonLink>> select_external_person_links(Connection& c, std::string_view provider) {
  return query_all<ExternalPersonLink>(c,
                                       "SELECT external_kind, external_id, zuv_uuid, ignored\n"
                                       "FROM external_person_links WHERE provider = ?",
                                       read_external_person_link, provider);
}

PersonLinkMap collect_student_rows(std::vector<ExternalPersonLink> links) {
  PersonLinkMap map;
  for (auto& link : links) {
    if (link.external_kind != "student") continue;
    map.insert_or_assign(std::move(link.external_id), link.ignored ? std::nullopt : std::move(link.zuv_uuid));
  }
  return map;
}

Result<PersonLinkMap> load_person_link_map(Connection& c, std::string_view provider) {
  auto links = select_external_person_links(c, provider);
  if (!links) return std::unexpected(links.error());
  return collect_student_rows(std::move(*links));
}

namespace {
template <class Day>
Result<std::vector<LinkedPlanRow>> linked_plans_for_day(Connection& c, std::string_view provider, const Day& day) {
  return query_all<LinkedPlanRow>(c,
                                  "SELECT p.id AS zuv_plan_id,\n"
                                  "       p.start_at AS planned_start, p.end_at AS planned_end,\n"
                                  "       p.actual_start_at AS actual_start, p.actual_end_at AS actual_end,\n"
                                  "       p.educator_zuv_uuid AS educator_uuid,\n"
                                  "       (SELECT group_concat(student_zuv_uuid)\n"
                                  "        FROM plan_students WHERE plan_id = p.id) AS students,\n"
                                  "       (SELECT epl.external_plan_id FROM external_plan_links epl\n"
                                  "        WHERE epl.zuv_plan_id = p.id AND epl.provider = ?1\n"
                                  "        ORDER BY epl.external_plan_id LIMIT 1) AS external_plan_id\n"
                                  "FROM plans p\n"
                                  "WHERE p.start_at >= ?2\n"
                                  "  AND p.start_at < (?2 || '~')\n"
                                  "ORDER BY p.start_at",
                                  read_linked_plan_row, provider, day);
}
}  // namespace

Result<std::vector<LinkedPlanRow>> select_linked_plans_for_day(Connection& c, std::string_view provider,
                                                               std::string_view day) {
  return linked_plans_for_day(c, provider, day);
}
Result<std::vector<LinkedPlanRow>> select_linked_plans_for_day(Connection& c, std::string_view provider,
                                                               std::chrono::year_month_day day) {
  return linked_plans_for_day(c, provider, day);
}

Result<std::optional<ExternalPlanLink>> select_external_plan_link(Pool& pool, std::string_view provider,
                                                                  std::string_view external_plan_id) {
  return on_pool(pool, [&](Connection& c) { return select_external_plan_link(c, provider, external_plan_id); });
}
Result<std::int64_t> upsert_external_plan_link(Pool& pool, std::string_view provider,
                                               std::string_view external_plan_id,
                                               std::optional<std::int64_t> zuv_plan_id,
                                               std::string_view planned_start, std::string_view planned_end) {
  return on_pool(pool, [&](Connection& c) {
    return upsert_external_plan_link(c, provider, external_plan_id, zuv_plan_id, planned_start, planned_end);
  });
}
Result<void> write_external_plan_link(Pool& pool, std::string_view provider, std::string_view previous_external_id,
                                      std::string_view new_external_id, std::string_view planned_start,
                                      std::string_view planned_end, std::int64_t zuv_plan_id) {
  return on_pool(pool, [&](Connection& c) {
    return write_external_plan_link(c, provider, previous_external_id, new_external_id, planned_start, planned_end,
                                    zuv_plan_id);
  });
}
Result<std::vector<ExternalPersonLink>> select_external_person_links(Pool& pool, std::string_view provider) {
  return on_pool(pool, [&](Connection& c) { return select_external_person_links(c, provider); });
}
Result<PersonLinkMap> load_person_link_map(Pool& pool, std::string_view provider) {
  return on_pool(pool, [&](Connection& c) { return load_person_link_map(c, provider); });
}
Result<std::vector<LinkedPlanRow>> select_linked_plans_for_day(Pool& pool, std::string_view provider,
                                                               std::string_view day) {
  return on_pool(pool, [&](Connection& c) { return select_linked_plans_for_day(c, provider, day); });
}
Result<std::vector<LinkedPlanRow>> select_linked_plans_for_day(Pool& pool, std::string_view provider,
                                                               std::chrono::year_month_day day) {
  return on_pool(pool, [&](Connection& c) { return select_linked_plans_for_day(c, provider, day); });
}

}  // namespace quorel::db
