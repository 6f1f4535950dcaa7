// The records of the Zuv server's replies: the page wrapper of its lists, people, activities,
// the signed-in account, and the sign-in exchange.
#pragma once

#include "db/activity.hpp"
#include "db/queries/people.hpp"
#include "wire/record.hpp"
#include "wire/records/common.hpp"
#include "wire/records/remote.hpp"
#include "wire/records/zuv_error.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace quorel::zuv {

using Activity = db::Activity;
using ActivityType = db::ActivityType;
using Individual = db::Individual;
using IndividualSource = db::IndividualSource;
using ReturnServiceMode = db::ReturnServiceMode;
using UserData = wire::UserData;
using LoginRequest = wire::ZuvLoginRequest;
using RefreshRequest = wire::ZuvRefreshRequest;
using LoginResponse = wire::LoginResponse;
using RefreshResponse = wire::ZuvRefreshResponse;

// The error of sign-in and token refresh, and that of every request of the client.
using AuthError = wire::ZuvAuthError;
using ApiError = wire::ZuvError;

// One page of a list. An absent or null `next` marks the last page; in the array form all four
// values must be given.
template <class T>
struct Paginated {
  std::uint64_t count = 0;
  std::optional<std::string> next;
  std::optional<std::string> previous;
  std::vector<T> results;
};
QUOREL_WIRE_RECORD(Paginated<Individual>);
QUOREL_WIRE_RECORD(Paginated<Activity>);

}  // namespace quorel::zuv
