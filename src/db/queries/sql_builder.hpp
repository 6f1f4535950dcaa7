// A statement assembled piece by piece with its parameters: text goes in with push, each value
// with bind, which writes one "?" and keeps the value; prepare binds them in order. User input
// only ever enters as a bound value, never as SQL text.
#pragma once

#include "db/connection.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace quorel::db {

using SqlValue = std::variant<std::nullptr_t, std::int64_t, double, std::string>;

class SqlBuilder {
 public:
  SqlBuilder() = default;
  explicit SqlBuilder(std::string_view head) : sql_(head) {}

  SqlBuilder& push(std::string_view text) {
    sql_.append(text);
    return *this;
  }
  SqlBuilder& bind(SqlValue v) {
    sql_.push_back('?');
    values_.push_back(std::move(v));
    return *this;
  }
  template <class T>
  SqlBuilder& bind(const std::optional<T>& v) {
    return v ? bind(SqlValue(*v)) : bind(SqlValue(nullptr));
  }

  const std::string& sql() const { return sql_; }
  const std::vector<SqlValue>& values() const { return values_; }

  Result<Statement> prepare(Connection& conn) const;
  // Prepares and runs the statement; answers the number of rows it changed.
  Result<std::int64_t> execute(Connection& conn) const;

 private:
  std::string sql_;
  std::vector<SqlValue> values_;
};

}  // namespace quorel::db
