#include "db/queries/sql_builder.hpp"

namespace quorel::db {

Result<Statement> SqlBuilder::prepare(Connection& conn) const {
  auto st = conn.prepare_raw(sql_);
  if (!st) return st;
  int index = 0;
  for (const auto& v : values_) {
    ++index;
    auto r = std::visit([&](const auto& x) { return st->bind(index, x); }, v);
    if (!r) return std::unexpected(r.error());
  }
  return st;
}

}  // namespace quorel::db
