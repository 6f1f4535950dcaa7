// The T-SQL the loopback TDS responder accepts, and its translation into the SQLite that runs it.
// The responder is strict where a SQL Server client's correctness depends on it: one statement a
// batch, only T-SQL syntax and built-in functions (SQLite's own syntax is refused as SQL Server
// refuses it), every variable declared, and an sp_executesql declaration that matches the passed
// parameters by name, count and type. Refusals carry SQL Server's error number and text.
//
//   auto decl = tds_parse_declaration("@P1 int, @P2 datetime2(7)");
//   auto stmt = tds_translate("SELECT a FROM dbo.t WHERE b = @p1", *decl);  // "@P1" for SQLite
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace quorel::fakes {

struct TdsSqlError {
  std::uint32_t number = 0;  // SQL Server's message number
  std::string message;
  bool operator==(const TdsSqlError&) const = default;
};

// One variable of an sp_executesql declaration: its name as declared, its type's base name in
// lower case ("int", "datetime2", "nvarchar", ...) and, for datetime2, its scale.
struct TdsDeclared {
  std::string name;
  std::string type;
  unsigned scale = 7;
};

// A parameter as it arrived on the wire: name, wire type ("int", "datetime2", "nvarchar", ...) and
// the scale of a datetime2.
struct TdsPassed {
  std::string name;
  std::string type;
  unsigned scale = 7;
};

// What one checked statement asks of the responder.
struct TdsStatement {
  enum class Kind { Run, NoOp, Use };
  Kind kind = Kind::Run;
  std::string sqlite;    // Run: the statement for SQLite, variables spelt as declared
  std::string database;  // Use: the database named
};

std::expected<std::vector<TdsDeclared>, TdsSqlError> tds_parse_declaration(std::string_view declaration);

// The passed parameters against the declaration; `declaration_text` and `statement` only shape the
// texts of SQL Server's refusals.
std::expected<void, TdsSqlError> tds_check_parameters(const std::vector<TdsDeclared>& declared,
                                                      const std::vector<TdsPassed>& passed,
                                                      std::string_view declaration_text, std::string_view statement);

std::expected<TdsStatement, TdsSqlError> tds_translate(std::string_view sql, const std::vector<TdsDeclared>& declared);

// SQL Server's refusal for a SQLite error text of a statement that passed the checks.
TdsSqlError tds_sqlite_refusal(std::string_view sqlite_error);

}  // namespace quorel::fakes
