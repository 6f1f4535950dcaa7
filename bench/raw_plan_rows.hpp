// The plan rows a day or a report reads, taken raw, for the benchmarks that compare against them.
#pragma once

#include "db/connection.hpp"

#include <functional>
#include <string>

namespace quorel::bench {

// The plan statement's rows from `first` to `last` (dates): the plan, its lesson kind, its
// educator and students with their names (found by uuid, else by a unique identity number) and
// services; each row goes to `on_row`.
inline db::Result<void> read_raw_plan_rows(db::Connection& c, const std::string& first, const std::string& last,
                                           const std::function<void(const db::Statement&)>& on_row) {
  return c.for_each(
      "SELECT p.id, p.start_at, p.end_at, p.actual_start_at, p.actual_end_at, p.actual_computed_at, "
      "p.actual_source, p.expected_start_at, p.shifted_by_plan_id, p.shifted_by_uuid, p.lesson_kind_id, k.name, "
      "k.camera_check, k.flexible, k.color, k.color_on_time, k.color_incomplete, k.color_absent, k.active, "
      "COALESCE(p.educator_zuv_uuid, et.uuid), COALESCE(ed.full_name_plain, ed.full_name, et.full_name, '-') AS ename, "
      "ps.id, COALESCE(ps.student_zuv_uuid, st.uuid), COALESCE(sd.full_name_plain, sd.full_name, st.full_name, '-') "
      "AS sname, ps.service_id, ps.service_note, sv.name, sv.color, sv.active, ps.return_service_mode, "
      "ps.return_service_id, rsv.name, rsv.color, rsv.active, ps.return_note "
      "FROM plans p LEFT JOIN lesson_kinds k ON k.id = p.lesson_kind_id "
      "LEFT JOIN individuals ed ON ed.uuid = p.educator_zuv_uuid "
      "LEFT JOIN individuals et ON p.educator_zuv_uuid IS NULL AND et.identity_number_plain = "
      "p.educator_identity_number AND et.merged_into_uuid IS NULL AND NOT EXISTS (SELECT 1 FROM individuals eo "
      "WHERE eo.merged_into_uuid IS NULL AND eo.identity_number_plain = et.identity_number_plain AND eo.uuid <> "
      "et.uuid) "
      "LEFT JOIN plan_students ps ON ps.plan_id = p.id LEFT JOIN individuals sd ON sd.uuid = ps.student_zuv_uuid "
      "LEFT JOIN individuals st ON ps.student_zuv_uuid IS NULL AND st.identity_number_plain = "
      "ps.student_identity_number AND st.merged_into_uuid IS NULL AND NOT EXISTS (SELECT 1 FROM individuals so "
      "WHERE so.merged_into_uuid IS NULL AND so.identity_number_plain = st.identity_number_plain AND so.uuid <> "
      "st.uuid) "
      "LEFT JOIN services sv ON sv.id = ps.service_id LEFT JOIN services rsv ON rsv.id = ps.return_service_id "
      "WHERE p.start_at >= ?1 AND p.start_at < (?2 || '~') ORDER BY p.start_at, ename, sname",
      on_row, first, last);
}

}  // namespace quorel::bench
