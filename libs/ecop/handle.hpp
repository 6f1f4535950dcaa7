// The connection's Connector/C handle, for this library's sources and the tests that look at the
// session it opened.
#pragma once

#include "libs/ecop/ecop.hpp"

#include <mysql.h>

#include <string>

namespace quorel::ecop {

struct EcopConnection::Handle {
  MYSQL* mysql = nullptr;
  EcopConfig config;  // what opened it, for a second session that settles a lost write
  std::string password;  // as signed in with; kept out of the texts of the server's errors
  Handle() = default;
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle() {
    if (mysql) mysql_close(mysql);
  }
};

}  // namespace quorel::ecop
