// The orders lists are put in before they are shown, compared, written or pruned. Every sort is
// stable (equal keys keep their input order) and texts compare by their UTF-8 bytes: no case
// folding, no locale, no Turkish collation, so "Zeynep" sorts before "ahmet" and "Çağrı" after
// both. Orders whose rows belong to other areas take the row's keys through small projections.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

namespace quorel::util {

// Byte order of UTF-8 texts: at the first differing byte the smaller (unsigned) byte first; a
// prefix first.
inline int compare_text_bytes(std::string_view a, std::string_view b) {
  const std::size_t n = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < n; ++i) {
    const auto x = static_cast<unsigned char>(a[i]);
    const auto y = static_cast<unsigned char>(b[i]);
    if (x != y) return x < y ? -1 : 1;
  }
  return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}
inline bool text_bytes_less(std::string_view a, std::string_view b) { return compare_text_bytes(a, b) < 0; }

// Stable sort by key(element) ascending; the keys are taken once per element, so a key that
// costs (a parse) is not recomputed in every comparison. `less` compares two keys.
template <class T, class Key, class Less>
void stable_sort_by_key(std::vector<T>& items, Key key, Less less) {
  using K = std::decay_t<decltype(key(items.front()))>;
  if (items.size() < 2) return;
  std::vector<std::pair<K, std::size_t>> keyed;
  keyed.reserve(items.size());
  for (std::size_t i = 0; i < items.size(); ++i) keyed.emplace_back(key(items[i]), i);
  std::stable_sort(keyed.begin(), keyed.end(), [&](const auto& a, const auto& b) { return less(a.first, b.first); });
  std::vector<T> sorted;
  sorted.reserve(items.size());
  for (auto& k : keyed) sorted.push_back(std::move(items[k.second]));
  items = std::move(sorted);
}

template <class T, class Key>
void stable_sort_by_key(std::vector<T>& items, Key key) {
  stable_sort_by_key(items, key, [](const auto& a, const auto& b) { return a < b; });
}

// Text keys in byte order; `descending` reverses the order of the keys only (ties keep input order).
template <class T, class TextOf>
void stable_sort_by_text(std::vector<T>& items, TextOf text_of, bool descending = false) {
  std::stable_sort(items.begin(), items.end(), [&](const T& a, const T& b) {
    return descending ? text_bytes_less(text_of(b), text_of(a)) : text_bytes_less(text_of(a), text_of(b));
  });
}

// ---- orders whose keys are fixed --------------------------------------------------------------

// People found with the same identity number: by `uuid`.
template <class Match>
void sort_duplicate_identity_matches(std::vector<Match>& matches) {
  stable_sort_by_text(matches, [](const Match& m) -> std::string_view { return m.uuid; });
}

// Backup files as (file name, path): the name descending, so the newest stamp comes first.
template <class File>
void sort_backup_files_newest_first(std::vector<File>& files) {
  stable_sort_by_text(files, [](const File& f) -> std::string_view { return std::get<0>(f); }, true);
}

// A job's triggers as (clock time, span_days): the clock time ascending.
template <class Trigger>
void sort_trigger_times(std::vector<Trigger>& triggers) {
  std::stable_sort(triggers.begin(), triggers.end(),
                   [](const Trigger& a, const Trigger& b) { return std::get<0>(a) < std::get<0>(b); });
}

// Lesson-hour rows moving later, as (new clock time, row position): the new time ascending.
template <class Shift>
void sort_later_shifts(std::vector<Shift>& shifts) {
  std::stable_sort(shifts.begin(), shifts.end(),
                   [](const Shift& a, const Shift& b) { return std::get<0>(a) < std::get<0>(b); });
}
// Rows moving earlier: the new time descending.
template <class Shift>
void sort_earlier_shifts(std::vector<Shift>& shifts) {
  std::stable_sort(shifts.begin(), shifts.end(),
                   [](const Shift& a, const Shift& b) { return std::get<0>(b) < std::get<0>(a); });
}

// One participant's lesson entries, as positions into the day's entries: by the start date-time
// that start_of(position) gives, ascending.
template <class StartOf>
void sort_participant_lessons(std::vector<std::size_t>& positions, StartOf start_of) {
  stable_sort_by_key(positions, [&](std::size_t p) { return start_of(p); });
}

// Activities: the `activity_time` text ascending (as text, not as a time).
template <class Activity>
void sort_activities_by_time(std::vector<Activity>& activities) {
  stable_sort_by_text(activities, [](const Activity& a) -> std::string_view { return a.activity_time; });
}

// (date-time, identifier, time text) triples: by instant, then the identifier's bytes.
template <class Triple>
void sort_time_pairs(std::vector<Triple>& triples) {
  std::stable_sort(triples.begin(), triples.end(), [](const Triple& a, const Triple& b) {
    if (std::get<0>(a) != std::get<0>(b)) return std::get<0>(a) < std::get<0>(b);
    return text_bytes_less(std::get<1>(a), std::get<1>(b));
  });
}

// References to texts: by the referenced text.
template <class Ref>
void sort_text_refs(std::vector<Ref>& refs) {
  stable_sort_by_text(refs, [](const Ref& r) -> std::string_view { return *r; });
}

// One person's session lessons: the start text (RFC 3339, compared as text) ascending.
template <class Row, class StartText>
void sort_session_detail_rows(std::vector<Row>& rows, StartText start_text) {
  stable_sort_by_text(rows, start_text);
}

// The live screen's per-person rows: the time text of the person's latest activity, descending.
template <class Row, class LatestText>
void sort_live_rows_latest_first(std::vector<Row>& rows, LatestText latest_text) {
  stable_sort_by_text(rows, latest_text, true);
}

// ---- orders given by the shape of their keys ----------------------------------------------------

// The pending screen's status ranks: "overdue" 0, "waiting_partner" 1, "grace" 2, any other 3.
inline int pending_status_rank(std::string_view status) {
  if (status == "overdue") return 0;
  if (status == "waiting_partner") return 1;
  if (status == "grace") return 2;
  return 3;
}

// By the status rank, then a text of the row.
template <class Row, class StatusOf, class TextOf>
void sort_pending_rows(std::vector<Row>& rows, StatusOf status_of, TextOf text_of) {
  std::stable_sort(rows.begin(), rows.end(), [&](const Row& a, const Row& b) {
    const int ra = pending_status_rank(status_of(a));
    const int rb = pending_status_rank(status_of(b));
    if (ra != rb) return ra < rb;
    return text_bytes_less(text_of(a), text_of(b));
  });
}

// The day's people: by the first present of two optional texts; rows with neither come after,
// among themselves by a third optional text, a missing one counting as "~". Each projection gives
// a const std::optional<std::string>&.
template <class Row, class FirstOf, class SecondOf, class ThirdOf>
void sort_day_people_rows(std::vector<Row>& rows, FirstOf first_of, SecondOf second_of, ThirdOf third_of) {
  auto key = [&](const Row& r) -> std::pair<bool, std::string_view> {
    const auto& a = first_of(r);
    if (a) return {false, *a};
    const auto& b = second_of(r);
    if (b) return {false, *b};
    const auto& c = third_of(r);
    return {true, c ? std::string_view(*c) : std::string_view("~")};
  };
  std::stable_sort(rows.begin(), rows.end(), [&](const Row& x, const Row& y) {
    const auto kx = key(x);
    const auto ky = key(y);
    if (kx.first != ky.first) return !kx.first;
    return text_bytes_less(kx.second, ky.second);
  });
}

// The educator session screen's lessons: by the instant that time_of(row) reads (an optional
// comparable value, taken once per row); a time that does not read comes before every valid one.
template <class Row, class TimeOf>
void sort_educator_session_lessons(std::vector<Row>& rows, TimeOf time_of) {
  stable_sort_by_key(rows, time_of, [](const auto& a, const auto& b) {
    if (!a) return static_cast<bool>(b);
    return b && *a < *b;
  });
}

}  // namespace quorel::util
