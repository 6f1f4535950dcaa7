// Checked reading of result columns, and helpers shared by the query functions.
//
// Statement::get converts whatever is stored (a NULL reads as 0 or ""); the readers of the query
// functions must instead notice a value that cannot be what the column holds (another storage
// class, a NULL in a required field, a number out of range, text that is not UTF-8) — only
// possible in a damaged or hand-edited file — and report it as an error, never crash or invent a
// value.
//
//   RowReader r(st);
//   auto id = r.get<std::int64_t>("id");                        // INTEGER, not NULL
//   auto kind = r.get<std::optional<std::int32_t>>("individual_type");
//   auto active = r.get<bool>("active");                         // INTEGER, non-zero is true
//   if (!id) return std::unexpected(id.error());                 // "column id: ..."
#pragma once

#include "db/connection.hpp"
#include "db/pool.hpp"
#include "db/queries/error.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace quorel::db {

// The text of a read that expected exactly one row and found none.
inline constexpr std::string_view kNoRows = "no rows returned by a query that expected to return at least one row";

// Lists bound one parameter per item are cut into pieces of this size, far below SQLite's limit
// on the number of parameters of one statement.
inline constexpr std::size_t kMaxListParameters = 500;

// Where the columns asked for by name were found, kept across the rows of one walk of a
// statement: after the first row a read by name costs a comparison of the caller's text pointer
// and of one name, instead of a walk over every column name of the row. One cache per walk.
class ColumnCache {
 public:
  int find(const Statement& st, std::string_view column);

 private:
  struct Seen {
    const char* text = nullptr;  // the caller's name text
    int index = 0;               // its column
    std::string name;            // the name found there
  };
  std::vector<Seen> seen_;
  std::size_t next_ = 0;                   // the entry tried first: the one after the last found
  const sqlite3_stmt* statement_ = nullptr;  // the statement they were found in
};

class RowReader {
 public:
  explicit RowReader(const Statement& st, ColumnCache* cache = nullptr) : st_(st), cache_(cache) {}

  // Supported: std::string, bool, integer types (range-checked), double, Blob, the time texts
  // (util::InstantText and util::UtcStamp any text, util::StoredInstant only one that reads as
  // RFC 3339), and std::optional of them (NULL reads as no value).
  template <class T>
  Result<T> get(std::string_view column) const {
    const int i = cache_ ? cache_->find(st_, column) : st_.column_index(column);
    if (i < 0) return std::unexpected(fault(column, "not in the result"));
    return read_optional<T>(column, i);
  }

  // The column already found at `index` (from Statement::column_index; -1 when it is not in the
  // result): no lookup by name on each row.
  template <class T>
  Result<T> get(int index, std::string_view column) const {
    if (index < 0) return std::unexpected(fault(column, "not in the result"));
    return read_optional<T>(column, index);
  }

  // A text column found at `index` read into `out`, its buffer reused, with the checks and
  // errors of get<std::string> (NULL refused) and get<std::optional<std::string>> (NULL: reset),
  // without a string made on the way. On an error `out` is left as it was.
  Result<void> read_text_into(int index, std::string_view column, std::string& out) const;
  Result<void> read_text_into(int index, std::string_view column, std::optional<std::string>& out) const;

  // The column at this position (from 0) of the current row.
  template <class T>
  Result<T> get_at(int index) const {
    if (index < 0 || index >= st_.column_count()) {
      return std::unexpected(fault(std::to_string(index), "not in the result"));
    }
    return read_optional<T>(st_.column_name(index), index);
  }

 private:
  template <class T>
  struct is_optional : std::false_type {};
  template <class T>
  struct is_optional<std::optional<T>> : std::true_type {};

  static std::string fault(std::string_view column, std::string_view what);
  // The column's storage class `t` is read once by the caller (each read is a call into SQLite).
  Result<std::string> read_text(std::string_view column, int i, ValueType t) const;
  Result<std::int64_t> read_integer(std::string_view column, int i, ValueType t) const;
  Result<double> read_real(std::string_view column, int i, ValueType t) const;
  Result<Blob> read_blob(std::string_view column, int i, ValueType t) const;
  static std::string out_of_range(std::string_view column, int bits, bool is_signed);

  template <class T>
  Result<T> read_optional(std::string_view column, int i) const {
    const ValueType t = st_.column_type(i);
    if constexpr (is_optional<T>::value) {
      if (t == ValueType::null) return T{};
      auto v = read<typename T::value_type>(column, i, t);
      if (!v) return std::unexpected(v.error());
      return T(std::move(*v));
    } else {
      if (t == ValueType::null) return std::unexpected(fault(column, "NULL where a value is required"));
      return read<T>(column, i, t);
    }
  }

  template <class T>
  Result<T> read(std::string_view column, int i, ValueType t) const {
    if constexpr (std::is_same_v<T, std::string>) {
      return read_text(column, i, t);
    } else if constexpr (std::is_same_v<T, util::InstantText>) {
      auto v = read_text(column, i, t);
      if (!v) return std::unexpected(v.error());
      return util::InstantText(std::move(*v));
    } else if constexpr (std::is_same_v<T, util::StoredInstant>) {
      auto v = read_text(column, i, t);
      if (!v) return std::unexpected(v.error());
      auto read = util::StoredInstant::read(*v);
      if (!read) return std::unexpected(fault(column, "not an RFC 3339 time: " + *v));
      return std::move(*read);
    } else if constexpr (std::is_same_v<T, util::UtcStamp>) {
      auto v = read_text(column, i, t);
      if (!v) return std::unexpected(v.error());
      return util::UtcStamp::read(std::move(*v));
    } else if constexpr (std::is_same_v<T, bool>) {
      auto v = read_integer(column, i, t);
      if (!v) return std::unexpected(v.error());
      return *v != 0;
    } else if constexpr (std::is_integral_v<T>) {
      auto v = read_integer(column, i, t);
      if (!v) return std::unexpected(v.error());
      if constexpr (!std::is_same_v<T, std::int64_t>) {
        if (!std::in_range<T>(*v)) {
          return std::unexpected(out_of_range(column, std::numeric_limits<T>::digits + std::is_signed_v<T>,
                                              std::is_signed_v<T>));
        }
      }
      return static_cast<T>(*v);
    } else if constexpr (std::is_same_v<T, double>) {
      return read_real(column, i, t);
    } else {
      static_assert(std::is_same_v<T, Blob>, "unsupported column type");
      return read_blob(column, i, t);
    }
  }

  const Statement& st_;
  ColumnCache* cache_ = nullptr;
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

// Runs a query and reads at most one row with read_row(const RowReader&) -> Result<T>. A writing
// statement (INSERT ... RETURNING) still runs to its end, and its error or its commit's is answered.
template <class T, class F, class... A>
Result<std::optional<T>> query_optional(Connection& c, std::string_view sql, F&& read_row, const A&... args) {
  auto st = c.prepare(sql, args...);
  if (!st) return std::unexpected(st.error());
  auto row = st->step();
  if (!row) return std::unexpected(row.error());
  if (!*row) return std::optional<T>{};
  auto v = read_row(RowReader(*st));
  if (auto r = st->finish(); !r) return std::unexpected(r.error());
  if (!v) return std::unexpected(v.error());
  return std::optional<T>(std::move(*v));
}

// Runs a query and reads every row; the first row that fails ends the read with its error,
// never with a partial list.
template <class T, class F, class... A>
Result<std::vector<T>> query_all(Connection& c, std::string_view sql, F&& read_row, const A&... args) {
  std::vector<T> out;
  ColumnCache columns;
  auto r = c.for_each(
      sql,
      [&](const Statement& st) -> Result<void> {
        auto v = read_row(RowReader(st, &columns));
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

// Steps the statement to its end into a map by each row's "uuid", the value read by
// read(const RowReader&), which answers a Result; a later row of one uuid replaces the earlier.
// Stops at the first failing step or row with its error: no partial map.
template <class Map, class Read>
Result<Map> collect_by_uuid(Statement& rows, Read&& read) {
  Map out;
  while (true) {
    auto more = rows.step();
    if (!more) return std::unexpected(more.error());
    if (!*more) return out;
    RowReader r(rows);
    auto uuid = r.get<std::string>("uuid");
    if (!uuid) return std::unexpected(uuid.error());
    auto value = read(static_cast<const RowReader&>(r));
    if (!value) return std::unexpected(std::move(value.error()));
    out.insert_or_assign(std::move(*uuid), std::move(*value));
  }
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
