// The migration catalog: the ordered schema versions compiled into the program, and the text
// operations on their scripts (tokenizer, statement splitting, canonical form, checksum).
#pragma once

#include <cstddef>
#include <expected>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorel::db {
class Connection;
}

namespace quorel::db::migrations {

struct MigrationEntry {
  std::string_view description;
  std::string_view sql;
  std::int64_t version = 0;
  // Work in the program's own code run before the script, in transactions of its own, so that the
  // script then finds little or nothing to do (a rewrite of every row of a large store, in bounded
  // batches); it must leave what the script alone would leave. An error text stops the run.
  std::expected<void, std::string> (*prepare)(Connection&) = nullptr;
  // The prepared work leaves exactly what the script would: the script is recorded as applied,
  // under its own checksum, without running (its own pass over the store would cost more than the
  // work, whatever it found).
  bool prepare_leaves_nothing = false;
  // A later version whose script drops all that this one's makes: while that one is pending too,
  // this one is recorded as applied without running (its indexes would be built to be dropped).
  std::int64_t undone_by = 0;
};

// The entries in application order; the first is the baseline.
const std::vector<MigrationEntry>& all();

enum class SqlTokenKind { Text, Literal, Comment, Semicolon };

struct SqlToken {
  SqlTokenKind kind;
  std::string_view text;  // the exact slice of the script
};

// A position in a script; next_sql_token advances it past each token returned.
struct SqlCursor {
  std::string_view sql;
  std::size_t pos = 0;
};

std::optional<SqlToken> next_sql_token(SqlCursor& cursor);

// The statements of a script in order: comments become one blank, ";" ends a statement, each
// statement is trimmed of white space and empty ones are dropped.
std::vector<std::string> split_sql_statements(std::string_view sql);

// Appends one character of the canonical text (`bytes`, its UTF-8 as written): after skipped
// white space or a comment (`pending`, cleared here) one blank goes before it when it and the
// character before it are both word characters (letters, digits, "_").
void push_char_with_word_gap(std::string& out, char32_t c, std::string_view bytes, bool& pending);

// The canonical text: white space and comments collapse to one blank between two word
// characters and vanish elsewhere; literals and letter case stay as written.
std::string normalize_sql_for_checksum(std::string_view sql);

// SHA-256 of the canonical text, 64 lower-case hexadecimal characters.
std::string migration_checksum(std::string_view sql);

}  // namespace quorel::db::migrations
