// The request records of the lesson kinds. Only read: the names and values are judged by the
// lesson-kind writes, not here.
#pragma once

#include "wire/record.hpp"

#include <cstdint>
#include <optional>
#include <string>

namespace quorel::plans {

// Array form: the first three are needed; the colours and the break may be left off at the end.
struct CreateLessonKindBody {
  std::string name;
  bool camera_check = true;
  bool flexible = false;
  std::optional<std::string> color;
  std::optional<std::string> color_on_time;
  std::optional<std::string> color_incomplete;
  std::optional<std::string> color_absent;
  std::optional<std::int64_t> break_minutes;  // none: 10
};
QUOREL_WIRE_RECORD(CreateLessonKindBody);

// Array form: `active` at index 8 is needed, so the four colours are there (null allowed); only
// the break may be left off.
struct UpdateLessonKindBody {
  std::int64_t id = 0;
  std::string name;
  bool camera_check = true;
  bool flexible = false;
  std::optional<std::string> color;
  std::optional<std::string> color_on_time;
  std::optional<std::string> color_incomplete;
  std::optional<std::string> color_absent;
  bool active = true;
  std::optional<std::int64_t> break_minutes;  // none: the stored break stays
};
QUOREL_WIRE_RECORD(UpdateLessonKindBody);

struct DeleteLessonKindBody {
  std::int64_t id = 0;
};
QUOREL_WIRE_RECORD(DeleteLessonKindBody);

}  // namespace quorel::plans
