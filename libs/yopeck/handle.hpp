// The connection's db-lib process, for this library's sources.
#pragma once

#include "libs/yopeck/yopeck.hpp"

struct tds_dblib_dbprocess;

namespace quorel::yopeck {

struct YopeckConnection::Handle {
  tds_dblib_dbprocess* dbproc = nullptr;
  Handle() = default;
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle();
};

}  // namespace quorel::yopeck
