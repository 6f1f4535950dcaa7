#include "db/queries/row.hpp"
#include "util/utf8.hpp"

#include <sqlite3.h>

namespace quorel::db {


namespace {
const char* type_name(ValueType t) {
  switch (t) {
    case ValueType::integer: return "integer";
    case ValueType::real: return "real";
    case ValueType::text: return "text";
    case ValueType::blob: return "blob";
    case ValueType::null: return "NULL";
  }
  return "unknown";
}
}  // namespace

int ColumnCache::find(const Statement& st, std::string_view column) {
  for (const auto& [text, index] : seen_) {
    if (text != column.data()) continue;
    // The same pointer may carry another name (a caller's reused buffer): the name decides.
    const char* name = sqlite3_column_name(st.handle(), index);
    if (name && std::string_view(name) == column) return index;
  }
  const int index = st.column_index(column);
  if (index >= 0) seen_.emplace_back(column.data(), index);
  return index;
}

std::string RowReader::fault(std::string_view column, std::string_view what) {
  std::string out = "column ";
  out.append(column).append(": ").append(what);
  return out;
}

Result<std::string> RowReader::read_text(std::string_view column, int i) const {
  const auto t = st_.column_type(i);
  if (t != ValueType::text) return std::unexpected(fault(column, std::string("expected text, found ") + type_name(t)));
  auto v = st_.column_text(i);
  if (!util::is_valid_utf8(v)) return std::unexpected(fault(column, "text is not valid UTF-8"));
  return v;
}

Result<std::int64_t> RowReader::read_integer(std::string_view column, int i) const {
  const auto t = st_.column_type(i);
  if (t != ValueType::integer) {
    return std::unexpected(fault(column, std::string("expected integer, found ") + type_name(t)));
  }
  return st_.column_int64(i);
}

Result<Blob> RowReader::read_blob(std::string_view column, int i) const {
  const auto t = st_.column_type(i);
  if (t != ValueType::blob) return std::unexpected(fault(column, std::string("expected blob, found ") + type_name(t)));
  return st_.column_blob(i);
}

std::string RowReader::out_of_range(std::string_view column, int bits, bool is_signed) {
  return fault(column, "out of range of a " + std::to_string(bits) + "-bit " + (is_signed ? "integer" : "unsigned integer"));
}

Result<double> RowReader::read_real(std::string_view column, int i) const {
  const auto t = st_.column_type(i);
  if (t != ValueType::real && t != ValueType::integer) {
    return std::unexpected(fault(column, std::string("expected real, found ") + type_name(t)));
  }
  return st_.column_double(i);
}

std::string placeholders(std::size_t n, std::string_view sep) {
  std::string out;
  for (std::size_t k = 0; k < n; ++k) {
    if (k) out.append(sep);
    out.push_back('?');
  }
  return out;
}

}  // namespace quorel::db
