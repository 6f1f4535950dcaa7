// Shared helpers of the database tests.
#pragma once

#include "db/pool.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace quorel::test {

// A raw 256-bit key in SQLCipher's x'…' form: the database is encrypted as with a passphrase, but
// opening a connection skips the 256,000 rounds of PBKDF2 that derive the key from a passphrase,
// which were most of the test run's time. The product's passphrase keys are opened by the start-up
// tests and the script tests.
inline const std::string kTestDbKey = "x'" + std::string(64, 'a') + "'";

inline std::shared_ptr<db::Pool> open_test_pool(const std::filesystem::path& path, db::PoolLimits limits = {}) {
  auto pool = db::Pool::open(db::sqlite_connect_options(path, kTestDbKey), limits);
  if (!pool) throw std::runtime_error("open pool: " + pool.error());
  return *pool;
}

template <class T>
T value_or_fail(db::Result<T> r) {
  if (!r) throw std::runtime_error(r.error());
  return std::move(*r);
}

}  // namespace quorel::test
