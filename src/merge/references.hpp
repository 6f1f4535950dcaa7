// The reads the merge preview and the merge itself share: the pair's pending candidate, the rows
// that refer to the source, and the educator screens that follow a person. Each runs on the
// connection given (a plain pooled one for the preview, the merge transaction's for the merge).
#pragma once

#include "db/connection.hpp"
#include "merge/choices.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quorel::merge {

inline constexpr std::string_view kScreenConfigInvalid = "screen_config_invalid";

// The evidence text and fingerprint of the pair's pending candidate, the pair named in any order.
struct PendingCandidate {
  std::string evidence;
  std::string evidence_fingerprint;
};
db::Result<std::optional<PendingCandidate>> read_pending_candidate(db::Connection& conn, const std::string& a,
                                                                   const std::string& b);

// The pending candidate of the pair as a merge accepts it: none is "merge_candidate_stale", an
// unknown evidence text kInvalidEvidence, a stored role conflict "merge_role_mismatch".
db::Result<std::pair<MergeEvidence, std::string>> require_pending_candidate(db::Connection& conn,
                                                                            const std::string& source,
                                                                            const std::string& target);

// One educator_session_tracking screen and its configuration, parsed.
struct EducatorScreen {
  std::int64_t id = 0;
  nlohmann::json config;
};
// Every screen of that kind in the engine's order; a configuration that is not JSON fails the
// whole read with kScreenConfigInvalid.
db::Result<std::vector<EducatorScreen>> read_educator_screens(db::Connection& conn);
// Whether the configuration names `uuid` as its educator, byte for byte.
bool screen_follows(const nlohmann::json& config, std::string_view uuid);

// The nine counts of the rows that refer to the person, one statement each.
db::Result<MergeReferenceCounts> count_merge_references(db::Connection& conn, const std::string& uuid);

}  // namespace quorel::merge
