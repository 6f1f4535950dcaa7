#include "db/queries/row.hpp"
#include "log/log.hpp"
#include "util/utf8.hpp"

#include <sqlite3.h>

#include <functional>
#include <mutex>
#include <unordered_set>

namespace quorel::db {

namespace {

// Result columns that hold text only shown to people: names, titles and notes, under the names the
// tables give them or the query's own name ending in _name, _display or _note. Keys, codes, times
// and JSON must come back as stored, so they stay strict.
bool is_display_column(std::string_view column) {
  for (std::string_view exact : {"name", "note", "full_name", "full_name_plain", "full_name_masked_override"}) {
    if (column == exact) return true;
  }
  for (std::string_view suffix : {"_name", "_display", "_note"}) {
    if (column.ends_with(suffix)) return true;
  }
  return false;
}

// The text with each invalid sequence (a byte that cannot start one, with the continuation bytes
// after it) read as one U+FFFD.
std::string replace_invalid_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size() + 8);
  for (std::size_t i = 0; i < bytes.size();) {
    const std::size_t good = util::utf8_valid_up_to(bytes.substr(i));
    out.append(bytes.substr(i, good));
    i += good;
    if (i == bytes.size()) break;
    util::append_utf8(out, 0xFFFD);
    ++i;
    for (int k = 0; k < 3 && i < bytes.size() && (static_cast<unsigned char>(bytes[i]) & 0xC0) == 0x80; ++k) ++i;
  }
  return out;
}

// A stored text that is not UTF-8 is read on every day, list and report that touches its row:
// it is logged the first time only. The set of texts already logged stays small; past its bound
// it starts over, so a damaged file can cost a repeated line but never unbounded memory.
void log_undecodable_once(std::string_view column, std::string_view bytes, const std::string& shown) {
  static std::mutex mutex;
  static std::unordered_set<std::size_t> seen;
  const std::size_t key = std::hash<std::string_view>{}(bytes) ^ (std::hash<std::string_view>{}(column) * 31);
  {
    std::lock_guard lock(mutex);
    if (seen.size() >= 1024) seen.clear();
    if (!seen.insert(key).second) return;
  }
  log::warn(log::target("db::queries"), "stored text is not valid UTF-8; shown with replacement characters",
            {{"column", std::string(column)},
             {"bytes", std::to_string(bytes.size())},
             {"valid_up_to", std::to_string(util::utf8_valid_up_to(bytes))},
             {"shown", shown}});
}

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
  // Another statement: what was found holds for the one before.
  if (st.handle() != statement_) {
    seen_.clear();
    next_ = 0;
    statement_ = st.handle();
  }
  // Rows are read column by column in the same order each time: the entry after the last one
  // found is tried first.
  const std::size_t n = seen_.size();
  for (std::size_t k = 0; k < n; ++k) {
    const std::size_t at = next_ + k < n ? next_ + k : next_ + k - n;
    const Seen& s = seen_[at];
    if (s.text != column.data()) continue;
    // The same pointer may carry another name (a caller's reused buffer): the name decides. The
    // statement's names stay as they are for one walk of its rows, which is all a cache serves.
    if (s.name != column) continue;
    next_ = at + 1 < n ? at + 1 : 0;
    return s.index;
  }
  const int index = st.column_index(column);
  if (index >= 0) {
    seen_.push_back(Seen{column.data(), index, std::string(column)});
    next_ = 0;
  }
  return index;
}

std::string RowReader::fault(std::string_view column, std::string_view what) {
  std::string out = "column ";
  out.append(column).append(": ").append(what);
  return out;
}

Result<std::string> RowReader::read_text(std::string_view column, int i, ValueType t) const {
  if (t != ValueType::text) return std::unexpected(fault(column, std::string("expected text, found ") + type_name(t)));
  auto v = st_.column_text(i);
  if (util::is_valid_utf8(v)) return v;
  // A name written by another program in another encoding must not block every day and report
  // that shows it; anything else read as text has to round-trip and is refused.
  if (!is_display_column(column)) return std::unexpected(fault(column, "text is not valid UTF-8"));
  auto shown = replace_invalid_utf8(v);
  log_undecodable_once(column, v, shown);
  return shown;
}

Result<void> RowReader::read_text_into(int index, std::string_view column, std::string& out) const {
  if (index < 0) return std::unexpected(fault(column, "not in the result"));
  const ValueType t = st_.column_type(index);
  if (t == ValueType::null) return std::unexpected(fault(column, "NULL where a value is required"));
  if (t == ValueType::text) {
    const auto v = st_.column_text_view(index);
    if (util::is_valid_utf8(v)) {
      out.assign(v);
      return {};
    }
  }
  auto v = read_text(column, index, t);
  if (!v) return std::unexpected(std::move(v.error()));
  out = std::move(*v);
  return {};
}

Result<void> RowReader::read_text_into(int index, std::string_view column, std::optional<std::string>& out) const {
  if (index >= 0 && st_.column_type(index) == ValueType::null) {
    out.reset();
    return {};
  }
  // Read into the kept buffer, or a new one that a failed read takes away again.
  const bool had = out.has_value();
  if (!had) out.emplace();
  auto read = read_text_into(index, column, *out);
  if (!read && !had) out.reset();
  return read;
}

Result<std::int64_t> RowReader::read_integer(std::string_view column, int i, ValueType t) const {
  if (t != ValueType::integer) {
    return std::unexpected(fault(column, std::string("expected integer, found ") + type_name(t)));
  }
  return st_.column_int64(i);
}

Result<Blob> RowReader::read_blob(std::string_view column, int i, ValueType t) const {
  if (t != ValueType::blob) return std::unexpected(fault(column, std::string("expected blob, found ") + type_name(t)));
  return st_.column_blob(i);
}

std::string RowReader::out_of_range(std::string_view column, int bits, bool is_signed) {
  return fault(column, "out of range of a " + std::to_string(bits) + "-bit " + (is_signed ? "integer" : "unsigned integer"));
}

Result<double> RowReader::read_real(std::string_view column, int i, ValueType t) const {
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
