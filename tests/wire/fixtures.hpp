// Small records that exercise every reading rule.
#pragma once

#include "db/activity.hpp"
#include "db/queries/return_mode.hpp"
#include "wire/record.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace wiretest {

enum class ScreenMode { local, server };
QUOREL_WIRE_ENUM(ScreenMode, "local", "server")

struct DateBody {
  std::string date;
};
QUOREL_WIRE_RECORD(DateBody);

struct Inner {
  std::string kurum_adi;
  std::string mernis_kodu;
};
QUOREL_WIRE_RECORD(Inner);

struct Args {
  std::string server_url;
  std::string username;
  std::string password;
  std::optional<Inner> tenant_picker_choice;
};
QUOREL_WIRE_RECORD(Args);

struct Body {
  Args args;
};
QUOREL_WIRE_RECORD(Body);

struct Numbers {
  std::uint8_t u8 = 0;
  std::uint16_t u16 = 0;
  std::uint32_t u32 = 0;
  std::uint64_t u64 = 0;
  std::int32_t i32 = 0;
  std::int64_t i64 = 0;
  double f64 = 0;
};
QUOREL_WIRE_RECORD(Numbers);

struct Mixed {
  std::string uuid;
  bool flag = false;                      // default
  std::vector<std::string> tags;          // default
  std::optional<std::string> note;        // optional
  quorel::db::ReturnServiceMode mode = quorel::db::ReturnServiceMode::same;  // default
  ScreenMode screen = ScreenMode::local;            // default
  quorel::db::ActivityType direction = quorel::db::ActivityType::entry;     // default
};
QUOREL_WIRE_RECORD(Mixed);

struct Pick {
  std::string student_zuv_uuid;
  std::optional<std::int64_t> service_id;
};
QUOREL_WIRE_RECORD(Pick);

struct Deep {
  nlohmann::json value;
};
QUOREL_WIRE_RECORD(Deep);

struct Base {
  std::int64_t id = 0;
  std::string name;
};
QUOREL_WIRE_RECORD(Base);

struct WithBase {
  Base base;
  bool active = false;
};
QUOREL_WIRE_RECORD(WithBase);

}  // namespace wiretest

namespace wiretest {
enum class Only { only };
QUOREL_WIRE_ENUM(Only, "only")
}  // namespace wiretest
