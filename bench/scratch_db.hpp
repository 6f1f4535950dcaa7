// A migrated encrypted database for a benchmark: in a fresh temporary folder removed at the
// end, or in a named file that is kept (and reused when it exists).
#pragma once

#include "db/migrations/runner.hpp"
#include "db/pool.hpp"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>

namespace quorel::bench {

struct ScratchDb {
  std::filesystem::path dir;  // removed at the end when not empty
  std::shared_ptr<db::Pool> pool;
  std::string error;  // empty when the database is ready
  bool existed = false;

  explicit ScratchDb(std::optional<std::filesystem::path> keep = std::nullopt) {
    namespace fs = std::filesystem;
    fs::path file;
    if (keep) {
      file = *keep;
      existed = fs::exists(file);
    } else {
      std::string tmpl = (fs::temp_directory_path() / "quorel-bench-XXXXXX").string();
      if (!mkdtemp(tmpl.data())) {
        error = "mkdtemp failed";
        return;
      }
      dir = tmpl;
      file = dir / "quorel.db";
    }
    auto p = db::Pool::open(db::sqlite_connect_options(file, std::string(64, 'a')));
    if (!p) {
      error = p.error();
      return;
    }
    pool = *p;
    auto conn = pool->acquire();
    if (!conn) {
      error = conn.error();
      return;
    }
    if (auto r = db::migrations::run_migrations(**conn, db::migrations::all()); !r) error = r.error().text();
  }
  ~ScratchDb() {
    pool.reset();
    if (!dir.empty()) std::filesystem::remove_all(dir);
  }
  ScratchDb(const ScratchDb&) = delete;
  ScratchDb& operator=(const ScratchDb&) = delete;
};

// A fresh copy of a filled master file, opened with the scratch database's key; null when it does
// not open. A run that changes the database starts from the copy, the master stays as it was.
inline std::shared_ptr<db::Pool> open_copy(const std::filesystem::path& master, const std::filesystem::path& copy) {
  std::filesystem::copy_file(master, copy, std::filesystem::copy_options::overwrite_existing);
  auto p = db::Pool::open(db::sqlite_connect_options(copy, std::string(64, 'a')));
  return p ? *p : nullptr;
}

// Whether the scratch database is ready; where it is not, the reason is printed.
inline bool ready(const ScratchDb& scratch) {
  if (scratch.error.empty()) return true;
  std::fprintf(stderr, "database: %s\n", scratch.error.c_str());
  return false;
}

// Whether the scratch database is ready and `fill` (a bool, or a result with a text error) filled
// it on one of its connections, released before the answer; where not, the reason is printed.
template <class Fill>
bool ready_and_filled(ScratchDb& scratch, Fill&& fill) {
  if (!ready(scratch)) return false;
  auto conn = scratch.pool->acquire();
  if (!conn) {
    std::fprintf(stderr, "acquire: %s\n", conn.error().c_str());
    return false;
  }
  auto filled = fill(**conn);
  if constexpr (std::is_same_v<decltype(filled), bool>) {
    if (!filled) std::fprintf(stderr, "fill failed\n");
    return filled;
  } else {
    if (!filled) std::fprintf(stderr, "fill failed: %s\n", filled.error().c_str());
    return filled.has_value();
  }
}

}  // namespace quorel::bench
