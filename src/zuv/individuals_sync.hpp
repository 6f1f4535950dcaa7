// Mirroring the Zuv server's people into `individuals`: the paged sync of the whole list, the full
// download of it, and the check that every person named by a batch of activities has a named row
// (with empty-name placeholders for people the server does not list).
#pragma once

#include "db/pool.hpp"
#include "runtime/clock.hpp"
#include "zuv/client.hpp"
#include "zuv/person_services.hpp"
#include "zuv/retry.hpp"
#include "zuv/sync_error.hpp"

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

namespace quorel::zuv {

// Pages of the people list walked by one sync or download at most.
inline constexpr std::uint32_t kMaxPeoplePages = 1000;
// The page size of the full download.
inline constexpr std::uint32_t kFullListPageSize = 999;

// Copies the server's people list page by page into `individuals` (new people with source 'zuv',
// stored 'zuv' people refreshed, local people untouched, nobody deleted) and refreshes the merge
// candidates after every stored page, as one run of refreshes (services.refresh_run, which holds
// one connection of the pool for the walk and has each page written on it). Each page
// is fetched while the one before is stored and refreshed, so two pages are held at a time; a
// failure ends the walk once the page before it is stored and refreshed. Answers the number of
// records received. With a policy each page is tried again after passing failures (pauses slept
// on `clock`, the system clock when null); without one each page is fetched once under the
// client's own time-out.
runtime::awaitable<std::expected<std::uint64_t, SyncError>> sync_zuv_individuals(
    const ApiClient& client, std::shared_ptr<db::Pool> pool, std::optional<RetryPolicy> policy,
    std::uint32_t page_size, const PersonServices& services, std::shared_ptr<runtime::Clock> clock = nullptr);

// Every person of the server's list, in page order.
runtime::awaitable<std::expected<std::vector<Individual>, SyncError>> fetch_all_zuv_individuals(
    const ApiClient& client, std::uint32_t page_size);

// Makes sure each of these people has a row with a non-blank name: when any has not, downloads
// the whole list, upserts it, and stores an empty-name placeholder for each one the list lacks.
// Answers the records of the people that were missing: the list's own, then the placeholders.
runtime::awaitable<std::expected<std::vector<Individual>, SyncError>> ensure_zuv_individuals(
    const ApiClient& client, std::shared_ptr<db::Pool> pool, std::set<std::string> uuids);

// Inserts rows with only uuid and an empty full_name, leaving existing rows alone, in statements of
// 50 rows in one transaction; answers the number inserted.
db::Result<std::uint64_t> insert_individual_placeholders(db::Connection& conn, std::span<const std::string> uuids);

// The record handed back for a person stored as a placeholder.
Individual placeholder_individual(const std::string& uuid);

}  // namespace quorel::zuv
