// The screen routes of the maker's worker service: registration, rotation and removal of a
// screen's access code, each a signed request (cloud/signed_request) with its own success
// statuses and reply. Blocking: run through runtime::spawn_blocking.
#pragma once

#include "cloud/signed_request.hpp"
#include "config/keys.hpp"
#include "screens/records.hpp"

#include <chrono>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace quorel::screens {

using WorkerError = cloud::ScreenWorkerError;

// The worker's address must be https: its bodies carry producer tokens. Plain http is accepted
// only towards the loopback (127.0.0.0/8, ::1, localhost). A refused address is a transport error.
std::expected<cloud::ScreenWorkerClient, WorkerError> worker_client_for(std::string_view base_url, std::string tenant,
                                                                        const config::Key32& signing_key);

// POST "/screens/register": 200 or 201 with a RegisterResp; 409 is a conflict.
std::expected<RegisterResp, WorkerError> worker_register(const cloud::ScreenWorkerClient& client,
                                                         const ScreenRegistration& body);
// POST "/screens/rotate": 200 with a RegisterResp; 409 is a conflict; a failed status's body is not read.
std::expected<RegisterResp, WorkerError> worker_rotate(const cloud::ScreenWorkerClient& client,
                                                       const ScreenCodeRotation& body);
// DELETE "/screens/" + the code (percent-encoded): 200, 204 and 404 are success; the body is not read.
std::expected<void, WorkerError> worker_delete(const cloud::ScreenWorkerClient& client, std::string_view access_code,
                                               const ProducerTokenField& body);

// An outside reply body as it may appear in a message: at most 512 bytes, cut on a character
// boundary, invalid UTF-8 and control characters replaced, credentials and `secrets` (what the
// request carried) taken out.
std::string outside_body_text(std::string_view body, const std::vector<std::string>& secrets = {});

}  // namespace quorel::screens
