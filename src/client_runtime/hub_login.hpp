// What the desktop sign-in needs of a client-mode runtime to sign in at its hub. The runtime of
// client mode implements it; every call blocks (HTTP, file writes).
#pragma once

#include "client_runtime/config.hpp"
#include "config/keys.hpp"
#include "net/http_client.hpp"

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace quorel::client_runtime {

class HubLoginPort {
 public:
  virtual ~HubLoginPort() = default;

  // The hub's base address as configured.
  virtual std::string hub_url() const = 0;
  // POSTs the JSON body with the runtime's HTTP client.
  virtual std::expected<net::HttpResponse, net::HttpError> post_json(const std::string& url,
                                                                     const std::string& body) = 0;
  // Sets the in-memory hub session token under its lock.
  virtual void set_session_token(std::string token) = 0;
  // Runs f on the configuration under the configuration's write lock, held until f returns
  // (f writes client.json itself); answers f's result.
  using ConfigEdit = std::function<std::expected<void, std::string>(ClientConfig&, const std::filesystem::path& data_dir)>;
  virtual std::expected<void, std::string> edit_config(const ConfigEdit& f) = 0;
  // The key that seals the hub session token in client.json.
  virtual config::Key32 token_key() const = 0;
  // Takes the pending WEÇOS session (BKDS token) out of its slot and hands it to the hub (the
  // slot's lock is not held across the call; "unauthorized" puts it back): nothing when none was
  // pending, else the hand-over's outcome.
  virtual std::optional<std::expected<void, std::string>> hand_over_pending_wecos() = 0;
  virtual std::optional<std::expected<void, std::string>> hand_over_pending_bkds() = 0;
  // remembered_username of the configuration.
  virtual std::optional<std::string> remembered_username() const = 0;
};

}  // namespace quorel::client_runtime
