#include "merge/lookups.hpp"

#include "db/queries/row.hpp"

namespace quorel::merge {

db::Result<std::optional<MergePerson>> load_merge_person_row(db::Connection& conn, const std::string& uuid) {
  auto st = conn.prepare(std::string("SELECT ") + kMergePersonColumns + " FROM individuals WHERE uuid = ?1", uuid);
  if (!st) return std::unexpected(st.error());
  auto row = st->step();
  if (!row) return std::unexpected(row.error());
  if (!*row) return std::optional<MergePerson>{};
  auto person = decode_merge_person(*st);
  if (!person) return std::unexpected(person.error());
  return std::optional<MergePerson>(std::move(*person));
}

db::Result<std::optional<MergePerson>> load_merge_person_row(db::Pool& pool, const std::string& uuid) {
  auto conn = pool.acquire();
  if (!conn) return std::unexpected(conn.error());
  return load_merge_person_row(**conn, uuid);
}

db::Result<std::vector<MergePlanSlot>> load_person_plan_slots(db::Connection& conn, const std::string& uuid) {
  std::vector<MergePlanSlot> slots;
  auto walked = conn.for_each(
      "SELECT DISTINCT p.id, p.start_at, p.end_at\n"
      "FROM plans p\n"
      "LEFT JOIN plan_students ps ON ps.plan_id = p.id\n"
      "WHERE p.educator_zuv_uuid = ?1 OR ps.student_zuv_uuid = ?1",
      [&slots](const db::Statement& st) -> db::Result<void> {
        db::RowReader r(st);
        auto id = r.get<std::int64_t>("id");
        if (!id) return std::unexpected(id.error());
        auto start = r.get<std::string>("start_at");
        if (!start) return std::unexpected(start.error());
        auto end = r.get<std::string>("end_at");
        if (!end) return std::unexpected(end.error());
        slots.push_back({*id, util::InstantText(std::move(*start)), util::InstantText(std::move(*end))});
        return {};
      },
      uuid);
  if (!walked) return std::unexpected(walked.error());
  return slots;
}

db::Result<std::vector<MergePlanSlot>> load_person_plan_slots(db::Pool& pool, const std::string& uuid) {
  auto conn = pool.acquire();
  if (!conn) return std::unexpected(conn.error());
  return load_person_plan_slots(**conn, uuid);
}

db::Result<std::optional<std::string>> load_contact_phone(db::Connection& conn, const std::string& uuid) {
  auto st = conn.prepare("SELECT phone FROM individual_contact WHERE uuid = ?1", uuid);
  if (!st) return std::unexpected(st.error());
  auto row = st->step();
  if (!row) return std::unexpected(row.error());
  if (!*row) return std::optional<std::string>{};
  auto phone = db::RowReader(*st).get<std::string>("phone");
  if (!phone) return std::unexpected(phone.error());
  return std::optional<std::string>(std::move(*phone));
}

db::Result<std::optional<std::string>> load_contact_phone(db::Pool& pool, const std::string& uuid) {
  auto conn = pool.acquire();
  if (!conn) return std::unexpected(conn.error());
  return load_contact_phone(**conn, uuid);
}

db::Result<HeldTransaction> begin_immediate(db::Pool& pool) {
  auto conn = pool.acquire();
  if (!conn) return std::unexpected(conn.error());
  auto tx = db::Transaction::immediate(**conn);
  if (!tx) return std::unexpected(tx.error());
  return HeldTransaction(std::move(*conn), std::move(*tx));
}

void rollback_transaction(HeldTransaction& held) {
  if (held.tx_) (void)held.tx_->rollback();
}

db::Result<std::int64_t> count_person_rows(db::Connection& conn, std::string_view sql, const std::string& uuid) {
  auto n = conn.query_value<std::int64_t>(sql, uuid);
  if (!n) return std::unexpected(n.error());
  if (!*n) return std::unexpected(std::string(db::kNoRows));
  return **n;
}

db::Result<std::unordered_map<std::int64_t, std::int64_t>> collect_plan_student_ids_by_plan(db::Statement& rows) {
  std::unordered_map<std::int64_t, std::int64_t> out;
  while (true) {
    auto row = rows.step();
    if (!row) return std::unexpected(row.error());
    if (!*row) return out;
    db::RowReader r(rows);
    auto plan = r.get<std::int64_t>("plan_id");
    if (!plan) return std::unexpected(plan.error());
    auto id = r.get<std::int64_t>("id");
    if (!id) return std::unexpected(id.error());
    out[*plan] = *id;
  }
}

}  // namespace quorel::merge
