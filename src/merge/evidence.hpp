// The person as the merge compares it, the kinds of evidence that two rows are one person, and
// the fingerprint that pins the evidence a user saw. Pure functions: no database, no clock.
#pragma once

#include "db/connection.hpp"
#include "db/queries/error.hpp"
#include "util/calendar.hpp"

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace quorel::db {
class ColumnCache;
}  // namespace quorel::db

namespace quorel::merge {

inline constexpr std::string_view kInvalidEvidence = "merge_candidate_invalid_evidence";

// One row of `individuals` as every merge operation reads it (the fourteen columns of
// kMergePersonColumns).
struct MergePerson {
  std::string uuid;
  std::string source;  // "zuv" or "local", compared exactly
  std::string full_name;
  std::optional<std::string> full_name_plain;
  std::optional<std::string> full_name_masked_override;
  std::optional<std::string> identity_number;
  std::optional<std::string> identity_number_plain;
  std::optional<std::string> identity_number_masked_override;
  std::optional<std::int32_t> individual_type;
  std::optional<util::UtcStamp> deleted_at;
  std::optional<std::string> merged_into_uuid;
  std::int32_t visible_weekdays = 127;
  bool show_in_planning = true;
  std::optional<std::int64_t> sort_order;

  bool operator==(const MergePerson&) const = default;
};

// The fourteen columns, in MergePerson's order, for SELECT lists.
extern const char* const kMergePersonColumns;

// Reads the current row by column name; a column that does not decode is the read's error text.
// `columns`, when given, keeps where the columns were found across the rows of one statement.
db::Result<MergePerson> decode_merge_person(const db::Statement& row, db::ColumnCache* columns = nullptr);
// The same for a row that holds only the ten columns a person's identity is decided on (uuid to
// deleted_at); the other fields keep their defaults.
db::Result<MergePerson> decode_person_identity(const db::Statement& row, db::ColumnCache* columns = nullptr);

// Strongest first; the value is the rank.
enum class MergeEvidence : std::uint8_t { plain_tc_exact = 0, masked_tc_and_name = 1, masked_name_only = 2, role_conflict = 3 };

std::string_view merge_evidence_text(MergeEvidence evidence);
// The exact, case-sensitive texts; anything else is kInvalidEvidence.
std::expected<MergeEvidence, std::string> parse_merge_evidence(std::string_view text);
// The list order of a stored evidence text: its rank, 3 for any other text.
int merge_evidence_rank(std::string_view text);

// White space dropped everywhere, the Turkish letters folded to their plain Latin base, '*'
// kept, everything else lower-cased by the full Unicode mapping.
std::string normalize_for_merge_compare(std::string_view text);
// Same non-zero length after normalising, at least `min_known` characters of `masked` other than
// '*', and every other character equal.
bool masked_text_matches(std::string_view masked, std::string_view clear, std::size_t min_known);
// Whether the Zuv person's name (plain, else masked) agrees with the local person's name.
bool merge_names_match(const MergePerson& zuv, const MergePerson& local, std::size_t min_known);
// The evidence that a and b are one person, or none; symmetric in a and b.
std::optional<MergeEvidence> classify_merge_evidence(const MergePerson& a, const MergePerson& b);

// SHA-256 (lower-case hex) of the seventeen texts of the pair and the evidence joined by U+001F.
// The caller passes the pair ordered by uuid.
std::string merge_evidence_fingerprint(const MergePerson& a, const MergePerson& b, MergeEvidence evidence);
// The same 64 characters in place, for the refresh that fingerprints every pair it finds.
using EvidenceFingerprint = std::array<char, 64>;
EvidenceFingerprint evidence_fingerprint_chars(const MergePerson& a, const MergePerson& b, MergeEvidence evidence);

// True when a's uuid sorts before b's by bytes (a prefix first).
bool uuid_before(std::string_view a, std::string_view b);
// The pair with the byte-wise smaller uuid first.
template <class T>
std::pair<const T&, const T&> order_pair_by_uuid(const T& a, const T& b) {
  if (uuid_before(b.uuid, a.uuid)) return {b, a};
  return {a, b};
}

// ---- what the refresh precomputes once per person -------------------------------------------

// Every text the classification looks at, normalised once.
struct PreparedMergePerson {
  enum class Source : std::uint8_t { zuv, local, other };
  Source source = Source::other;
  std::optional<std::int32_t> role;
  std::optional<std::string> valid_plain_tc;  // the 11 digits of a valid clear number
  std::u32string local_name;                  // normalised name when compared as the local side
  std::optional<std::u32string> zuv_plain_name;  // normalised clear name of the Zuv side
  std::u32string zuv_masked_name;             // normalised masked name of the Zuv side
  std::size_t zuv_masked_known = 0;           // its characters other than '*'
  std::optional<std::string> zuv_masked_tc;   // trimmed masked number when one is set
  bool deleted = false;
};

PreparedMergePerson prepare_merge_person(const MergePerson& p);
std::optional<MergeEvidence> classify_prepared(const PreparedMergePerson& a, const PreparedMergePerson& b);

}  // namespace quorel::merge
