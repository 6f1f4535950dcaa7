// The service catalogue and lesson kind commands: list, create, update, delete of each. Every one
// answers "pool_unavailable" before anything else while the database is not open. Declared once
// (commands/declare.hpp): the desktop's entries and the web routes are made from these. A change
// is audited and told to the interfaces and the screens (the service-tracking screens show the
// services, the lesson screens the kinds).
#pragma once

#include "commands/command.hpp"
#include "db/fwd.hpp"

#include <cstdint>
#include <expected>
#include <string>
#include <span>
#include <string_view>
#include <vector>

// The records are named, not used: their headers come with the units that read them.
namespace quorel::db {
struct DbError;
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

// The changes' web routes run the same steps (`catalogue_steps` below); a refusal is answered by
// the web's reading of the catalogue's codes (web_api/catalogue.cpp).
struct ListServices : Command<"list_services", NoArgs, std::vector<db::Service>>, PoolFirst {};
struct CreateService : Command<"create_service", plans::CreateServiceBody, std::int64_t, kPlansChanged>, PoolFirst {
  static constexpr WebForm web{.answer = WebAnswer::field, .field = "id"};
};
struct UpdateService : Command<"update_service", plans::UpdateServiceBody, void, kPlansChanged>, PoolFirst {
  static constexpr WebForm web{.answer = WebAnswer::done};
};
struct DeleteService : Command<"delete_service", plans::DeleteServiceBody, void, kPlansChanged>, PoolFirst {
  static constexpr WebForm web{.answer = WebAnswer::done};
};
struct ListLessonKinds : Command<"list_lesson_kinds", NoArgs, std::vector<db::LessonKind>>, PoolFirst {};
struct CreateLessonKind
    : Command<"create_lesson_kind", plans::CreateLessonKindBody, std::int64_t, kPlansChanged>, PoolFirst {
  static constexpr WebForm web{.answer = WebAnswer::field, .field = "id"};
};
struct UpdateLessonKind : Command<"update_lesson_kind", plans::UpdateLessonKindBody, void, kPlansChanged>, PoolFirst {
  static constexpr WebForm web{.answer = WebAnswer::done};
};
struct DeleteLessonKind : Command<"delete_lesson_kind", plans::DeleteLessonKindBody, void, kPlansChanged>, PoolFirst {
  static constexpr WebForm web{.answer = WebAnswer::done};
};

// The steps of the catalogue's reads and changes on the database, written once: the desktop runs
// them on the blocking pool, the web route on its own thread. Each change answers its value and its
// audit record, or the catalogue's refusal. An update of a lesson kind answers whether today
// computes otherwise now (its camera check, flexibility or activity changed): each side has the day
// computed again its own way. The kinds' list is written by the catalogue's list writer on the
// web (db::map_lesson_kinds_for_list), and a failed read is logged there in the query's own text
// where the desktop answers it as a query's failure ("query: ...").
namespace catalogue_steps {
std::expected<std::vector<db::Service>, db::DbError> services(db::Pool& pool);
std::expected<std::vector<db::LessonKind>, db::DbError> lesson_kinds(db::Pool& pool);
std::expected<Changed<std::int64_t>, std::string> create_service(db::Pool& pool, const plans::CreateServiceBody& body);
std::expected<Changed<void>, std::string> update_service(db::Pool& pool, const plans::UpdateServiceBody& body);
std::expected<Changed<void>, std::string> delete_service(db::Pool& pool, const plans::DeleteServiceBody& body);
std::expected<Changed<std::int64_t>, std::string> create_lesson_kind(db::Pool& pool,
                                                                    const plans::CreateLessonKindBody& body);
std::expected<Changed<bool>, std::string> update_lesson_kind(db::Pool& pool, const plans::UpdateLessonKindBody& body);
std::expected<Changed<void>, std::string> delete_lesson_kind(db::Pool& pool, const plans::DeleteLessonKindBody& body);
}  // namespace catalogue_steps

// The desktop entries of the commands above.
std::span<const CommandEntry> catalogue_commands();

}  // namespace quorel::commands
