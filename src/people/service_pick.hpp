// The normalisation of a transport-service choice before it is stored: the person's standing
// preference and a plan student's service fields go through the same rules.
#pragma once

#include "people/records.hpp"

#include <nlohmann/json.hpp>

#include <expected>
#include <optional>
#include <string>

namespace quorel::people {

inline constexpr std::size_t kMaxNoteChars = 200;

// Trimmed of white space at both ends; none when absent or empty after trimming; "invalid_note"
// beyond 200 characters (scalar values, not bytes).
std::expected<std::optional<std::string>, std::string> normalize_note(const std::optional<std::string>& note);
// The pickup note: normalize_note.
std::expected<std::optional<std::string>, std::string> normalize_service_note(const std::optional<std::string>& note);

struct NormalizedReturn {
  std::optional<std::int64_t> return_service_id;
  ReturnServiceMode mode = ReturnServiceMode::same;
  std::optional<std::string> return_note;
};

// The return part of a choice. Without a pickup service: same, nothing else. none: nothing.
// same: the return note. other: "service_not_found" without a return service (before the note
// is looked at); the pickup service again means same; else that service.
std::expected<NormalizedReturn, std::string> normalize_return(bool has_pickup, std::optional<std::int64_t> pickup_id,
                                                              ReturnServiceMode mode,
                                                              std::optional<std::int64_t> return_service_id,
                                                              const std::optional<std::string>& return_note);

// The choice as it is to be stored, or "invalid_note" / "service_not_found". Without a pickup
// service everything else is dropped, whatever was sent.
std::expected<StudentServicePick, std::string> normalize_service_pick(const StudentServicePick& pick);

// The pick as a generic value: "service_id", "note", "return_service_mode", "return_service_id",
// "return_note", absent values as null.
nlohmann::json student_service_pick_to_value(const StudentServicePick& pick);

}  // namespace quorel::people
