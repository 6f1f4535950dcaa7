// The connection's db-lib process, for this library's sources.
#pragma once

#include "libs/yopeck/yopeck.hpp"

#include <string>

struct tds_dblib_dbprocess;

namespace quorel::yopeck {

struct YopeckConnection::Handle {
  tds_dblib_dbprocess* dbproc = nullptr;
  std::string password;  // as signed in with; kept out of the texts of the server's errors
  Handle() = default;
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle();
};

}  // namespace quorel::yopeck
