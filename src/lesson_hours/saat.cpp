#include "lesson_hours/saat.hpp"

#include "util/calendar.hpp"
#include "wire/text.hpp"

#include <algorithm>

namespace quorel::lesson_hours {

namespace {

constexpr SaatTime kSaatDay = std::chrono::hours(24);

SaatTime clock_of(const util::OffsetInstant& p) {
  const auto local = p.instant.time_since_epoch() + std::chrono::duration_cast<std::chrono::nanoseconds>(p.offset);
  auto t = local % kSaatDay;
  if (t < SaatTime::zero()) t += kSaatDay;
  return t;
}

}  // namespace

std::string saat_hhmm(SaatTime t) { return util::hhmm(std::chrono::duration_cast<std::chrono::minutes>(t)); }

std::expected<SaatTime, std::string> parse_saat_hhmm(std::string_view text) {
  auto t = util::parse_time_hm_checked(text);
  if (!t) return std::unexpected(t.error());
  return std::chrono::duration_cast<SaatTime>(*t);
}

SaatTime add_saat_minutes(SaatTime t, std::uint32_t minutes) {
  // 64-bit nanoseconds hold any 32-bit count of minutes.
  return (t + std::chrono::minutes(static_cast<std::int64_t>(minutes))) % kSaatDay;
}

bool same_hour_minute(SaatTime a, SaatTime b) {
  return std::chrono::duration_cast<std::chrono::minutes>(a) == std::chrono::duration_cast<std::chrono::minutes>(b);
}

std::vector<SaatPlanItem> collect_saat_plan_items(std::span<const attendance::PlanDraft> drafts) {
  std::vector<SaatPlanItem> out;
  out.reserve(drafts.size());
  for (const auto& d : drafts) {
    SaatPlanItem item;
    for (const auto& s : d.students)
      if (s.zuv_uuid) item.students.push_back(*s.zuv_uuid);
    item.start = clock_of(d.start_at);
    if (d.actual_start_at) {
      if (const auto& a = d.actual_start_at->value()) item.actual_start = clock_of(*a);
    }
    item.attendance_complete = d.cell_status == attendance::AttendanceCellStatus::attended_on_time ||
                               d.cell_status == attendance::AttendanceCellStatus::exempt;
    out.push_back(std::move(item));
  }
  return out;
}

SaatPlanIndex::SaatPlanIndex(std::span<const SaatPlanItem> items) : items_(items) {
  for (std::size_t i = 0; i < items.size(); ++i) {
    for (const auto& s : items[i].students) {
      auto& p = by_person_[s];
      // A student listed twice in one plan is one candidate.
      if (!p.index.empty() && p.index.back() == i) continue;
      p.index.push_back(i);
      p.candidates.push_back(plans::OverlapCandidate{items[i].start, {s}});
    }
  }
}

const SaatPlanIndex::PersonPlans* SaatPlanIndex::of(std::string_view person) const {
  auto it = by_person_.find(std::string(person));
  return it == by_person_.end() ? nullptr : &it->second;
}

const SaatPlanItem* find_saat_plan_item(std::string_view person, SaatTime start, std::uint32_t duration_minutes,
                                        const SaatPlanIndex& plans) {
  const auto* mine = plans.of(person);
  if (!mine) return nullptr;
  for (std::size_t i : mine->index)
    if (plans.items()[i].start == start) return &plans.items()[i];
  auto best = plans::find_best_overlap_plan(person, start, duration_minutes, mine->candidates);
  if (!best) return nullptr;
  return &plans.items()[mine->index[best->index]];
}

const SaatPlanItem* find_saat_plan_item(std::string_view person, SaatTime start, std::uint32_t duration_minutes,
                                        std::span<const SaatPlanItem> items) {
  return find_saat_plan_item(person, start, duration_minutes, SaatPlanIndex(items));
}

std::string saat_student_key(std::string_view number) {
  return number.empty() ? std::string() : "student:" + std::string(number);
}
std::string saat_educator_key(std::string_view number) {
  return number.empty() ? std::string() : "educator:" + std::string(number);
}

std::vector<bool> flag_saat_slot_conflicts(std::span<const SaatSlotClaim> claims) {
  std::vector<bool> flags(claims.size(), false);
  // Only claims that share a person can conflict: each update looks at the claims of its people,
  // not at the whole day.
  std::unordered_map<std::string_view, std::vector<std::size_t>> by_person;
  for (std::size_t i = 0; i < claims.size(); ++i) {
    for (const auto& p : claims[i].people) {
      if (p.empty()) continue;
      auto& list = by_person[p];
      if (list.empty() || list.back() != i) list.push_back(i);
    }
  }
  for (std::size_t i = 0; i < claims.size() && !by_person.empty(); ++i) {
    const auto& q = claims[i];
    if (!q.is_update) continue;
    const SaatTime q_end = add_saat_minutes(q.start, q.duration_minutes);
    for (const auto& p : q.people) {
      if (p.empty() || flags[i]) continue;
      for (std::size_t j : by_person[p]) {
        if (j == i) continue;
        const auto& r = claims[j];
        const SaatTime r_end = add_saat_minutes(r.start, r.duration_minutes);
        if (r.start < q_end && q.start < r_end) {
          flags[i] = true;
          break;
        }
      }
    }
  }
  return flags;
}

SaatTime saat_claimed_start(const SaatPreviewRow& row, SaatTime slot, SaatTime current) {
  if (row.action != kSaatUpdate) return current;
  if (row.proposed) {
    if (auto p = parse_saat_hhmm(*row.proposed)) return *p;
  }
  return slot;
}

SaatSlotClaim saat_row_claim(const SaatPreviewRow& row, SaatTime slot, SaatTime current, std::string student_key,
                             std::string educator_key, std::uint32_t duration_minutes) {
  SaatSlotClaim c;
  c.is_update = row.action == kSaatUpdate;
  c.start = saat_claimed_start(row, slot, current);
  c.people = {std::move(student_key), std::move(educator_key)};
  c.duration_minutes = duration_minutes;
  return c;
}

void mark_saat_conflicts(std::span<SaatPreviewRow> rows, std::span<const SaatSlotClaim> claims) {
  auto flags = flag_saat_slot_conflicts(claims);
  for (std::size_t i = 0; i < flags.size(); ++i)
    if (flags[i]) rows[i].action = kSaatConflict;
}

std::vector<SaatCandidate> saat_candidates(std::span<const db::IndividualIdentityRow> people) {
  std::vector<SaatCandidate> out;
  out.reserve(people.size());
  for (const auto& p : people)
    out.push_back({p.uuid, p.full_name, p.identity_number, p.full_name_plain, p.identity_number_plain});
  return out;
}

SaatClassified classify_saat_record(const SaatClassifyInput& in, const SaatPlanIndex& plans) {
  SaatClassified out;
  if (!in.student) {
    out.action = kSaatUnmatched;
    return out;
  }
  out.low_confidence = in.student->uncertain;
  const SaatPlanItem* plan = find_saat_plan_item(in.student->uuid, in.slot, in.duration_minutes, plans);
  if (!plan) {
    out.action = kSaatUnmatched;
    return out;
  }
  if (!plan->actual_start) {
    out.action = kSaatNoActual;
    return out;
  }
  const SaatTime actual = *plan->actual_start;
  out.proposed = actual;
  if (same_hour_minute(in.compare_start, actual) || (in.also_same && same_hour_minute(*in.also_same, actual))) {
    out.action = kSaatSame;
  } else if (!plan->attendance_complete) {
    out.action = kSaatPartial;
  } else if (in.locked) {
    out.action = kSaatLocked;
  } else {
    out.action = kSaatUpdate;
  }
  return out;
}

std::vector<ApplyItemView> clone_saat_rows(std::span<const ApplyItemView> rows) {
  return std::vector<ApplyItemView>(rows.begin(), rows.end());
}

std::vector<SaatApplyResult> map_saat_rows_with_lookup(std::span<const ApplyItemView> rows,
                                                       std::unordered_map<std::string, SaatApplyResult> results) {
  std::vector<SaatApplyResult> out;
  out.reserve(rows.size());
  for (const auto& row : rows) {
    auto it = results.find(row.id);
    if (it == results.end()) {
      out.push_back({row.id, false, std::string(kSaatNoResult)});
      continue;
    }
    out.push_back(std::move(it->second));
    results.erase(it);
  }
  return out;
}

std::vector<std::size_t> collect_time_shifts(std::span<const ApplyItemView> rows,
                                             const std::unordered_map<std::string, SaatTime>& current) {
  std::vector<std::pair<SaatTime, std::size_t>> earlier, later;
  std::vector<std::size_t> rest;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (!current.empty()) {
      auto proposed = parse_saat_hhmm(rows[i].proposed);
      auto it = current.find(rows[i].id);
      if (proposed && it != current.end()) {
        if (*proposed < it->second) {
          earlier.emplace_back(it->second, i);
          continue;
        }
        if (*proposed > it->second) {
          later.emplace_back(it->second, i);
          continue;
        }
      }
    }
    rest.push_back(i);
  }
  std::stable_sort(earlier.begin(), earlier.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::stable_sort(later.begin(), later.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  std::vector<std::size_t> out;
  out.reserve(rows.size());
  for (const auto& e : earlier) out.push_back(e.second);
  for (const auto& l : later) out.push_back(l.second);
  out.insert(out.end(), rest.begin(), rest.end());
  return out;
}

bool saat_row_on_date(const ApplyItemView& row, std::chrono::year_month_day date) {
  auto d = util::parse_date_checked(row.tarih);
  return d && *d == date;
}

SaatPreviewRow make_saat_preview_row(std::string id, std::string save_ref, std::chrono::year_month_day date,
                                     SaatTime slot, std::string student_name, std::string educator_name,
                                     std::optional<SaatTime> current, SaatClassified c) {
  SaatPreviewRow row;
  row.id = std::move(id);
  row.save_ref = std::move(save_ref);
  row.tarih = util::date_text(date);
  row.slot = saat_hhmm(slot);
  row.ogrenci_ad = std::move(student_name);
  row.personel_ad = std::move(educator_name);
  if (current) row.current = saat_hhmm(*current);
  if (c.proposed) row.proposed = saat_hhmm(*c.proposed);
  row.action = std::move(c.action);
  row.low_confidence = c.low_confidence;
  return row;
}

}  // namespace quorel::lesson_hours
