#include "db/queries/activity_times.hpp"

#include <algorithm>
#include <cstdint>
#include <utility>

namespace quorel::db {

using namespace std::chrono;
using util::parse_rfc3339;

FirstLastTimes group_rows_by_key(std::vector<KeyedTimeRow> rows) {
  // Groups in the order of each key's first row, each holding its rows whose time reads.
  std::unordered_map<std::string, std::size_t> group_of;
  std::vector<std::pair<std::string, std::vector<util::InstantText>>> groups;
  for (auto& row : rows) {
    auto [it, fresh] = group_of.try_emplace(row.key, groups.size());
    if (fresh) groups.emplace_back(row.key, std::vector<util::InstantText>{});
    if (row.time.value()) groups[it->second].second.push_back(std::move(row.time));
  }

  FirstLastTimes out;
  for (auto& [key, times] : groups) {
    auto ends = pick_day_ends(times.size(), [&times](std::size_t i) {
      return DayReading{times[i].value()->instant, times[i].text()};
    });
    if (!ends) continue;
    const auto& first = *times[ends->first].value();
    const auto& last = *times[ends->last].value();
    // The offset is whole minutes, so the minute boundary of the instant is that of its local time.
    out.first_times.emplace(key, util::OffsetInstant{floor<minutes>(first.instant), first.offset});
    if (duration_cast<seconds>(last.instant - first.instant).count() > 59) {
      out.last_times.emplace(key, last);
    }
  }
  return out;
}

bool picked_over(DayEnd end, const DayReading& a, const DayReading& b) {
  if (a.at.has_value() != b.at.has_value()) return a.at.has_value();
  const bool first = end == DayEnd::first;
  if (a.at && *a.at != *b.at) return first ? *a.at < *b.at : *a.at > *b.at;
  if (a.text != b.text) return first ? a.text < b.text : a.text > b.text;
  return first ? a.id < b.id : a.id > b.id;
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

namespace {

DayReading reading_of(const DayActivity& a) {
  const auto& t = a.activity_time.value();
  return DayReading{t ? std::optional(t->instant) : std::nullopt, a.activity_time.text(), a.uuid};
}

}  // namespace

PersonDaySummary summarize_person_day(std::vector<DayActivity> activities) {
  std::vector<const DayActivity*> timed;
  for (const auto& a : activities) {
    if (a.activity_time.value()) timed.push_back(&a);
  }
  PersonDaySummary out;
  auto ends = pick_day_ends(timed.size(), [&timed](std::size_t i) { return reading_of(*timed[i]); });
  if (!ends) return out;
  const auto& first = *timed[ends->first];
  const auto& last = *timed[ends->last];
  out.first = DayActivityRef{first.uuid, first.activity_time};
  if (duration_cast<seconds>(last.activity_time.value()->instant - first.activity_time.value()->instant).count() >= 60) {
    out.last = DayActivityRef{last.uuid, last.activity_time};
  }
  return out;
}

std::unordered_map<std::string, PersonDayEntry> collect_person_day_summaries(
    std::unordered_map<std::string, std::vector<DayActivity>> by_person) {
  std::unordered_map<std::string, PersonDayEntry> out;
  for (auto& [uuid, list] : by_person) {
    auto ends = pick_day_ends(list.size(), [&list](std::size_t i) { return reading_of(list[i]); });
    const bool last_is_entry = ends && list[ends->last].activity_type == "entry";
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
