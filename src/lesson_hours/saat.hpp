// The shared vocabulary of the lesson-hour write-back: the outcome codes, times of day, the local
// plans as the providers' rows see them, the slot claims and their conflict rule, and the steps
// of an apply that every provider route uses. Pure functions: no database, no provider.
#pragma once

#include "attendance/drafts.hpp"
#include "db/queries/people.hpp"
#include "lesson_hours/records.hpp"
#include "matching/names.hpp"
#include "plans/pairing.hpp"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace quorel::lesson_hours {

inline constexpr std::string_view kSaatUnmatched = "unmatched";
inline constexpr std::string_view kSaatNoActual = "no_actual";
inline constexpr std::string_view kSaatSame = "same";
inline constexpr std::string_view kSaatPartial = "partial";
inline constexpr std::string_view kSaatLocked = "locked";
inline constexpr std::string_view kSaatUpdate = "update";
inline constexpr std::string_view kSaatConflict = "conflict";

inline constexpr std::string_view kSaatRowNotFound = "kayıt bulunamadı (gün değişmiş olabilir)";
inline constexpr std::string_view kSaatNoResult = "iç hata: sonuç bulunamadı";
inline constexpr std::string_view kSaatNotVerified = "doğrulanamadı (liste alınamadı)";

// A time of day since midnight, below 24 h, with the fraction of a second the source carried.
using SaatTime = std::chrono::nanoseconds;

// "HH:MM" of a time of day; seconds are never shown.
std::string saat_hhmm(SaatTime t);
// A "%H:%M" text, or the strict reader's reason.
std::expected<SaatTime, std::string> parse_saat_hhmm(std::string_view text);
// Adds whole minutes, wrapping past midnight.
SaatTime add_saat_minutes(SaatTime t, std::uint32_t minutes);
// Whether two times have the same hour and minute.
bool same_hour_minute(SaatTime a, SaatTime b);

// One local plan of the date as the lesson-hour rows see it.
struct SaatPlanItem {
  std::vector<std::string> students;  // person uuids, in the plan's order
  SaatTime start{};
  std::optional<SaatTime> actual_start;
  bool attendance_complete = false;  // everyone present the whole window, or no camera check
};

// The drafts in order, each whose start reads as RFC 3339; the clock times are those written.
std::vector<SaatPlanItem> collect_saat_plan_items(std::span<const attendance::PlanDraft> drafts);

// The day's plans indexed by student, built once per day for the searches below.
class SaatPlanIndex {
 public:
  explicit SaatPlanIndex(std::span<const SaatPlanItem> items);
  std::span<const SaatPlanItem> items() const { return items_; }
  struct PersonPlans {
    std::vector<std::size_t> index;                    // into items, in list order
    std::vector<plans::OverlapCandidate> candidates;  // the same plans
  };
  const PersonPlans* of(std::string_view person) const;

 private:
  std::span<const SaatPlanItem> items_;
  std::unordered_map<std::string, PersonPlans> by_person_;
};

// The plan of that person a provider row at that start belongs to: the first one starting exactly
// then, else the one overlapping the row's window most (at least a minute; a later one wins ties;
// both windows are the row's length).
const SaatPlanItem* find_saat_plan_item(std::string_view person, SaatTime start, std::uint32_t duration_minutes,
                                        const SaatPlanIndex& plans);
const SaatPlanItem* find_saat_plan_item(std::string_view person, SaatTime start, std::uint32_t duration_minutes,
                                        std::span<const SaatPlanItem> items);

// The time slot one preview row holds in the provider. People keys carry their role
// ("student:…", "educator:…") so that a student and an educator with the same number are not
// taken for one person; an empty key never matches.
struct SaatSlotClaim {
  std::vector<std::string> people;
  SaatTime start{};
  std::uint32_t duration_minutes = 0;
  bool is_update = false;
};
std::string saat_student_key(std::string_view number);
std::string saat_educator_key(std::string_view number);

// True for each update claim whose interval strictly overlaps that of another claim sharing a
// non-empty person key with it; ends wrap past midnight.
std::vector<bool> flag_saat_slot_conflicts(std::span<const SaatSlotClaim> claims);

// The start a preview row claims: an update its proposed time (else its slot), any other row the
// time the provider holds now.
SaatTime saat_claimed_start(const SaatPreviewRow& row, SaatTime slot, SaatTime current);
// The claim of a row that holds a slot of its own, with its student's and its educator's keys.
SaatSlotClaim saat_row_claim(const SaatPreviewRow& row, SaatTime slot, SaatTime current, std::string student_key,
                             std::string educator_key, std::uint32_t duration_minutes);

// The claims of the rows built from `records`, pair by pair (the shorter list decides), each made
// by claim(record, row).
template <class Record, class Claim>
std::vector<SaatSlotClaim> saat_row_claims(std::span<const Record> records, std::span<const SaatPreviewRow> rows,
                                           Claim&& claim) {
  std::vector<SaatSlotClaim> out;
  const std::size_t n = std::min(records.size(), rows.size());
  out.reserve(n);
  for (std::size_t i = 0; i < n; ++i) out.push_back(claim(records[i], rows[i]));
  return out;
}

// For a provider whose rows claim one slot each: the rows whose claim conflicts turn to "conflict".
void mark_saat_conflicts(std::span<SaatPreviewRow> rows, std::span<const SaatSlotClaim> claims);

// A live person as the person matching reads it.
struct SaatCandidate {
  std::string uuid;
  std::string masked_name;
  std::optional<std::string> masked_tc;
  std::optional<std::string> existing_plain_name;
  std::optional<std::string> existing_plain_tc;
};
std::vector<SaatCandidate> saat_candidates(std::span<const db::IndividualIdentityRow> people);

// A provider's student resolved to a local person.
struct SaatPersonMatch {
  std::string uuid;
  bool uncertain = false;
};
using SaatStudentMap = std::unordered_map<std::string, SaatPersonMatch>;

// What a classifier needs of one provider record.
struct SaatClassifyInput {
  std::optional<SaatPersonMatch> student;
  SaatTime slot{};
  SaatTime compare_start{};  // the start "same" is judged against
  std::optional<SaatTime> also_same;  // a second start that counts as "same" too
  std::uint32_t duration_minutes = 40;
  bool locked = false;
};
struct SaatClassified {
  std::string action;
  std::optional<SaatTime> proposed;
  bool low_confidence = false;
};
// The first rule that holds: no student or no plan "unmatched", no actual start "no_actual", the
// actual start at the compared start's hour and minute "same", attendance not complete
// "partial", locked "locked", else "update".
SaatClassified classify_saat_record(const SaatClassifyInput& in, const SaatPlanIndex& plans);
// One preview row: the provider's own texts beside the classification of its record.
SaatPreviewRow make_saat_preview_row(std::string id, std::string save_ref, std::chrono::year_month_day date,
                                     SaatTime slot, std::string student_name, std::string educator_name,
                                     std::optional<SaatTime> current, SaatClassified c);

// The preview rows of a provider's records, one a record: input(record) is what the classifier
// reads of it, to which the record's first student is added as `students` knows them by
// student_key(person) (if it has one and they do); row(record, classified) is its row.
template <class Record, class Key, class Input, class Row>
std::vector<SaatPreviewRow> saat_preview_rows(std::span<const Record> records, const SaatStudentMap& students,
                                              const SaatPlanIndex& plans, Key&& student_key, Input&& input,
                                              Row&& row) {
  std::vector<SaatPreviewRow> rows;
  rows.reserve(records.size());
  for (const auto& r : records) {
    SaatClassifyInput in = input(r);
    if (!r.students.empty()) {
      if (auto it = students.find(student_key(r.students.front())); it != students.end()) in.student = it->second;
    }
    rows.push_back(row(r, classify_saat_record(in, plans)));
  }
  return rows;
}

// Copies of the rows, in order.
std::vector<ApplyItemView> clone_saat_rows(std::span<const ApplyItemView> rows);

// The results in the rows' order, each taken out of the map by the row's id; a row without one
// gets kSaatNoResult.
std::vector<SaatApplyResult> map_saat_rows_with_lookup(std::span<const ApplyItemView> rows,
                                                       std::unordered_map<std::string, SaatApplyResult> results);

// The write order of the rows: those moving earlier by current start ascending, then those moving
// later by current start descending, then the rest in input order.
std::vector<std::size_t> collect_time_shifts(std::span<const ApplyItemView> rows,
                                             const std::unordered_map<std::string, SaatTime>& current);

// Whether the row's date is the apply date (a row of another date would be written on the wrong
// day).
bool saat_row_on_date(const ApplyItemView& row, std::chrono::year_month_day date);

}  // namespace quorel::lesson_hours
