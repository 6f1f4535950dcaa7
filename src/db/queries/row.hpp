// Checked reading of result columns: a value stored in another storage class than the field
// expects, a NULL in a required field or a number out of the field's range is answered as an
// error of the query, never read as a silent 0 or "". Only a damaged or hand-edited database
// produces such values, and it must not bring the program down.
//
//   RowReader r(st);
//   auto id = r.get<std::int64_t>("id");                       // INTEGER, not NULL
//   auto color = r.get<std::optional<std::string>>("color");   // TEXT or NULL
//   auto active = r.get<bool>("active");                       // INTEGER, non-zero is true
#pragma once

#include "db/connection.hpp"
#include "db/pool.hpp"

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace quorel::db {

// The text of a read that expected exactly one row and found none.
inline constexpr std::string_view kNoRows = "no rows returned by a query that expected to return at least one row";

std::string column_decode_error(std::string_view column, std::string_view problem);
std::string_view storage_class_name(ValueType t);

class RowReader {
 public:
  explicit RowReader(const Statement& st) : st_(st) {}

  // The column of this name in the current row.
  template <class T>
  Result<T> get(std::string_view name) const {
    int i = st_.column_index(name);
    if (i < 0) return std::unexpected(column_decode_error(name, "no such column in the result"));
    return read<T>(i, name);
  }

  // The column at this position (from 0) in the current row.
  template <class T>
  Result<T> get_at(int index) const {
    if (index < 0 || index >= st_.column_count()) {
      return std::unexpected(column_decode_error(std::to_string(index), "no such column in the result"));
    }
    return read<T>(index, st_.column_name(index));
  }

 private:
  template <class T>
  struct is_optional : std::false_type {};
  template <class T>
  struct is_optional<std::optional<T>> : std::true_type {};

  template <class T>
  Result<T> read(int i, std::string_view name) const {
    ValueType t = st_.column_type(i);
    if constexpr (is_optional<T>::value) {
      if (t == ValueType::null) return T{};
      auto v = read<typename T::value_type>(i, name);
      if (!v) return std::unexpected(v.error());
      return T(std::move(*v));
    } else {
      if (t == ValueType::null) return std::unexpected(column_decode_error(name, "unexpected NULL"));
      if constexpr (std::is_same_v<T, bool> || std::is_integral_v<T>) {
        if (t != ValueType::integer) return mismatch(name, "INTEGER", t);
        std::int64_t v = st_.column_int64(i);
        if constexpr (std::is_same_v<T, bool>) {
          return v != 0;
        } else {
          if (v < std::numeric_limits<T>::min() || v > std::numeric_limits<T>::max()) {
            return std::unexpected(column_decode_error(name, "integer " + std::to_string(v) + " out of range"));
          }
          return static_cast<T>(v);
        }
      } else if constexpr (std::is_same_v<T, std::string>) {
        if (t != ValueType::text) return mismatch(name, "TEXT", t);
        return st_.column_text(i);
      } else {
        static_assert(std::is_same_v<T, Blob>, "unsupported column type");
        if (t != ValueType::blob) return mismatch(name, "BLOB", t);
        return st_.column_blob(i);
      }
    }
  }

  static std::unexpected<std::string> mismatch(std::string_view name, std::string_view want, ValueType got) {
    return std::unexpected(column_decode_error(
        name, "expected " + std::string(want) + ", found " + std::string(storage_class_name(got))));
  }

  const Statement& st_;
};

// Reads fields of a row by name, in the order given, stopping at the first that fails:
//   read_fields(r, Row{}, std::pair{&Row::id, "id"}, std::pair{&Row::name, "name"})
template <class Row, class... F>
Result<Row> read_fields(const RowReader& r, Row row, std::pair<F Row::*, const char*>... fields) {
  std::string error;
  auto one = [&](auto member, const char* name) {
    if (!error.empty()) return;
    using T = std::remove_reference_t<decltype(row.*member)>;
    auto v = r.get<T>(name);
    if (!v) {
      error = v.error();
    } else {
      row.*member = std::move(*v);
    }
  };
  (one(fields.first, fields.second), ...);
  if (!error.empty()) return std::unexpected(error);
  return row;
}

// Runs a query and reads at most one row with read_row(const RowReader&) -> Result<T>.
template <class T, class F, class... A>
Result<std::optional<T>> query_optional(Connection& c, std::string_view sql, F&& read_row, const A&... args) {
  auto st = c.prepare(sql, args...);
  if (!st) return std::unexpected(st.error());
  auto row = st->step();
  if (!row) return std::unexpected(row.error());
  if (!*row) return std::optional<T>{};
  auto v = read_row(RowReader(*st));
  if (!v) return std::unexpected(v.error());
  return std::optional<T>(std::move(*v));
}

// Runs a query and reads every row; the first row that fails ends the read with its error,
// never with a partial list.
template <class T, class F, class... A>
Result<std::vector<T>> query_all(Connection& c, std::string_view sql, F&& read_row, const A&... args) {
  std::vector<T> out;
  auto r = c.for_each(
      sql,
      [&](const Statement& st) -> Result<void> {
        auto v = read_row(RowReader(st));
        if (!v) return std::unexpected(v.error());
        out.push_back(std::move(*v));
        return {};
      },
      args...);
  if (!r) return std::unexpected(r.error());
  return out;
}

// Runs a query that must yield one row and reads its first column.
template <class T, class... A>
Result<T> query_one_value(Connection& c, std::string_view sql, const A&... args) {
  auto v = query_optional<T>(c, sql, [](const RowReader& r) { return r.get_at<T>(0); }, args...);
  if (!v) return std::unexpected(v.error());
  if (!*v) return std::unexpected(std::string(kNoRows));
  return std::move(**v);
}

// Runs f(Connection&) -> Result<T> on a connection taken from the pool for the call.
template <class F>
auto on_pool(Pool& pool, F&& f) -> std::invoke_result_t<F&, Connection&> {
  auto conn = pool.acquire();
  if (!conn) return std::unexpected(conn.error());
  return f(**conn);
}

}  // namespace quorel::db
