#include "db/queries/service_picks.hpp"

#include "db/queries/people.hpp"
#include "db/queries/row.hpp"

namespace quorel::db {

Result<StudentServicePicks> collect_student_service_defaults(Statement& rows) {
  return collect_by_uuid<StudentServicePicks>(rows, [](const RowReader& r) -> Result<StudentServicePick> {
    StudentServicePick pick;
    auto service_id = r.get<std::optional<std::int64_t>>("service_id");
    if (!service_id) return std::unexpected(service_id.error());
    auto note = r.get<std::optional<std::string>>("service_note");
    if (!note) return std::unexpected(note.error());
    auto mode = r.get<std::string>("return_service_mode");
    if (!mode) return std::unexpected(mode.error());
    auto return_id = r.get<std::optional<std::int64_t>>("return_service_id");
    if (!return_id) return std::unexpected(return_id.error());
    auto return_note = r.get<std::optional<std::string>>("return_note");
    if (!return_note) return std::unexpected(return_note.error());
    pick.service_id = *service_id;
    pick.note = std::move(*note);
    pick.return_service_mode = return_service_mode_from_text(*mode);
    pick.return_service_id = *return_id;
    pick.return_note = std::move(*return_note);
    return pick;
  });
}

StudentServicePicks collect_plan_student_services(std::vector<PlanStudentServiceRecord> records) {
  StudentServicePicks out;
  for (auto& rec : records) {
    StudentServicePick pick;
    pick.service_id = rec.service_id;
    pick.note = std::move(rec.service_note);
    pick.return_service_mode = return_service_mode_from_text(rec.return_service_mode);
    pick.return_service_id = rec.return_service_id;
    pick.return_note = std::move(rec.return_note);
    out.insert_or_assign(std::move(rec.student_zuv_uuid), std::move(pick));
  }
  return out;
}

}  // namespace quorel::db
