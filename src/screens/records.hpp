// What the worker service answers when a display screen is registered and when its codes change,
// and the screen administration's request records (read only).
#pragma once

#include "wire/record.hpp"

#include <optional>
#include <string>
#include <cstdint>

namespace quorel::screens {

struct RegisterResp {
  std::string code;
  std::optional<std::string> relay_url;
  std::optional<std::string> producer_jwt;
  std::optional<std::string> presence_url;
};
QUOREL_WIRE_RECORD(RegisterResp);

struct Codes {
  std::optional<std::string> relay_url;
  std::optional<std::string> presence_url;
};
QUOREL_WIRE_RECORD(Codes);


// Which people a screen shows, whether names are masked, and how the screen is fed.
enum class RoleFilter { all, student, educator };
QUOREL_WIRE_ENUM(RoleFilter, "all", "student", "educator")
enum class NameDisplay { masked, plain };
QUOREL_WIRE_ENUM(NameDisplay, "masked", "plain")
enum class ScreenMode { local, server };
QUOREL_WIRE_ENUM(ScreenMode, "local", "server")

enum class ScreenKind { live_feed, pending, educator_session_tracking, daily_attendance, plan_control, service_tracking };
QUOREL_WIRE_ENUM(ScreenKind, "live_feed", "pending", "educator_session_tracking", "daily_attendance", "plan_control",
                 "service_tracking")

// One screen's settings; the array form holds all nine values.
struct ScreenInput {
  std::string name;
  ScreenKind kind = ScreenKind::live_feed;
  ScreenMode mode = ScreenMode::local;
  std::string password;
  std::optional<std::string> relay_url;
  RoleFilter role_filter = RoleFilter::all;
  NameDisplay name_display = NameDisplay::masked;
  bool enabled = false;
  std::string config_json;  // the kind's own settings as JSON text, not a nested object
};
QUOREL_WIRE_RECORD(ScreenInput);

struct ScreenIdBody {
  std::int64_t id = 0;
};
QUOREL_WIRE_RECORD(ScreenIdBody);

struct CreateScreenBody {
  ScreenInput input;
};
QUOREL_WIRE_RECORD(CreateScreenBody);

struct UpdateScreenBody {
  std::int64_t id = 0;
  ScreenInput input;
};
QUOREL_WIRE_RECORD(UpdateScreenBody);

struct SetScreenEnabledBody {
  std::int64_t id = 0;
  bool enabled = false;
};
QUOREL_WIRE_RECORD(SetScreenEnabledBody);

struct SetScreenPasswordBody {
  std::int64_t id = 0;
  std::string new_password;
};
QUOREL_WIRE_RECORD(SetScreenPasswordBody);

}  // namespace quorel::screens
