// The service catalogue and lesson kind commands: list, create, update, delete of each. Every one
// answers "pool_unavailable" before anything else while the database is not open. Declared once
// (commands/declare.hpp): the desktop's entries and the web routes are made from these. A change
// is audited and told to the interfaces and the screens (the service-tracking screens show the
// services, the lesson screens the kinds).
#pragma once

#include "commands/follow_up.hpp"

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

struct ListServices {
  static constexpr std::string_view name = "list_services";
  using Body = NoArgs;
  using Answer = std::vector<db::Service>;
  static constexpr bool pool_first = true;
};
struct CreateService {
  static constexpr std::string_view name = "create_service";
  using Body = plans::CreateServiceBody;
  using Answer = std::int64_t;
  static constexpr bool pool_first = true;
  static constexpr FollowUp follow_up = kPlansChanged;
};
struct UpdateService {
  static constexpr std::string_view name = "update_service";
  using Body = plans::UpdateServiceBody;
  using Answer = void;
  static constexpr bool pool_first = true;
  static constexpr FollowUp follow_up = kPlansChanged;
};
struct DeleteService {
  static constexpr std::string_view name = "delete_service";
  using Body = plans::DeleteServiceBody;
  using Answer = void;
  static constexpr bool pool_first = true;
  static constexpr FollowUp follow_up = kPlansChanged;
};
struct ListLessonKinds {
  static constexpr std::string_view name = "list_lesson_kinds";
  using Body = NoArgs;
  using Answer = std::vector<db::LessonKind>;
  static constexpr bool pool_first = true;
};
struct CreateLessonKind {
  static constexpr std::string_view name = "create_lesson_kind";
  using Body = plans::CreateLessonKindBody;
  using Answer = std::int64_t;
  static constexpr bool pool_first = true;
  static constexpr FollowUp follow_up = kPlansChanged;
};
struct UpdateLessonKind {
  static constexpr std::string_view name = "update_lesson_kind";
  using Body = plans::UpdateLessonKindBody;
  using Answer = void;
  static constexpr bool pool_first = true;
  static constexpr FollowUp follow_up = kPlansChanged;
};
struct DeleteLessonKind {
  static constexpr std::string_view name = "delete_lesson_kind";
  using Body = plans::DeleteLessonKindBody;
  using Answer = void;
  static constexpr bool pool_first = true;
  static constexpr FollowUp follow_up = kPlansChanged;
};

// The desktop entries of the commands above.
std::span<const CommandEntry> catalogue_commands();

}  // namespace quorel::commands
