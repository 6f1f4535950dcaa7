// quorel-sql [--create] [--split] DBFILE SQL...: opens a database under the configured key and
// prints each result row tab-separated (NULL as "NULL", blobs as x'..'; a TAB, newline, carriage
// return or backslash inside a text as \t, \n, \r, \\). A file that does not exist is refused
// unless --create asks for a new one. --split ends the rows of each SQL argument with a line
// holding one backslash, which no row can be (a backslash in a value is printed doubled): one run,
// and so one key derivation, answers several queries that the caller can still tell apart.
// For tests and support.
#include "config/keys.hpp"
#include "db/connection.hpp"
#include "db/pool.hpp"
#include "platform/paths.hpp"

#include <sqlite3.h>

#include <cstdio>
#include <filesystem>
#include <string_view>
#include <string>

namespace {

int fail(const std::string& msg) {
  std::fprintf(stderr, "quorel-sql: %s\n", msg.c_str());
  return 1;
}

void print_value(sqlite3_stmt* st, int i) {
  switch (sqlite3_column_type(st, i)) {
    case SQLITE_NULL: std::fputs("NULL", stdout); break;
    case SQLITE_BLOB: {
      auto* p = static_cast<const std::uint8_t*>(sqlite3_column_blob(st, i));
      auto n = static_cast<std::size_t>(sqlite3_column_bytes(st, i));
      std::printf("x'%s'", quorel::config::to_hex(p, n).c_str());
      break;
    }
    default: {
      // Escaped, so a value can never break the row format: one row a line, TAB between columns.
      auto* t = reinterpret_cast<const char*>(sqlite3_column_text(st, i));
      auto n = static_cast<std::size_t>(sqlite3_column_bytes(st, i));
      for (std::size_t k = 0; k < n; ++k) {
        switch (t[k]) {
          case '\t': std::fputs("\\t", stdout); break;
          case '\n': std::fputs("\\n", stdout); break;
          case '\r': std::fputs("\\r", stdout); break;
          case '\\': std::fputs("\\\\", stdout); break;
          default: std::fputc(t[k], stdout);
        }
      }
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  int first = 1;
  bool create = false;
  bool split = false;
  for (; first < argc; ++first) {
    const std::string_view opt(argv[first]);
    if (opt == "--create") {
      create = true;
    } else if (opt == "--split") {
      split = true;
    } else {
      break;
    }
  }
  if (argc - first < 2) return fail("usage: quorel-sql [--create] [--split] DBFILE SQL...");
  const char* path = argv[first];
  std::error_code ec;
  const bool exists = std::filesystem::exists(path, ec);
  if (!exists && !create) return fail(std::string(path) + " does not exist (--create makes a new database)");
  auto config_dir = quorel::platform::app_config_dir();
  if (!config_dir) return fail(config_dir.error());
  // Keys are generated only together with a new database.
  auto stored = quorel::config::read_keys(*config_dir);
  if (!stored) return fail(stored.error());
  if (!exists) {
    if (auto r = quorel::config::generate_missing_keys(*stored, true, true); !r) return fail(r.error());
  }
  if (!stored->db_key) return fail("no database key: set " + quorel::config::key_location(*stored, "QUOREL_DB_KEY", "db_key"));
  auto keys = stored;

  const int flags = SQLITE_OPEN_READWRITE | (exists ? 0 : SQLITE_OPEN_CREATE);
  sqlite3* db = nullptr;
  std::string msg;
  // Opens the file under `key`; with `check`, also reads its schema, so that a refused key shows
  // here rather than in the caller's first query.
  auto open_keyed = [&](const std::string& key, bool check) {
    if (sqlite3_open_v2(path, &db, flags, nullptr) != SQLITE_OK) {
      msg = db ? sqlite3_errmsg(db) : "out of memory";
      sqlite3_close(db);
      db = nullptr;
      return false;
    }
    // The program may be writing at the same moment: wait for its write as its own connections
    // wait for each other (5 s), rather than failing with "database is locked".
    sqlite3_busy_timeout(db, 5000);
    // As a string literal, the way the program's own connections give it.
    std::string key_sql = "PRAGMA key = " + quorel::db::quote_literal(key);
    if (check) key_sql += "; SELECT count(*) FROM sqlite_master";
    char* err = nullptr;
    if (sqlite3_exec(db, key_sql.c_str(), nullptr, nullptr, &err) != SQLITE_OK) {
      msg = err ? err : "key failed";
      sqlite3_free(err);
      sqlite3_close(db);
      db = nullptr;
      return false;
    }
    return true;
  };
  // An existing file's key derived here, as the program's pool derives it: SQLCipher's own
  // derivation from the passphrase takes several times as long. The passphrase when it is refused.
  bool opened = false;
  if (exists) {
    if (auto raw = quorel::db::derived_raw_key(path, *keys->db_key)) opened = open_keyed(*raw, true);
  }
  if (!opened && !open_keyed(*keys->db_key, false)) return fail(msg);
  int rc = 0;
  for (int a = first + 1; a < argc && rc == 0; ++a) {
    const char* sql = argv[a];
    while (sql && *sql) {
      sqlite3_stmt* st = nullptr;
      const char* tail = nullptr;
      if (sqlite3_prepare_v2(db, sql, -1, &st, &tail) != SQLITE_OK) {
        rc = fail(sqlite3_errmsg(db));
        break;
      }
      sql = tail;
      if (!st) continue;
      int step;
      while ((step = sqlite3_step(st)) == SQLITE_ROW) {
        int n = sqlite3_column_count(st);
        for (int i = 0; i < n; ++i) {
          if (i) std::fputc('\t', stdout);
          print_value(st, i);
        }
        std::fputc('\n', stdout);
      }
      if (step != SQLITE_DONE) rc = fail(sqlite3_errmsg(db));
      sqlite3_finalize(st);
      if (rc) break;
    }
    if (split && rc == 0) std::fputs("\\\n", stdout);
  }
  sqlite3_close(db);
  return rc;
}
