// Small list steps shared by several areas: first occurrences of texts, and the strings or the
// 64-bit integers of a JSON array.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <string>
#include <unordered_set>
#include <vector>

namespace quorel::util {

// The texts not yet in `seen`, each at its first occurrence, in input order; `seen` grows with
// every text kept.
std::vector<std::string> collect_distinct_texts(const std::vector<std::string>& texts,
                                                std::unordered_set<std::string>& seen);

// The string elements of a JSON array (anything else, or a value that is no array, gives none).
std::vector<std::string> collect_text_values(const nlohmann::json& array);

// The integer elements that fit a signed 64-bit value; fractions (1.0 included), larger numbers
// and every other kind are skipped.
std::vector<std::int64_t> collect_json_integers(const nlohmann::json& array);

}  // namespace quorel::util
