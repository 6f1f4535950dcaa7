// The stored address of a provider's database server read into host, port and database: one table
// of cases, checked the same way for every provider.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <span>
#include <string>

namespace quorel::test {

struct AddressCase {
  std::string url;
  std::string host;
  std::uint16_t port;
  std::string database;
};

// `read(url)` answers a configuration with host, port and database.
template <class Read>
void expect_addresses(std::span<const AddressCase> cases, Read read) {
  for (const auto& c : cases) {
    auto cfg = read(c.url);
    EXPECT_EQ(cfg.host, c.host) << c.url;
    EXPECT_EQ(cfg.port, c.port) << c.url;
    EXPECT_EQ(cfg.database, c.database) << c.url;
  }
}

}  // namespace quorel::test
