#include "db/queries/activity_times.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstdint>
#include <utility>

namespace quorel::db {

namespace {

using namespace std::chrono;

// Reads exactly n decimal digits at pos.
std::optional<int> digits(std::string_view s, std::size_t pos, std::size_t n) {
  if (pos + n > s.size()) return std::nullopt;
  int v = 0;
  for (std::size_t k = pos; k < pos + n; ++k) {
    if (s[k] < '0' || s[k] > '9') return std::nullopt;
    v = v * 10 + (s[k] - '0');
  }
  return v;
}

}  // namespace

std::optional<OffsetDateTime> parse_rfc3339(std::string_view s) {
  // YYYY-MM-DD?HH:MM:SS is 19 characters; an offset follows at least.
  if (s.size() < 20 || s[4] != '-' || s[7] != '-' || s[13] != ':' || s[16] != ':') return std::nullopt;
  if (s[10] != 'T' && s[10] != 't' && s[10] != ' ') return std::nullopt;
  auto year = digits(s, 0, 4), month = digits(s, 5, 2), day = digits(s, 8, 2);
  auto hour = digits(s, 11, 2), minute = digits(s, 14, 2), second = digits(s, 17, 2);
  if (!year || !month || !day || !hour || !minute || !second) return std::nullopt;
  const year_month_day date{std::chrono::year(*year), std::chrono::month(static_cast<unsigned>(*month)),
                            std::chrono::day(static_cast<unsigned>(*day))};
  if (!date.ok() || *hour > 23 || *minute > 59 || *second > 59) return std::nullopt;

  std::size_t pos = 19;
  std::int64_t nanos = 0;
  if (pos < s.size() && s[pos] == '.') {
    ++pos;
    const std::size_t start = pos;
    std::int64_t scale = 100'000'000;
    while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') {
      nanos += (s[pos] - '0') * scale;  // digits past the ninth are below a nanosecond
      scale /= 10;
      ++pos;
    }
    if (pos == start) return std::nullopt;
  }
  if (pos >= s.size()) return std::nullopt;
  minutes offset{0};
  if (s[pos] == 'Z' || s[pos] == 'z') {
    ++pos;
  } else if (s[pos] == '+' || s[pos] == '-') {
    auto oh = digits(s, pos + 1, 2), om = digits(s, pos + 4, 2);
    if (!oh || !om || pos + 3 >= s.size() || s[pos + 3] != ':' || *oh > 23 || *om > 59) return std::nullopt;
    offset = minutes(*oh * 60 + *om);
    if (s[pos] == '-') offset = -offset;
    pos += 6;
  } else {
    return std::nullopt;
  }
  if (pos != s.size()) return std::nullopt;

  const auto local = sys_days(date) + hours(*hour) + minutes(*minute) + seconds(*second) + nanoseconds(nanos);
  return OffsetDateTime{local - offset, offset};
}

std::string format_rfc3339(const OffsetDateTime& t) {
  const auto local = t.instant + t.offset;
  const auto day = floor<days>(local);
  const year_month_day ymd(day);
  const hh_mm_ss<nanoseconds> tod(local - day);
  std::string out = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", static_cast<int>(ymd.year()),
                                static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                                tod.hours().count(), tod.minutes().count(), tod.seconds().count());
  if (auto ns = tod.subseconds().count(); ns != 0) {
    auto frac = fmt::format("{:09}", ns);
    frac.erase(frac.find_last_not_of('0') + 1);
    out += "." + frac;
  }
  const auto off = t.offset.count();
  const auto abs = off < 0 ? -off : off;
  out += fmt::format("{}{:02}:{:02}", off < 0 ? '-' : '+', abs / 60, abs % 60);
  return out;
}

FirstLastTimes group_rows_by_key(std::vector<KeyedTimeRow> rows) {
  struct Entry {
    std::size_t position;
    OffsetDateTime time;
  };
  // Groups in the order of each key's first row.
  std::unordered_map<std::string, std::size_t> group_of;
  std::vector<std::pair<std::string, std::vector<std::pair<std::size_t, std::string>>>> groups;
  for (std::size_t pos = 0; pos < rows.size(); ++pos) {
    auto& row = rows[pos];
    auto [it, fresh] = group_of.try_emplace(row.key, groups.size());
    if (fresh) groups.emplace_back(row.key, std::vector<std::pair<std::size_t, std::string>>{});
    groups[it->second].second.emplace_back(pos, std::move(row.time));
  }

  FirstLastTimes out;
  for (auto& [key, raw] : groups) {
    std::vector<Entry> entries;
    for (auto& [pos, text] : raw) {
      if (auto t = parse_rfc3339(text)) entries.push_back({pos, *t});
    }
    if (entries.empty()) continue;
    std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
      return std::pair(a.time.instant, a.position) < std::pair(b.time.instant, b.position);
    });
    const auto& first = entries.front();
    const auto& last = entries.back();
    // The offset is whole minutes, so the minute boundary of the instant is that of its local time.
    out.first_times.emplace(key, OffsetDateTime{floor<minutes>(first.time.instant), first.time.offset});
    if (duration_cast<seconds>(last.time.instant - first.time.instant).count() > 59) {
      out.last_times.emplace(key, last.time);
    }
  }
  return out;
}

std::vector<PresenceSpanRow> drop_short_exit_pairs(std::vector<PresenceSpanRow> rows) {
  for (auto& row : rows) {
    if (!row.last_seen) continue;
    auto first = parse_rfc3339(row.first_seen);
    auto last = parse_rfc3339(*row.last_seen);
    if (!first || !last) continue;
    // duration_cast truncates toward zero, so -0.5 s and 59.9 s are both short.
    if (duration_cast<seconds>(last->instant - first->instant).count() <= 59) {
      row.last_seen.reset();
      row.last_exit_at.reset();
    }
  }
  return rows;
}

PersonDaySummary summarize_person_day(std::vector<DayActivity> activities) {
  struct Timed {
    std::chrono::sys_time<std::chrono::nanoseconds> instant;
    DayActivity* activity;
  };
  std::vector<Timed> timed;
  for (auto& a : activities) {
    if (auto t = parse_rfc3339(a.activity_time)) timed.push_back({t->instant, &a});
  }
  PersonDaySummary out;
  if (timed.empty()) return out;
  std::stable_sort(timed.begin(), timed.end(), [](const Timed& a, const Timed& b) {
    if (a.instant != b.instant) return a.instant < b.instant;
    return a.activity->uuid < b.activity->uuid;
  });
  const auto& first = timed.front();
  const auto& last = timed.back();
  out.first = DayActivityRef{first.activity->uuid, first.activity->activity_time};
  if (duration_cast<seconds>(last.instant - first.instant).count() >= 60) {
    out.last = DayActivityRef{last.activity->uuid, last.activity->activity_time};
  }
  return out;
}

std::unordered_map<std::string, PersonDayEntry> collect_person_day_summaries(
    std::unordered_map<std::string, std::vector<DayActivity>> by_person) {
  std::unordered_map<std::string, PersonDayEntry> out;
  for (auto& [uuid, list] : by_person) {
    const bool last_is_entry = !list.empty() && list.back().activity_type == "entry";
    out.insert_or_assign(uuid, PersonDayEntry{summarize_person_day(std::move(list)), last_is_entry});
  }
  return out;
}

std::unordered_set<std::string> dates_as_text_set(const std::vector<std::chrono::year_month_day>& dates) {
  std::unordered_set<std::string> out;
  for (const auto& d : dates) out.insert(fmt::format("{:04}-{:02}-{:02}", static_cast<int>(d.year()),
                                                     static_cast<unsigned>(d.month()), static_cast<unsigned>(d.day())));
  return out;
}

}  // namespace quorel::db
