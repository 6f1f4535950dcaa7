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

Result<std::int64_t> SqlBuilder::execute(Connection& conn) const {
  auto st = prepare(conn);
  if (!st) return std::unexpected(st.error());
  if (auto r = st->run(); !r) return std::unexpected(r.error());
  return conn.changes();
}

}  // namespace quorel::db
