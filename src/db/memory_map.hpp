// A connection's reads through the page cache rather than its memory map, for the work of the
// start that reads whole tables (the backup, the migrations and their foreign-key counts, the
// rewrite of stored times, a reconcile's table copies).
//
// The pool's connections map up to 128 MB of the file (PRAGMA mmap_size). A connection maps the
// file once something it writes makes the file grow with the map on (a checkpoint of a long
// write does); from then on every page it reads within the map stays resident with the process,
// so one walk of the whole store holds up to the map's size of it. Read through the page cache,
// a walk holds the cache's 20 MB, whatever the store's size. Setting the size to 0 also drops a
// map made before; setting it back maps nothing until the file grows again.
#pragma once

#include "db/connection.hpp"

#include <cstdint>
#include <string>
#include <utility>

namespace quorel::db {

class WithoutMemoryMap {
 public:
  // Notes the connection's map size and sets it to 0 until the guard ends.
  static Result<WithoutMemoryMap> take(Connection& conn) {
    auto size = conn.query_value<std::int64_t>("PRAGMA mmap_size");
    if (!size) return std::unexpected(size.error());
    if (auto r = conn.execute_batch("PRAGMA mmap_size = 0"); !r) return std::unexpected(r.error());
    return WithoutMemoryMap(conn, size->value_or(0));
  }

  WithoutMemoryMap(WithoutMemoryMap&& o) noexcept : conn_(std::exchange(o.conn_, nullptr)), size_(o.size_) {}
  WithoutMemoryMap& operator=(WithoutMemoryMap&&) = delete;
  WithoutMemoryMap(const WithoutMemoryMap&) = delete;
  WithoutMemoryMap& operator=(const WithoutMemoryMap&) = delete;
  // Sets the size it found back. A failure leaves the connection reading through the page cache,
  // which costs time only.
  ~WithoutMemoryMap() {
    if (conn_ && size_ != 0) (void)conn_->execute_batch("PRAGMA mmap_size = " + std::to_string(size_));
  }

 private:
  WithoutMemoryMap(Connection& conn, std::int64_t size) : conn_(&conn), size_(size) {}
  Connection* conn_;
  std::int64_t size_;
};

}  // namespace quorel::db
