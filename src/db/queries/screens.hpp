// Rows of the display screens as the start-up reads them.
#pragma once

#include "db/connection.hpp"

#include <cstdint>
#include <string>
#include <vector>

namespace quorel::db {

struct ScreenListRow {
  std::int64_t id = 0;
  std::string name;
  std::string kind;
  std::string mode;
  std::string access_code;
  std::string role_filter;
  std::string name_display;
  bool enabled = false;
  std::string config_json;
};

// Every screen, ordered by id.
Result<std::vector<ScreenListRow>> list_screens_rows(Connection& c);

}  // namespace quorel::db
