#include "db/queries/merge_candidates.hpp"

#include <sqlite3.h>

#include <cstdint>

namespace quorel::db {

namespace {

std::string_view text_at(sqlite3_stmt* st, int i) {
  const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(st, i));
  if (!p) return {};
  return {p, static_cast<std::size_t>(sqlite3_column_bytes(st, i))};
}

void append_raw(std::string& out, const void* p, std::size_t n) { out.append(static_cast<const char*>(p), n); }

}  // namespace

Result<void> for_each_row_image(
    Connection& conn, std::string_view sql,
    const std::function<Result<void>(std::string_view image, const Statement& row)>& on_row) {
  auto st = conn.prepare(sql);
  if (!st) return std::unexpected(std::move(st.error()));
  return for_each_row_image(*st, on_row);
}

Result<void> for_each_row_image(
    Statement& st, const std::function<Result<void>(std::string_view image, const Statement& row)>& on_row) {
  ResetOnExit reset(st);
  std::string image;
  while (true) {
    auto row = st.step();
    if (!row) return std::unexpected(std::move(row.error()));
    if (!*row) return {};
    sqlite3_stmt* h = st.handle();
    image.clear();
    const int columns = sqlite3_column_count(h);
    for (int i = 0; i < columns; ++i) {
      // Each value is read in its own storage class, so reading it converts nothing.
      const int type = sqlite3_column_type(h, i);
      image.push_back(static_cast<char>(type));
      switch (type) {
        case SQLITE_INTEGER: {
          const sqlite3_int64 v = sqlite3_column_int64(h, i);
          append_raw(image, &v, sizeof v);
          break;
        }
        case SQLITE_FLOAT: {
          const double v = sqlite3_column_double(h, i);
          append_raw(image, &v, sizeof v);
          break;
        }
        case SQLITE_TEXT:
        case SQLITE_BLOB: {
          const void* p = type == SQLITE_TEXT ? static_cast<const void*>(sqlite3_column_text(h, i))
                                              : sqlite3_column_blob(h, i);
          const auto n = static_cast<std::uint32_t>(sqlite3_column_bytes(h, i));
          append_raw(image, &n, sizeof n);
          if (n) append_raw(image, p, n);
          break;
        }
        default:
          break;
      }
    }
    if (auto r = on_row(image, st); !r) return r;
  }
}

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
