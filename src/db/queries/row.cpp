#include "db/queries/row.hpp"

namespace quorel::db {

std::string column_decode_error(std::string_view column, std::string_view problem) {
  return "error decoding column \"" + std::string(column) + "\": " + std::string(problem);
}

std::string_view storage_class_name(ValueType t) {
  switch (t) {
    case ValueType::integer: return "INTEGER";
    case ValueType::real: return "REAL";
    case ValueType::text: return "TEXT";
    case ValueType::blob: return "BLOB";
    case ValueType::null: return "NULL";
  }
  return "unknown";
}

}  // namespace quorel::db
