// The small database steps every merge operation shares: one person, the plans of a person, the
// contact phone, the write transaction held over a pooled connection, and the plan-to-row map of
// a person's plan_students rows. Each lookup runs one statement on the pool (a connection for
// that statement alone) or on the connection of an open merge transaction, so a merge reads its
// own earlier writes. Errors are the database's display text.
#pragma once

#include "db/connection.hpp"
#include "db/pool.hpp"
#include "merge/choices.hpp"
#include "merge/evidence.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace quorel::merge {

db::Result<std::optional<MergePerson>> load_merge_person_row(db::Connection& conn, const std::string& uuid);
db::Result<std::optional<MergePerson>> load_merge_person_row(db::Pool& pool, const std::string& uuid);

// Each plan once, whether the person is its educator, a student, or both.
db::Result<std::vector<MergePlanSlot>> load_person_plan_slots(db::Connection& conn, const std::string& uuid);
db::Result<std::vector<MergePlanSlot>> load_person_plan_slots(db::Pool& pool, const std::string& uuid);

db::Result<std::optional<std::string>> load_contact_phone(db::Connection& conn, const std::string& uuid);
db::Result<std::optional<std::string>> load_contact_phone(db::Pool& pool, const std::string& uuid);

// A pooled connection on which "BEGIN IMMEDIATE" has run; dropped without commit it rolls back
// and goes back to the pool.
class HeldTransaction {
 public:
  HeldTransaction(db::PooledConnection conn, db::Transaction tx) : conn_(std::move(conn)), tx_(std::move(tx)) {}
  db::Connection& connection() const { return tx_->connection(); }
  db::Result<void> commit() { return tx_->commit(); }

 private:
  friend void rollback_transaction(HeldTransaction& held);
  db::PooledConnection conn_;
  std::optional<db::Transaction> tx_;  // declared after the connection: ends first
};

// Leaves no connection taken when the begin fails.
db::Result<HeldTransaction> begin_immediate(db::Pool& pool);
// "ROLLBACK"; its outcome is ignored, the caller answers the error that made it roll back.
void rollback_transaction(HeldTransaction& held);

// The single value of a counting statement with the uuid bound as ?1.
db::Result<std::int64_t> count_person_rows(db::Connection& conn, std::string_view sql, const std::string& uuid);

// plan_id to id over rows of (id, plan_id) given in order: the last row of a plan wins.
db::Result<std::unordered_map<std::int64_t, std::int64_t>> collect_plan_student_ids_by_plan(db::Statement& rows);

}  // namespace quorel::merge
