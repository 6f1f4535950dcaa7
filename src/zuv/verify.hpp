// Bringing the stored activities up to date with the Zuv server over the last days: both lists
// (manually matched or not) are read newest first back to the local midnight that opens the span,
// and exactly the activities not stored yet are stored. Stored activities are never changed.
#pragma once

#include "db/pool.hpp"
#include "runtime/clock.hpp"
#include "zuv/client.hpp"
#include "zuv/person_services.hpp"

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <vector>

namespace quorel::zuv {

// Pages fetched by one run before it stops following `next` links.
inline constexpr std::uint32_t kMaxVerifyPages = 1000;
inline constexpr std::uint32_t kVerifyPageSize = 100;

struct VerifyOutcome {
  std::uint32_t days = 0;      // the day count used (1 to 366)
  std::uint64_t scanned = 0;   // in-window activities read, over all pages of both lists
  std::uint64_t missing = 0;   // distinct in-window activities not stored when looked up
  std::uint64_t inserted = 0;  // rows actually inserted
  std::uint32_t pages = 0;     // pages fetched over both lists
  // What was handed to the store, oldest first, stamped and under the canonical person.
  std::vector<Activity> missing_activities;
  // People written while storing (from the server's list or as placeholders).
  std::uint64_t people_written = 0;
};

// A failure of the verification by where it happened.
struct VerifyError {
  enum class Kind { api, db, identity };
  Kind kind = Kind::api;
  std::string text;  // the Zuv client's, the database's or the identity error's own text
};
// "api: …", "db: …" or "identity: …".
std::string zuv_verify_error_text(const VerifyError& e);

// 0 is 1; 366 and more are 366.
std::uint32_t clamp_verify_days(std::uint32_t days);

// 00:00 at UTC+03:00 of the local date (days − 1) days before the local date of `now`.
std::chrono::system_clock::time_point local_midnight_plus_days(std::chrono::system_clock::time_point now,
                                                               std::uint32_t days);

// The operation; an error is the failing step's text (client, database or store error).
runtime::awaitable<std::expected<VerifyOutcome, std::string>> verify_zuv_activities(
    std::shared_ptr<db::Pool> pool, const ApiClient& client, std::uint32_t days, const PersonServices& services,
    std::shared_ptr<runtime::Clock> clock = nullptr);

}  // namespace quorel::zuv
