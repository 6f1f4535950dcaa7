// Shared helpers of the database tests.
#pragma once

#include "db/pool.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace quorel::test {

inline const std::string kTestDbKey(64, 'a');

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
