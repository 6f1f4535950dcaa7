#include "matching/scraped_rows.hpp"

#include "util/utf8.hpp"

namespace quorel::matching {

ScrapedRow make_scraped_row(std::string name, std::optional<std::string> identity_number,
                            std::vector<std::string> columns) {
  ScrapedRow row;
  row.folded = fold_name(name);
  row.name = std::move(name);
  if (identity_number) row.identity_digits = ascii_digits(*identity_number);
  row.identity_number = std::move(identity_number);
  row.columns = std::move(columns);
  return row;
}

namespace {
template <class Keep>
std::vector<std::size_t> scraped_indexes_where(std::span<const ScrapedRow> rows, Keep keep) {
  std::vector<std::size_t> out;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (keep(rows[i])) out.push_back(i);
  }
  return out;
}
}  // namespace

std::vector<std::size_t> collect_indexes_by_identity_digits(std::span<const ScrapedRow> rows, std::string_view digits) {
  return scraped_indexes_where(rows, [&](const ScrapedRow& r) { return r.identity_digits && *r.identity_digits == digits; });
}

std::vector<std::size_t> collect_indexes_by_identity_pattern(std::span<const ScrapedRow> rows,
                                                            const IdentityDigitPattern& pattern) {
  return scraped_indexes_where(
      rows, [&](const ScrapedRow& r) { return r.identity_digits && digits_match_pattern(pattern, *r.identity_digits); });
}

std::vector<std::size_t> collect_indexes_by_fuzzy_name(std::span<const ScrapedRow> rows, const MaskedNameParts& parts) {
  return scraped_indexes_where(rows, [&](const ScrapedRow& r) { return name_matches_fuzzy(parts, r.folded); });
}

std::vector<std::size_t> collect_indexes_by_folded_name(std::span<const ScrapedRow> rows, std::string_view folded_name) {
  return scraped_indexes_where(rows, [&](const ScrapedRow& r) { return r.folded.text == folded_name; });
}

std::vector<std::string> collect_cells_at_columns(std::span<const std::string> cells,
                                                  std::span<const std::size_t> positions) {
  std::vector<std::string> out;
  for (std::size_t p : positions) {
    if (p >= cells.size()) continue;
    auto cell = util::trim_white_space(cells[p]);
    if (!cell.empty()) out.emplace_back(cell);
  }
  return out;
}

std::vector<ScrapedRow> collect_distinct_mebbis_rows(std::span<const ScrapedRow> rows, MebbisRowKeys& seen) {
  std::vector<ScrapedRow> out;
  for (const auto& r : rows) {
    if (seen.emplace(r.folded.text, r.identity_digits).second) out.push_back(r);
  }
  return out;
}

}  // namespace quorel::matching
