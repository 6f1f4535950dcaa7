// Rows that several benchmarks fill their scratch database with, written the same way in each.
#pragma once

#include "db/connection.hpp"

#include <expected>
#include <string>

namespace quorel::bench {

// `count` people "p0", "p1", … named "Kişi 0", "Kişi 1", …: the first `educators` of them
// educators, the others students.
inline db::Result<void> insert_people(db::Connection& c, int count, int educators) {
  for (int i = 0; i < count; ++i) {
    auto r = c.execute("INSERT INTO individuals (uuid, full_name, individual_type) VALUES (?1, ?2, ?3)",
                       "p" + std::to_string(i), "Kişi " + std::to_string(i), i < educators ? 2 : 1);
    if (!r) return std::unexpected(r.error());
  }
  return {};
}

}  // namespace quorel::bench
