// client.json: the link of a client-mode copy to its hub, kept across restarts.
#pragma once

#include "config/keys.hpp"
#include "wire/record.hpp"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>

namespace quorel::client_runtime {

struct ClientConfig {
  std::string mode;
  std::string hub_url;
  std::optional<std::string> session_token_enc;    // base64 of ciphertext + tag
  std::optional<std::string> session_token_nonce;  // base64 of the 12-byte nonce
  bool persist_session = false;
  std::optional<std::string> remembered_username;
  std::optional<std::int64_t> cached_user_id;
  std::optional<std::string> cached_username;
};
QUOREL_WIRE_RECORD(ClientConfig);

inline constexpr const char* kClientConfigFile = "client.json";

// The three outcomes of loading client.json.
struct NoClientConfig {};   // the copy runs as a hub
struct NeedsSetup {};       // client mode, to be set up again
using ClientConfigLoad = std::variant<NoClientConfig, NeedsSetup, ClientConfig>;

ClientConfigLoad load_client_config(const std::filesystem::path& data_dir);
// Pretty JSON through client.json.tmp and a rename; the error text of the failing step.
std::expected<void, std::string> save_client_config(const std::filesystem::path& data_dir, const ClientConfig& config);
// Removes client.json; a missing file is success.
std::expected<void, std::string> delete_client_config(const std::filesystem::path& data_dir);
// The file's text: two-space indent, absent values left out, no line break at the end.
std::string client_config_text(const ClientConfig& config);

// The key that seals the hub session token: derived from this installation's master key with
// HKDF-SHA256 under a label of its own, so it is used for nothing else.
config::Key32 client_sealing_key(const config::Key32& master_key);

// Seals the token into the config (an empty token clears both fields);
// error "encryption error: <detail>".
std::expected<void, std::string> store_session_token(ClientConfig& config, const config::Key32& key,
                                                     std::string_view token);
// The opened token, or nothing when absent, damaged or sealed under another key.
std::optional<std::string> decrypt_hub_session_token(const ClientConfig& config, const config::Key32& key);

// ---- headless-browser script results --------------------------------------------------------

struct FetchResult {
  std::uint16_t status = 0;
  std::string body;
  std::optional<std::string> error;
};
QUOREL_WIRE_RECORD(FetchResult);

struct FetchReply {
  std::uint16_t status = 0;
  std::string body;
};
// The in-page request's result (the script's value): "evaluate returned non-string",
// "bad fetch result: <error>", or the thrown error's text.
std::expected<FetchReply, std::string> read_fetch_result(const nlohmann::json* script_value);
// A script result's text; "evaluate_beklenmedik_tip" when it is not a JSON string.
std::expected<std::string, std::string> evaluate_result_string(const nlohmann::json* script_value);

}  // namespace quorel::client_runtime
