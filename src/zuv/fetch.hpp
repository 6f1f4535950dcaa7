// The reads of the Zuv server: the signed-in account and one page of people or activities.
// Each fetch is one authorized GET decoded strictly; nothing is retried and no further page is
// fetched here: callers walk a list by `results` and by next_page_path of `next`.
#pragma once

#include "zuv/client.hpp"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quorel::zuv {

inline constexpr std::string_view kUserDataPath = "/api/users/get-data/";
inline constexpr std::string_view kIndividualsPath = "/api/activities/bkmsy-individuals/";
inline constexpr std::string_view kActivitiesPath = "/api/activities/individual-activity/";

// "/api/activities/bkmsy-individuals/?page=1&page_size=<n>": the first page of people.
std::string individuals_first_page_path(std::uint32_t page_size);
// The activities, newest activity time first, filtered by the manual-match flag.
std::string activities_by_time_path(std::uint32_t page, std::uint32_t page_size, bool matched_manually);
// The same list newest record first: in the reverse of the order the server received them.
std::string activities_by_arrival_path(std::uint32_t page, std::uint32_t page_size, bool matched_manually);
// The manually matched activities, newest record first.
std::string manually_matched_activities_path(std::uint32_t page, std::uint32_t page_size);

// The account the client signs in as; without a time-out the client's own applies.
runtime::awaitable<std::expected<UserData, ApiError>> fetch_me(const ApiClient& client,
                                                               std::optional<std::chrono::milliseconds> timeout = {});

// One page of people; a name or identity number longer than the caps of util/person_text.hpp is
// cut to them.
runtime::awaitable<std::expected<Paginated<Individual>, ApiError>> fetch_zuv_individuals(const ApiClient& client,
                                                                                       std::string path);
runtime::awaitable<std::expected<Paginated<Individual>, ApiError>> fetch_zuv_individuals_with_timeout(
    const ApiClient& client, std::string path, std::chrono::milliseconds timeout);
// One page of activities, each activity_time written at +03:00 (the same instant).
runtime::awaitable<std::expected<Paginated<Activity>, ApiError>> fetch_activity_page(const ApiClient& client,
                                                                                   std::string path);
runtime::awaitable<std::expected<Paginated<Activity>, ApiError>> fetch_activities(const ApiClient& client,
                                                                                std::uint32_t page,
                                                                                std::uint32_t page_size,
                                                                                bool matched_manually);
runtime::awaitable<std::expected<Paginated<Activity>, ApiError>> fetch_manually_matched_activities(
    const ApiClient& client, std::uint32_t page, std::uint32_t page_size);

// The path and query of a page's `next` link, so every request goes to the configured server
// whatever address the server names itself by. Never empty; always begins with "/".
std::string next_page_path(std::string_view next);

}  // namespace quorel::zuv
