// The service catalogue and lesson kind commands: list, create, update, delete of each. Every one
// answers "pool_unavailable" before anything else while the database is not open. Declared once
// (commands/declare.hpp): the desktop's entries and the web routes are made from these. A change
// is audited and told to the interfaces and the screens (the service-tracking screens show the
// services, the lesson screens the kinds).
#pragma once

#include "commands/command.hpp"

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

// The records are named, not used: their headers come with the units that read them.
namespace quorel::db {
struct LessonKind;
struct Service;
}  // namespace quorel::db
namespace quorel::plans {
struct CreateLessonKindBody;
struct CreateServiceBody;
struct DeleteLessonKindBody;
struct DeleteServiceBody;
struct UpdateLessonKindBody;
struct UpdateServiceBody;
}  // namespace quorel::plans

namespace quorel::commands {

struct CommandEntry;
struct NoArgs;

struct ListServices : Command<"list_services", NoArgs, std::vector<db::Service>>, PoolFirst {};
struct CreateService : Command<"create_service", plans::CreateServiceBody, std::int64_t, kPlansChanged>, PoolFirst {};
struct UpdateService : Command<"update_service", plans::UpdateServiceBody, void, kPlansChanged>, PoolFirst {};
struct DeleteService : Command<"delete_service", plans::DeleteServiceBody, void, kPlansChanged>, PoolFirst {};
struct ListLessonKinds : Command<"list_lesson_kinds", NoArgs, std::vector<db::LessonKind>>, PoolFirst {};
struct CreateLessonKind
    : Command<"create_lesson_kind", plans::CreateLessonKindBody, std::int64_t, kPlansChanged>, PoolFirst {};
struct UpdateLessonKind : Command<"update_lesson_kind", plans::UpdateLessonKindBody, void, kPlansChanged>, PoolFirst {};
struct DeleteLessonKind : Command<"delete_lesson_kind", plans::DeleteLessonKindBody, void, kPlansChanged>, PoolFirst {};

// The desktop entries of the commands above.
std::span<const CommandEntry> catalogue_commands();

}  // namespace quorel::commands
