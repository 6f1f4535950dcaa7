#include "db/queries/merge_candidates.hpp"

#include <sqlite3.h>

namespace quorel::db {

namespace {

std::string_view text_at(sqlite3_stmt* st, int i) {
  const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(st, i));
  if (!p) return {};
  return {p, static_cast<std::size_t>(sqlite3_column_bytes(st, i))};
}

}  // namespace

Result<void> for_each_merge_candidate_row(Connection& conn,
                                          const std::function<void(const MergeCandidateRowView&)>& on_row) {
  auto st = conn.prepare(
      "SELECT person_a_uuid, person_b_uuid, evidence, evidence_fingerprint, status, decided_at IS NOT NULL"
      " FROM person_merge_candidates");
  if (!st) return std::unexpected(std::move(st.error()));
  while (true) {
    auto row = st->step();
    if (!row) return std::unexpected(std::move(row.error()));
    if (!*row) return {};
    sqlite3_stmt* h = st->handle();
    MergeCandidateRowView view;
    view.person_a_uuid = text_at(h, 0);
    view.person_b_uuid = text_at(h, 1);
    view.evidence = text_at(h, 2);
    view.evidence_fingerprint = text_at(h, 3);
    view.status = text_at(h, 4);
    view.decided = sqlite3_column_int(h, 5) != 0;
    on_row(view);
  }
}

}  // namespace quorel::db
