#include "db/queries/activity_times.hpp"

#include <algorithm>
#include <cstdint>
#include <utility>

namespace quorel::db {

using namespace std::chrono;
using util::parse_rfc3339;

FirstLastTimes group_rows_by_key(std::vector<KeyedTimeRow> rows) {
  struct Entry {
    std::size_t position;
    util::OffsetInstant time;
  };
  // Groups in the order of each key's first row.
  std::unordered_map<std::string, std::size_t> group_of;
  std::vector<std::pair<std::string, std::vector<std::pair<std::size_t, util::InstantText>>>> groups;
  for (std::size_t pos = 0; pos < rows.size(); ++pos) {
    auto& row = rows[pos];
    auto [it, fresh] = group_of.try_emplace(row.key, groups.size());
    if (fresh) groups.emplace_back(row.key, std::vector<std::pair<std::size_t, util::InstantText>>{});
    groups[it->second].second.emplace_back(pos, std::move(row.time));
  }

  FirstLastTimes out;
  for (auto& [key, raw] : groups) {
    std::vector<Entry> entries;
    for (auto& [pos, time] : raw) {
      if (const auto& t = time.value()) entries.push_back({pos, *t});
    }
    if (entries.empty()) continue;
    std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
      return std::pair(a.time.instant, a.position) < std::pair(b.time.instant, b.position);
    });
    const auto& first = entries.front();
    const auto& last = entries.back();
    // The offset is whole minutes, so the minute boundary of the instant is that of its local time.
    out.first_times.emplace(key, util::OffsetInstant{floor<minutes>(first.time.instant), first.time.offset});
    if (duration_cast<seconds>(last.time.instant - first.time.instant).count() > 59) {
      out.last_times.emplace(key, last.time);
    }
  }
  return out;
}

bool picked_over(DayEnd end, const DayReading& a, const DayReading& b) {
  if (a.at.has_value() != b.at.has_value()) return a.at.has_value();
  const bool first = end == DayEnd::first;
  if (a.at && *a.at != *b.at) return first ? *a.at < *b.at : *a.at > *b.at;
  return first ? a.text < b.text : a.text > b.text;
}

void PresenceSpanFold::add(const std::string& who, bool exit, std::string_view time) {
  std::optional<util::TimePoint> at;
  if (auto t = reader_.read(time)) at = t->instant;
  const DayReading seen{at, time};
  auto keep = [&](Picked& into) {
    into.text.assign(time);
    into.at = at;
  };
  auto [it, fresh] = spans_.try_emplace(who);
  auto& span = it->second;
  if (fresh) {
    keep(span.first);
    keep(span.last);
  } else {
    if (picked_over(DayEnd::first, seen, span.first.reading())) keep(span.first);
    if (picked_over(DayEnd::last, seen, span.last.reading())) keep(span.last);
  }
  if (exit) {
    auto& held = at ? span.exit_read : span.exit_unread;
    if (!held) keep(held.emplace());
    else if (picked_over(DayEnd::last, seen, held->reading())) keep(*held);
  }
}

std::vector<PresenceSpanRow> PresenceSpanFold::take() {
  std::vector<PresenceSpanRow> out;
  out.reserve(spans_.size());
  for (auto& [uuid, span] : spans_) {
    auto& row = out.emplace_back();
    row.uuid = uuid;
    // The first and last pick a reading that reads whenever the day has one.
    const bool any_read = span.first.at.has_value();
    row.first_seen = std::move(span.first.text);
    row.last_seen = std::move(span.last.text);
    auto& exit = any_read ? span.exit_read : span.exit_unread;
    if (exit) row.last_exit_at = std::move(exit->text);
  }
  spans_.clear();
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
    if (const auto& t = a.activity_time.value()) timed.push_back({t->instant, &a});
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
  for (const auto& d : dates) out.insert(util::date_text(d));
  return out;
}

}  // namespace quorel::db
