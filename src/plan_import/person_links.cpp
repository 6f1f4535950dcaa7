#include "plan_import/person_links.hpp"

#include "db/pool.hpp"
#include "plan_import/provider_kind.hpp"

namespace quorel::plan_import {

namespace {

constexpr std::string_view kLivePersonSql =
    "SELECT EXISTS(SELECT 1 FROM individuals WHERE uuid = ?1 AND individual_type = ?2 AND deleted_at IS NULL AND "
    "merged_into_uuid IS NULL)";
constexpr std::string_view kUpsertLinkSql =
    "INSERT INTO external_person_links (provider, external_kind, external_id, zuv_uuid, ignored, decided_at) "
    "VALUES (?, ?, ?, ?, ?, datetime('now')) ON CONFLICT(provider, external_kind, external_id) DO UPDATE SET "
    "zuv_uuid = excluded.zuv_uuid, ignored = excluded.ignored, decided_at = datetime('now')";

std::optional<std::int64_t> link_individual_type(std::string_view kind) {
  if (kind == "student") return 1;
  if (kind == "educator") return 2;
  return std::nullopt;
}

}  // namespace

std::expected<void, PlanImportError> save_person_links(db::Pool& pool, std::string_view provider,
                                                       std::span<const PersonLinkDecision> decisions) {
  if (!parse_provider_kind(provider)) return std::unexpected(PlanImportError::unknown_provider());
  auto conn = pool.acquire();
  if (!conn) return std::unexpected(PlanImportError::internal(conn.error()));
  db::Connection& c = **conn;
  // The transaction rolls back as it is dropped on every early return below, before the
  // connection goes back to the pool.
  auto tx = db::Transaction::immediate(c);
  if (!tx) return std::unexpected(PlanImportError::internal(tx.error()));
  auto live = c.prepare(kLivePersonSql);
  if (!live) return std::unexpected(PlanImportError::internal(live.error()));
  auto upsert = c.prepare(kUpsertLinkSql);
  if (!upsert) return std::unexpected(PlanImportError::internal(upsert.error()));
  auto fail = [&](PlanImportError e) -> std::expected<void, PlanImportError> {
    live->reset();
    upsert->reset();
    (void)tx->rollback();
    return std::unexpected(std::move(e));
  };
  for (const auto& d : decisions) {
    auto type = link_individual_type(d.kind);
    if (!type) return fail(PlanImportError::person_unavailable());
    if (d.zuv_uuid) {
      live->reset();
      if (auto b = live->bind_all(*d.zuv_uuid, *type); !b) return fail(PlanImportError::internal(b.error()));
      auto row = live->step();
      if (!row) return fail(PlanImportError::internal(row.error()));
      bool exists = *row && live->get<bool>(0);
      live->reset();
      if (!exists) return fail(PlanImportError::person_unavailable());
    }
    upsert->reset();
    if (auto b = upsert->bind_all(provider, d.kind, d.external_id, d.zuv_uuid, d.ignored); !b)
      return fail(PlanImportError::internal(b.error()));
    if (auto r = upsert->run(); !r) return fail(PlanImportError::internal(r.error()));
  }
  live->reset();
  upsert->reset();
  if (auto r = tx->commit(); !r) return fail(PlanImportError::internal(r.error()));
  return {};
}

}  // namespace quorel::plan_import
