// quorel-sql DBFILE SQL...: opens a database under the configured key and prints each result row
// tab-separated (NULL as "NULL", blobs as x'..'). For tests and support.
#include "config/keys.hpp"
#include "platform/paths.hpp"

#include <sqlite3.h>

#include <cstdio>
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
      auto* t = reinterpret_cast<const char*>(sqlite3_column_text(st, i));
      std::fwrite(t, 1, static_cast<std::size_t>(sqlite3_column_bytes(st, i)), stdout);
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return fail("usage: quorel-sql DBFILE SQL...");
  auto config_dir = quorel::platform::app_config_dir();
  if (!config_dir) return fail(config_dir.error());
  auto keys = quorel::config::load_or_create_keys(*config_dir);
  if (!keys) return fail(keys.error());

  sqlite3* db = nullptr;
  if (sqlite3_open_v2(argv[1], &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) != SQLITE_OK) {
    std::string msg = db ? sqlite3_errmsg(db) : "out of memory";
    sqlite3_close(db);
    return fail(msg);
  }
  // The passphrase is 64 hexadecimal characters, checked on load, so quoting it is safe.
  std::string key_sql = "PRAGMA key = '" + keys->db_key + "'";
  char* err = nullptr;
  if (sqlite3_exec(db, key_sql.c_str(), nullptr, nullptr, &err) != SQLITE_OK) {
    std::string msg = err ? err : "key failed";
    sqlite3_free(err);
    sqlite3_close(db);
    return fail(msg);
  }
  int rc = 0;
  for (int a = 2; a < argc && rc == 0; ++a) {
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
  }
  sqlite3_close(db);
  return rc;
}
