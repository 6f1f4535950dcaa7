// The lesson-hour write-back's records: the preview row a provider's day gives, the rows the user
// chose to write, the outcome of writing one, and the counts of a run over several days.
#pragma once

#include "util/calendar.hpp"
#include "wire/record.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace quorel::lesson_hours {

// One lesson hour of the provider on one date, beside the local lesson it belongs to. Times are
// "HH:MM"; `action` is one of the kSaatAction* texts.
struct SaatPreviewRow {
  std::string id;
  std::string save_ref;
  std::string tarih;
  std::string slot;
  std::string ogrenci_ad;
  std::string personel_ad;
  std::optional<std::string> current;
  std::optional<std::string> proposed;
  std::string action;
  bool low_confidence = false;
  bool operator==(const SaatPreviewRow&) const = default;
};
QUOREL_WIRE_RECORD(SaatPreviewRow);

// One row of the lesson-hour preview the user chose to write, carried back unchanged.
struct ApplyItemView {
  std::string id;
  std::string save_ref;
  std::string tarih;
  std::string proposed;
  bool operator==(const ApplyItemView&) const = default;
};
QUOREL_WIRE_RECORD(ApplyItemView);

// The date of a lesson-hour preview, "%Y-%m-%d": read with the body and judged by the preview once
// the database and the key are held, refused in the preview's own words ("bad date: " and the date
// reader's reason).
struct SaatPreviewBody {
  util::GivenDate date;
  bool operator==(const SaatPreviewBody&) const = default;
};
QUOREL_WIRE_RECORD(SaatPreviewBody);

// The body of the lesson-hour apply routes (the MEBBİS apply body is another record).
struct SaatApplyBody {
  std::vector<ApplyItemView> items;
  bool operator==(const SaatApplyBody&) const = default;
};
QUOREL_WIRE_RECORD(SaatApplyBody);

// The outcome of writing one row: ok when the provider holds the proposed start afterwards.
struct SaatApplyResult {
  std::string id;
  bool ok = false;
  std::string message;
  bool operator==(const SaatApplyResult&) const = default;
};
QUOREL_WIRE_RECORD(SaatApplyResult);

// The counts of one lesson-hour run over a range of days.
struct SaatApplySummary {
  std::uint32_t days = 0;
  std::uint32_t proposed = 0;
  std::uint32_t applied = 0;
  std::uint32_t failed = 0;
  std::uint32_t skipped_low_confidence = 0;
  std::uint32_t skipped_other = 0;
  std::uint32_t skipped_not_confirmed = 0;
  std::uint32_t day_errors = 0;
  bool operator==(const SaatApplySummary&) const = default;
};
QUOREL_WIRE_RECORD(SaatApplySummary);

// The summary as a stored or emitted value: the same keys in ascending byte order.
std::string write_saat_summary_value(const SaatApplySummary& summary);

}  // namespace quorel::lesson_hours
