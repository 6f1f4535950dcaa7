// The rows scraped from the MEBBİS people tables and the steps that find a local person among
// them. Each row's folded name and identity digits are taken once, when the row is made, so the
// many comparisons of a matching run do not fold again.
#pragma once

#include "matching/names.hpp"

#include <cstddef>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quorel::matching {

struct ScrapedRow {
  std::string name;
  std::optional<std::string> identity_number;
  std::vector<std::string> columns;  // the other cells of the row
  FoldedName folded;                 // of `name`
  std::optional<std::string> identity_digits;  // the ASCII digits of `identity_number`
};

ScrapedRow make_scraped_row(std::string name, std::optional<std::string> identity_number,
                            std::vector<std::string> columns = {});

// The positions (from 0) of the rows whose identity number has exactly these digits.
std::vector<std::size_t> collect_indexes_by_identity_digits(std::span<const ScrapedRow> rows, std::string_view digits);
// ... whose identity number fits the local person's masked identity number.
std::vector<std::size_t> collect_indexes_by_identity_pattern(std::span<const ScrapedRow> rows,
                                                            const IdentityDigitPattern& pattern);
// ... whose name fits the local person's masked name.
std::vector<std::size_t> collect_indexes_by_fuzzy_name(std::span<const ScrapedRow> rows, const MaskedNameParts& parts);
// ... whose folded name equals this folded name.
std::vector<std::size_t> collect_indexes_by_folded_name(std::span<const ScrapedRow> rows, std::string_view folded_name);

// The cells at these positions, trimmed, without the empty ones; positions past the row are skipped.
std::vector<std::string> collect_cells_at_columns(std::span<const std::string> cells,
                                                  std::span<const std::size_t> positions);

// A row's key: its folded name and, when it has an identity number, that number's digits.
using MebbisRowKeys = std::set<std::pair<std::string, std::optional<std::string>>>;
// The first row of each key not yet in `seen`, in order; `seen` grows with every row kept.
std::vector<ScrapedRow> collect_distinct_mebbis_rows(std::span<const ScrapedRow> rows, MebbisRowKeys& seen);

}  // namespace quorel::matching
