// The plan check's records: the selection of checks a run performs, and the day results of the
// lesson-hour, completion and coverage checks.
#pragma once

#include "attendance/records.hpp"
#include "wire/record.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace quorel::plan_check {

// Which checks a run performs; every field defaults to off, so {} and [] select none.
struct CheckSelection {
  bool source = false;
  bool saat = false;
  bool completion = false;
  bool coverage = false;
  bool operator==(const CheckSelection&) const = default;
};
QUOREL_WIRE_RECORD(CheckSelection);

// A requested check that did not run: `detail` carries the provider's text only for
// "provider_error".
struct CheckFailure {
  std::string check;
  std::string reason;
  std::optional<std::string> detail;
  bool operator==(const CheckFailure&) const = default;
};
QUOREL_WIRE_RECORD(CheckFailure);

// A lesson-hour row that applying would write (the preview row without its write reference and
// action).
struct SaatCheckRow {
  std::string id;
  std::string tarih;
  std::string slot;
  std::string ogrenci_ad;
  std::string personel_ad;
  std::optional<std::string> current;
  std::optional<std::string> proposed;
  bool low_confidence = false;
  bool operator==(const SaatCheckRow&) const = default;
};
QUOREL_WIRE_RECORD(SaatCheckRow);

// One day's lesson-hour preview counted by action; a day whose preview failed has zero counts, no
// rows and the failure text.
struct SaatCheckDay {
  std::uint32_t update = 0;
  std::uint32_t low_confidence = 0;
  std::uint32_t same = 0;
  std::uint32_t unmatched = 0;
  std::uint32_t no_actual = 0;
  std::uint32_t partial = 0;
  std::uint32_t locked = 0;
  std::uint32_t conflict = 0;
  std::uint32_t other = 0;
  std::vector<SaatCheckRow> rows;
  std::optional<std::string> error;
  bool operator==(const SaatCheckDay&) const = default;
};
QUOREL_WIRE_RECORD(SaatCheckDay);

// One day's local lessons counted by how far their attendance is settled; `rows` are the judged
// lessons not attended on time, by start text.
struct CompletionDay {
  std::uint32_t checked = 0;
  std::uint32_t pending = 0;
  std::uint32_t provisional = 0;
  std::uint32_t camera_less = 0;
  std::uint32_t exempt = 0;
  std::vector<attendance::PlanActualsRow> rows;
  bool operator==(const CompletionDay&) const = default;
};
QUOREL_WIRE_RECORD(CompletionDay);

// A present student in no camera-checked lesson of the day; times are "HH:MM" cuts of the stored
// texts.
struct CoverageRow {
  std::string uuid;
  std::string first_entry;
  std::string last_exit;
  bool exit_read = false;
  std::uint32_t exempt_lessons = 0;
  bool operator==(const CoverageRow&) const = default;
};
QUOREL_WIRE_RECORD(CoverageRow);

struct CoverageDay {
  std::uint32_t present = 0;
  std::vector<CoverageRow> rows;
  bool operator==(const CoverageDay&) const = default;
};
QUOREL_WIRE_RECORD(CoverageDay);

}  // namespace quorel::plan_check
