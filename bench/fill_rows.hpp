// Rows that several benchmarks fill their scratch database with, written the same way in each.
#pragma once

#include "db/connection.hpp"

#include <expected>
#include <random>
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

// `count` activities "a0", "a1", … of people drawn from "p0" to "p<people - 1>", entries and exits
// taking turns, each at the time `when` draws from `rng`. The person and the time are drawn in the
// order the one call's arguments are made in, as the benchmarks drew them before, so that a seed
// gives the rows it gave.
template <class When>
db::Result<void> insert_activities(db::Connection& c, int count, int people, std::mt19937& rng, When&& when) {
  std::uniform_int_distribution<int> anyone(0, people - 1);
  for (int a = 0; a < count; ++a) {
    auto r = c.execute(
        "INSERT INTO activities (uuid, individual_uuid, activity_type, activity_time, server_created_at, "
        "server_updated_at) VALUES (?1, ?2, ?3, ?4, ?4, ?4)",
        "a" + std::to_string(a), "p" + std::to_string(anyone(rng)), a % 2 ? "exit" : "entry", when());
    if (!r) return std::unexpected(r.error());
  }
  return {};
}

}  // namespace quorel::bench
