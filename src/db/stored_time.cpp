#include "db/stored_time.hpp"

namespace quorel::db {

std::optional<util::OffsetInstant> read_time_to_store(std::string_view text) {
  if (auto t = util::parse_rfc3339(text)) return t;
  // Without an offset: the date and the clock time to the second, perhaps a fraction, and nothing
  // else. Read with the local offset written after it, which the reader takes only where the
  // seconds or their fraction end the text.
  if (text.size() < 19) return std::nullopt;
  const char last = text.back();
  if (last < '0' || last > '9') return std::nullopt;
  std::string local(text);
  local += "+03:00";
  return util::parse_rfc3339(local);
}

std::string stored_time_text(std::string_view text) {
  if (auto t = read_time_to_store(text)) return util::rfc3339(util::at_local(t->instant));
  return std::string(text);
}

util::InstantText stored_time(const util::InstantText& t) {
  if (const auto& v = t.value()) {
    util::StoredInstant local(util::at_local(v->instant));
    if (local.text() == t.text()) return t;
    return util::InstantText(local);
  }
  if (auto v = read_time_to_store(t.text())) return util::InstantText(util::StoredInstant(util::at_local(v->instant)));
  return t;
}

util::StoredInstant stored_time(const util::StoredInstant& t) {
  if (t.empty()) return t;  // no time at all
  util::StoredInstant local(util::at_local(t.instant()));
  if (local.text() == t.text()) return t;
  return local;
}

std::optional<util::StoredInstant> stored_time(const std::optional<util::StoredInstant>& t) {
  if (!t) return t;
  return stored_time(*t);
}

}  // namespace quorel::db
