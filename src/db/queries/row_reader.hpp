// Checked reading of result columns by name, and helpers shared by the query functions.
//
// Statement::get converts whatever is stored (a NULL reads as 0 or ""); the readers of the query
// functions must instead notice a value that cannot be what the column holds — only possible in
// a damaged or hand-edited file — and report it as an error, never crash or invent a value.
//
//   RowReader r(st);
//   auto uuid = r.get<std::string>("uuid");                     // TEXT, valid UTF-8, not NULL
//   auto kind = r.get<std::optional<std::int32_t>>("individual_type");
//   if (!uuid) return std::unexpected(uuid.error());            // "column uuid: ..."
#pragma once

#include "db/connection.hpp"
#include "db/pool.hpp"
#include "db/queries/error.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace quorel::db {

// Lists bound one parameter per item are cut into pieces of this size, far below SQLite's limit
// on the number of parameters of one statement.
inline constexpr std::size_t kMaxListParameters = 500;

// Whether the bytes are well-formed UTF-8 (no overlong forms, no surrogates, at most U+10FFFF).
bool is_valid_utf8(std::string_view s);

class RowReader {
 public:
  explicit RowReader(const Statement& st) : st_(st) {}

  // Supported: std::string, std::int64_t, std::int32_t, bool, double, and std::optional of them.
  template <class T>
  Result<T> get(std::string_view column) const {
    const int i = st_.column_index(column);
    if (i < 0) return std::unexpected(fault(column, "not in the result"));
    if constexpr (is_optional<T>::value) {
      if (st_.is_null(i)) return T{};
      auto v = read<typename T::value_type>(column, i);
      if (!v) return std::unexpected(v.error());
      return T(std::move(*v));
    } else {
      if (st_.is_null(i)) return std::unexpected(fault(column, "NULL where a value is required"));
      return read<T>(column, i);
    }
  }

 private:
  template <class T>
  struct is_optional : std::false_type {};
  template <class T>
  struct is_optional<std::optional<T>> : std::true_type {};

  static std::string fault(std::string_view column, std::string_view what);
  Result<std::string> read_text(std::string_view column, int i) const;
  Result<std::int64_t> read_integer(std::string_view column, int i) const;
  Result<double> read_real(std::string_view column, int i) const;

  template <class T>
  Result<T> read(std::string_view column, int i) const {
    if constexpr (std::is_same_v<T, std::string>) {
      return read_text(column, i);
    } else if constexpr (std::is_same_v<T, bool>) {
      auto v = read_integer(column, i);
      if (!v) return std::unexpected(v.error());
      return *v != 0;
    } else if constexpr (std::is_same_v<T, std::int64_t>) {
      return read_integer(column, i);
    } else if constexpr (std::is_same_v<T, std::int32_t>) {
      auto v = read_integer(column, i);
      if (!v) return std::unexpected(v.error());
      if (*v < INT32_MIN || *v > INT32_MAX) return std::unexpected(fault(column, "out of range of a 32-bit integer"));
      return static_cast<std::int32_t>(*v);
    } else {
      static_assert(std::is_same_v<T, double>, "unsupported column type");
      return read_real(column, i);
    }
  }

  const Statement& st_;
};

// Steps the statement to its end and reads every row with read(const Statement&), which answers
// std::expected<T, E>. Stops at the first failing row with its error: no partial list. A failed
// step is wrapped by to_error(std::string).
template <class T, class E, class Read, class ToError>
std::expected<std::vector<T>, E> collect_rows(Statement& st, Read&& read, ToError&& to_error) {
  std::vector<T> out;
  while (true) {
    auto row = st.step();
    if (!row) return std::unexpected(to_error(std::move(row.error())));
    if (!*row) return out;
    auto v = read(static_cast<const Statement&>(st));
    if (!v) return std::unexpected(std::move(v.error()));
    out.push_back(std::move(*v));
  }
}

// The same for readers that answer Result<T>.
template <class T, class Read>
Result<std::vector<T>> collect_rows(Statement& st, Read&& read) {
  return collect_rows<T, std::string>(st, std::forward<Read>(read), [](std::string e) { return e; });
}

// Calls each(std::span<const T>) for consecutive pieces of at most kMaxListParameters items;
// stops at the first error.
template <class T, class Each>
Result<void> for_each_chunk(std::span<const T> items, Each&& each) {
  for (std::size_t at = 0; at < items.size(); at += kMaxListParameters) {
    auto piece = items.subspan(at, std::min(kMaxListParameters, items.size() - at));
    if (auto r = each(piece); !r) return r;
  }
  return {};
}

// "?, ?, ?" style lists: n placeholders joined by sep.
std::string placeholders(std::size_t n, std::string_view sep);

// Runs f(Connection&) on a connection taken from the pool for the call. A pool that gives no
// connection in time answers its error (as DbError::query where f answers DbError).
template <class F>
auto on_pool(Pool& pool, F&& f) -> std::invoke_result_t<F&, Connection&> {
  using R = std::invoke_result_t<F&, Connection&>;
  auto conn = pool.acquire();
  if (!conn) {
    if constexpr (std::is_same_v<typename R::error_type, DbError>) {
      return std::unexpected(DbError::query(std::move(conn.error())));
    } else {
      return std::unexpected(std::move(conn.error()));
    }
  }
  return f(**conn);
}

}  // namespace quorel::db
