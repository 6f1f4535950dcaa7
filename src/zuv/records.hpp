// The records of the Zuv server's replies: the page wrapper of its lists, people, activities,
// the signed-in account, and the sign-in exchange; and what the user interfaces are shown of the
// stored Zuv login and of an activity verification.
#pragma once

#include "db/activity.hpp"
#include "db/queries/people.hpp"
#include "wire/record.hpp"
#include "zuv/errors.hpp"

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

struct ZuvLoginRequest {
  std::string username;
  std::string password;
};
QUOREL_WIRE_RECORD(ZuvLoginRequest);

struct ZuvRefreshRequest {
  std::string refresh;
};
QUOREL_WIRE_RECORD(ZuvRefreshRequest);

struct LoginResponse {
  std::string access;
  std::string refresh;
};
QUOREL_WIRE_RECORD(LoginResponse);

struct ZuvRefreshResponse {  // "RefreshResponse" of the Zuv server
  std::string access;
};
QUOREL_WIRE_RECORD(ZuvRefreshResponse);

struct UserData {
  std::int64_t id = 0;
  std::string username;
  std::optional<std::string> rem_name;
};
QUOREL_WIRE_RECORD(UserData);

struct StoredCredentialsMeta {
  std::string username;
  std::string server_url;
};
QUOREL_WIRE_RECORD(StoredCredentialsMeta);

struct VerifyZuvDataResult {
  std::uint32_t days = 0;
  std::uint64_t scanned = 0;
  std::uint64_t missing = 0;
  std::uint64_t inserted = 0;
  std::uint32_t pages = 0;
};
QUOREL_WIRE_RECORD(VerifyZuvDataResult);

using LoginRequest = ZuvLoginRequest;
using RefreshRequest = ZuvRefreshRequest;
using RefreshResponse = ZuvRefreshResponse;

// The error of sign-in and token refresh, and that of every request of the client.
using AuthError = ZuvAuthError;
using ApiError = ZuvError;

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
