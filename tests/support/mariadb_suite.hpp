// A test suite around one scratch MariaDB server, started once for the suite (a start takes
// seconds) and stopped after its last test; each test seeds the tables it reads.
#pragma once

#include "support/mariadb_fixture.hpp"

#include <gtest/gtest.h>

#include <memory>

namespace quorel::test {

class MariadbSuite : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { server = std::make_unique<MariadbServer>(); }
  static void TearDownTestSuite() { server.reset(); }
  static inline std::unique_ptr<MariadbServer> server;
};

}  // namespace quorel::test
