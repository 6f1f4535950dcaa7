#include "fakes/tds_dialect.hpp"

#include <algorithm>
#include <cctype>
#include <fmt/format.h>
#include <optional>
#include <set>

namespace quorel::fakes {

namespace {

std::string tsql_upper(std::string_view s) {
  std::string out(s);
  std::ranges::transform(out, out.begin(), [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  return out;
}

std::string tsql_lower(std::string_view s) {
  std::string out(s);
  std::ranges::transform(out, out.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

TdsSqlError tsql_syntax(std::string_view near) { return {102, fmt::format("Incorrect syntax near '{}'.", near)}; }

struct TsqlToken {
  enum class Kind { Word, Var, String, Quoted, Number, Op };
  Kind kind;
  std::string text;        // as written
  std::size_t begin = 0;   // offsets in the statement
  std::size_t end = 0;
};

bool tsql_word_char(char c) {
  auto u = static_cast<unsigned char>(c);
  return std::isalnum(u) || c == '_' || c == '#' || u >= 0x80;
}

// Comments are dropped; anything unterminated is SQL Server's refusal.
std::expected<std::vector<TsqlToken>, TdsSqlError> tsql_lex(std::string_view s) {
  using K = TsqlToken::Kind;
  std::vector<TsqlToken> out;
  std::size_t i = 0;
  while (i < s.size()) {
    char c = s[i];
    if (std::isspace(static_cast<unsigned char>(c))) {
      ++i;
      continue;
    }
    if (s.substr(i, 2) == "--") {
      while (i < s.size() && s[i] != '\n') ++i;
      continue;
    }
    if (s.substr(i, 2) == "/*") {
      auto close = s.find("*/", i + 2);
      if (close == std::string_view::npos) return std::unexpected(TdsSqlError{113, "Missing end comment mark '*/'."});
      i = close + 2;
      continue;
    }
    std::size_t start = i;
    bool national = (c == 'N' || c == 'n') && i + 1 < s.size() && s[i + 1] == '\'';
    if (c == '\'' || national) {
      i += national ? 2 : 1;
      for (;;) {
        if (i >= s.size())
          return std::unexpected(TdsSqlError{
              105, fmt::format("Unclosed quotation mark after the character string '{}'.", s.substr(start + 1))});
        if (s[i] == '\'') {
          if (i + 1 < s.size() && s[i + 1] == '\'') {
            i += 2;
            continue;
          }
          ++i;
          break;
        }
        ++i;
      }
      out.push_back({K::String, std::string(s.substr(start, i - start)), start, i});
      continue;
    }
    if (c == '[' || c == '"') {
      char close = c == '[' ? ']' : '"';
      auto end = s.find(close, i + 1);
      if (end == std::string_view::npos)
        return std::unexpected(TdsSqlError{105, fmt::format("Unclosed quotation mark after the character string '{}'.",
                                                            s.substr(i + 1))});
      i = end + 1;
      out.push_back({K::Quoted, std::string(s.substr(start, i - start)), start, i});
      continue;
    }
    if (c == '@') {
      ++i;
      while (i < s.size() && tsql_word_char(s[i])) ++i;
      out.push_back({K::Var, std::string(s.substr(start, i - start)), start, i});
      continue;
    }
    if (std::isdigit(static_cast<unsigned char>(c))) {
      while (i < s.size() && (std::isalnum(static_cast<unsigned char>(s[i])) || s[i] == '.')) ++i;
      out.push_back({K::Number, std::string(s.substr(start, i - start)), start, i});
      continue;
    }
    if (tsql_word_char(c)) {
      while (i < s.size() && tsql_word_char(s[i])) ++i;
      out.push_back({K::Word, std::string(s.substr(start, i - start)), start, i});
      continue;
    }
    static constexpr std::string_view two[] = {"||", "==", "<>", "!=", "<=", ">=", "!<", "!>"};
    std::size_t len = 1;
    for (auto t : two)
      if (s.substr(i, 2) == t) len = 2;
    i += len;
    out.push_back({K::Op, std::string(s.substr(start, len)), start, i});
  }
  return out;
}

// Built-in functions that the responder knows and can run.
const std::set<std::string>& tsql_functions() {
  static const std::set<std::string> f = {"QUOTENAME", "OBJECT_ID", "DB_NAME", "LTRIM",  "RTRIM",   "COALESCE",
                                          "ISNULL",    "LEN",       "CAST",    "COUNT",  "SUM",     "MIN",
                                          "MAX",       "AVG",       "UPPER",   "LOWER",  "ABS",     "ROUND",
                                          "REPLACE",   "NULLIF",    "CHAR",    "SUBSTRING"};
  return f;
}

// Words that may stand before "(" without being a function call.
const std::set<std::string>& tsql_words_before_paren() {
  static const std::set<std::string> w = {"IN",  "VALUES", "EXISTS", "AS",   "OVER",  "AND",  "OR",    "NOT",
                                          "ON",  "WHERE",  "SELECT", "FROM", "JOIN",  "BY",   "SET",   "THEN",
                                          "ELSE", "WHEN",  "CASE",   "ALL",  "ANY",   "SOME", "UNION", "INTO",
                                          "IS",  "LIKE",   "BETWEEN", "RETURN", "WITH", "TOP", "EXCEPT", "INTERSECT",
                                          "DISTINCT", "HAVING", "GROUP", "ORDER", "END"};
  return w;
}

// SQLite's syntax that SQL Server does not have.
const std::set<std::string>& tsql_foreign_words() {
  static const std::set<std::string> w = {"LIMIT",   "GLOB",    "REGEXP",   "PRAGMA",    "AUTOINCREMENT",
                                          "VACUUM",  "ATTACH",  "DETACH",   "REINDEX",   "RETURNING",
                                          "NOTNULL", "INDEXED", "ROWID",    "OID",       "_ROWID_"};
  return w;
}

const std::set<std::string>& tsql_types() {
  static const std::set<std::string> t = {
      "bigint", "int",   "smallint", "tinyint", "bit",      "decimal",  "numeric",       "money",
      "smallmoney", "float", "real", "date",    "time",     "datetime", "datetime2",     "smalldatetime",
      "datetimeoffset", "char", "varchar", "nchar", "nvarchar", "text", "ntext", "binary", "varbinary",
      "uniqueidentifier"};
  return t;
}

bool tsql_is_character(std::string_view t) {
  return t == "char" || t == "varchar" || t == "nchar" || t == "nvarchar" || t == "text" || t == "ntext";
}

std::optional<std::size_t> tsql_find_declared(const std::vector<TdsDeclared>& declared, std::string_view name) {
  auto want = tsql_upper(name);
  for (std::size_t i = 0; i < declared.size(); ++i)
    if (tsql_upper(declared[i].name) == want) return i;
  return std::nullopt;
}

}  // namespace

std::expected<std::vector<TdsDeclared>, TdsSqlError> tds_parse_declaration(std::string_view declaration) {
  auto tokens = tsql_lex(declaration);
  if (!tokens) return std::unexpected(tokens.error());
  using K = TsqlToken::Kind;
  std::vector<TdsDeclared> out;
  const auto& t = *tokens;
  std::size_t i = 0;
  while (i < t.size()) {
    if (t[i].kind != K::Var) return std::unexpected(tsql_syntax(t[i].text));
    TdsDeclared d;
    d.name = t[i].text;
    if (++i >= t.size()) return std::unexpected(tsql_syntax(d.name));
    if (t[i].kind == K::Word && tsql_upper(t[i].text) == "AS") ++i;
    if (i >= t.size() || (t[i].kind != K::Word && t[i].kind != K::Quoted)) return std::unexpected(tsql_syntax(d.name));
    std::string type = t[i].kind == K::Quoted ? t[i].text.substr(1, t[i].text.size() - 2) : t[i].text;
    d.type = tsql_lower(type);
    if (!tsql_types().contains(d.type))
      return std::unexpected(TdsSqlError{
          2715, fmt::format("Column, parameter, or variable #{}: Cannot find data type {}.", out.size() + 1, type)});
    ++i;
    if (i < t.size() && t[i].text == "(") {
      std::vector<std::string> args;
      ++i;
      while (i < t.size() && t[i].text != ")") {
        if (t[i].text != ",") args.push_back(t[i].text);
        ++i;
      }
      if (i >= t.size()) return std::unexpected(tsql_syntax(type));
      ++i;
      if (d.type == "datetime2" && !args.empty()) {
        if (args.size() != 1 || args[0].size() != 1 || args[0][0] < '0' || args[0][0] > '7')
          return std::unexpected(TdsSqlError{1002, "Line 1: Specified scale " + args.front() + " is invalid."});
        d.scale = static_cast<unsigned>(args[0][0] - '0');
      }
    }
    if (i < t.size() && t[i].kind == K::Word && (tsql_upper(t[i].text) == "OUTPUT" || tsql_upper(t[i].text) == "OUT"))
      ++i;
    if (tsql_find_declared(out, d.name))
      return std::unexpected(TdsSqlError{134, fmt::format("The variable name '{}' has already been declared. Variable "
                                                          "names must be unique within a query batch or stored "
                                                          "procedure.",
                                                          d.name)});
    out.push_back(std::move(d));
    if (i < t.size()) {
      if (t[i].text != ",") return std::unexpected(tsql_syntax(t[i].text));
      if (++i >= t.size()) return std::unexpected(tsql_syntax(","));
    }
  }
  return out;
}

std::expected<void, TdsSqlError> tds_check_parameters(const std::vector<TdsDeclared>& declared,
                                                      const std::vector<TdsPassed>& passed,
                                                      std::string_view declaration_text, std::string_view statement) {
  if (passed.size() > declared.size())
    return std::unexpected(TdsSqlError{8144, "Procedure or function sp_executesql has too many arguments specified."});
  std::vector<bool> supplied(declared.size(), false);
  for (std::size_t i = 0; i < passed.size(); ++i) {
    const auto& p = passed[i];
    // A parameter without a name takes the declaration's place.
    auto at = p.name.empty() ? std::optional<std::size_t>(i) : tsql_find_declared(declared, p.name);
    if (!at)
      return std::unexpected(TdsSqlError{8145, fmt::format("{} is not a parameter for procedure sp_executesql.", p.name)});
    if (supplied[*at])
      return std::unexpected(TdsSqlError{
          8143, fmt::format("Parameter '{}' was supplied multiple times.", declared[*at].name)});
    supplied[*at] = true;
    const auto& d = declared[*at];
    bool same = p.type == d.type || (tsql_is_character(p.type) && tsql_is_character(d.type));
    if (!same)
      return std::unexpected(TdsSqlError{206, fmt::format("Operand type clash: {} is incompatible with {}", p.type, d.type)});
    if (d.type == "datetime2" && d.scale < p.scale)
      return std::unexpected(TdsSqlError{
          206, fmt::format("Operand type clash: datetime2({}) is incompatible with datetime2({})", p.scale, d.scale)});
  }
  for (std::size_t i = 0; i < declared.size(); ++i)
    if (!supplied[i])
      return std::unexpected(TdsSqlError{
          8178, fmt::format("The parameterized query '({}){}' expects the parameter '{}', which was not supplied.",
                            declaration_text, statement, declared[i].name)});
  return {};
}

std::expected<TdsStatement, TdsSqlError> tds_translate(std::string_view sql, const std::vector<TdsDeclared>& declared) {
  auto lexed = tsql_lex(sql);
  if (!lexed) return std::unexpected(lexed.error());
  using K = TsqlToken::Kind;
  auto tokens = std::move(*lexed);
  // One statement: a trailing ";" is allowed, anything after it is not.
  for (std::size_t i = 0; i < tokens.size(); ++i) {
    if (tokens[i].text != ";") continue;
    for (std::size_t j = i + 1; j < tokens.size(); ++j)
      if (tokens[j].text != ";")
        return std::unexpected(TdsSqlError{
            50001, fmt::format("The test responder runs one statement per batch; a second one starts at '{}'.",
                               tokens[j].text)});
    tokens.resize(i);
    break;
  }
  TdsStatement out;
  if (tokens.empty()) {
    out.kind = TdsStatement::Kind::NoOp;
    return out;
  }
  auto head = tsql_upper(tokens[0].text);
  if (tokens[0].kind != K::Word) return std::unexpected(tsql_syntax(tokens[0].text));
  if (head == "SET") {
    // SET <option> ON|OFF|<value>: session options the responder accepts and ignores.
    if (tokens.size() != 3 || tokens[1].kind != K::Word ||
        (tokens[2].kind != K::Word && tokens[2].kind != K::Number))
      return std::unexpected(tsql_syntax(tokens.size() > 3 ? tokens[3].text : tokens.back().text));
    out.kind = TdsStatement::Kind::NoOp;
    return out;
  }
  if (head == "USE") {
    if (tokens.size() != 2 || (tokens[1].kind != K::Word && tokens[1].kind != K::Quoted))
      return std::unexpected(tsql_syntax(tokens.size() > 2 ? tokens[2].text : "USE"));
    out.kind = TdsStatement::Kind::Use;
    out.database = tokens[1].kind == K::Quoted ? tokens[1].text.substr(1, tokens[1].text.size() - 2) : tokens[1].text;
    return out;
  }
  static const std::set<std::string> heads = {"SELECT", "INSERT", "UPDATE", "DELETE", "WITH"};
  if (!heads.contains(head))
    return std::unexpected(TdsSqlError{2812, fmt::format("Could not find stored procedure '{}'.", tokens[0].text)});

  // Check every token and build the SQLite text by replacing what differs.
  std::string text;
  std::size_t copied = 0;
  auto replace = [&](const TsqlToken& t, std::string_view with) {
    text.append(sql.substr(copied, t.begin - copied));
    text.append(with);
    copied = t.end;
  };
  for (std::size_t i = 0; i < tokens.size(); ++i) {
    const TsqlToken& t = tokens[i];
    const TsqlToken* next = i + 1 < tokens.size() ? &tokens[i + 1] : nullptr;
    const TsqlToken* prev = i > 0 ? &tokens[i - 1] : nullptr;
    switch (t.kind) {
      case K::Op:
        if (t.text == "||" || t.text == "==" || t.text == "`" || t.text == "?" || t.text == ":" || t.text == "$")
          return std::unexpected(tsql_syntax(t.text));
        // "+" joins text when one side is a literal text; otherwise it adds.
        if (t.text == "+" && ((prev && prev->kind == K::String) || (next && next->kind == K::String))) replace(t, "||");
        break;
      case K::Var: {
        auto at = tsql_find_declared(declared, t.text);
        if (!at) return std::unexpected(TdsSqlError{137, fmt::format("Must declare the scalar variable \"{}\".", t.text)});
        replace(t, declared[*at].name);
        break;
      }
      case K::String:
        if (t.text[0] != '\'') replace(t, std::string_view(t.text).substr(1));  // N'…'
        break;
      case K::Word: {
        auto up = tsql_upper(t.text);
        if (tsql_foreign_words().contains(up) || (up == "ISNULL" && (!next || next->text != "(")))
          return std::unexpected(tsql_syntax(t.text));
        if (up == "IS") {
          std::size_t k = i + 1;
          if (k < tokens.size() && tsql_upper(tokens[k].text) == "NOT") ++k;
          if (k >= tokens.size() || tsql_upper(tokens[k].text) != "NULL")
            return std::unexpected(tsql_syntax(k < tokens.size() ? tokens[k].text : t.text));
        }
        if (next && next->text == "(" && !tsql_functions().contains(up) && !tsql_words_before_paren().contains(up)) {
          // A table's column list (INSERT INTO dbo.t (…)) or a type's length (CAST(x AS nvarchar(20))).
          bool table = prev && (tsql_upper(prev->text) == "INTO" || tsql_upper(prev->text) == "AS" || prev->text == ".");
          if (!table)
            return std::unexpected(TdsSqlError{195, fmt::format("'{}' is not a recognized built-in function name.", t.text)});
        }
        break;
      }
      case K::Quoted:
      case K::Number: break;
    }
  }
  text.append(sql.substr(copied, tokens.back().end - copied));
  out.sqlite = std::move(text);
  return out;
}

TdsSqlError tds_sqlite_refusal(std::string_view sqlite_error) {
  constexpr std::string_view check = "CHECK constraint failed: ";
  if (sqlite_error.starts_with(check)) {
    // The tables name each check "<column>_<type>".
    auto name = sqlite_error.substr(check.size());
    auto type = name.substr(name.rfind('_') + 1);
    return {245, fmt::format("Conversion failed when converting the value to data type {}.", type)};
  }
  constexpr std::string_view no_table = "no such table: ";
  if (sqlite_error.starts_with(no_table))
    return {208, fmt::format("Invalid object name '{}'.", sqlite_error.substr(no_table.size()))};
  constexpr std::string_view no_column = "no such column: ";
  if (sqlite_error.starts_with(no_column))
    return {207, fmt::format("Invalid column name '{}'.", sqlite_error.substr(no_column.size()))};
  if (auto near = sqlite_error.find("near \""); near != std::string_view::npos) {
    auto rest = sqlite_error.substr(near + 6);
    return tsql_syntax(rest.substr(0, rest.find('"')));
  }
  return {50000, std::string(sqlite_error)};
}

}  // namespace quorel::fakes
