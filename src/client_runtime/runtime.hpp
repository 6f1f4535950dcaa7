// Client mode's shared state: the link of this copy to the hub copy that holds the database. The
// hub calls below block (libcurl, file writes): run them through runtime::spawn_blocking.
#pragma once

#include "client_runtime/config.hpp"
#include "client_runtime/hub_login.hpp"
#include "config/keys.hpp"
#include "net/http_client.hpp"
#include "runtime/slot.hpp"

#include <nlohmann/json.hpp>

#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

namespace quorel::client_runtime {

class HubClient;

// Client mode's shared state, as far as the boot state and the sign-in ask it.
class ClientRuntime {
 public:
  virtual ~ClientRuntime() = default;
  virtual bool has_hub_link() const = 0;
  virtual bool has_hub_session() const = 0;
  // What the sign-in at the hub needs; nothing while the runtime cannot sign in.
  virtual HubLoginPort* login_port() { return nullptr; }
  // The link to the hub that forwards commands; nothing for a runtime without one.
  virtual HubClient* hub_client() { return nullptr; }
};

// The program's version, sent to the hub with every forwarded command.
inline constexpr std::string_view kClientVersion = "1.5.0";

struct WecosSession {
  std::string wecos_user;
  std::string krm_kod;
};

// The one runtime of a client-mode copy. Each slot has its own short lock; none is held while a
// request is on the way, except the configuration's across the write of client.json.
class HubClient final : public ClientRuntime, public HubLoginPort {
 public:
  HubClient(std::filesystem::path data_dir, std::shared_ptr<const net::HttpClient> http, ClientConfig config,
            config::Key32 token_key, std::optional<std::string> session_token);

  // ClientRuntime
  bool has_hub_link() const override { return true; }
  bool has_hub_session() const override { return client_mode_active(); }
  HubLoginPort* login_port() override { return this; }
  HubClient* hub_client() override { return this; }

  // HubLoginPort
  std::string hub_url() const override { return client_hub_url(); }
  std::expected<net::HttpResponse, net::HttpError> post_json(const std::string& url, const std::string& body) override;
  void set_session_token(std::string token) override;
  std::expected<void, std::string> edit_config(const ConfigEdit& f) override;
  config::Key32 token_key() const override { return token_key_; }
  std::optional<std::expected<void, std::string>> hand_over_pending_wecos() override;
  std::optional<std::expected<void, std::string>> hand_over_pending_bkds() override;
  std::optional<std::string> remembered_username() const override { return client_runtime_session_user(); }

  const std::filesystem::path& data_dir() const { return data_dir_; }
  const net::HttpClient& http() const { return *http_; }

  // "quorel_session=" + the token while one is held.
  std::optional<std::string> hub_session_cookie() const;
  // Forgets the token, and removes the sealed one from client.json when it holds one. Never fails.
  void clear_hub_session_token();
  bool client_mode_active() const { return session_token_.has_value(); }
  std::string client_hub_url() const;
  std::optional<std::string> client_runtime_session_user() const;
  // A copy of the configuration as it stands.
  ClientConfig config_copy() const;
  // Replaces hub_url in a copy, saves the copy, and only then takes it into memory: a failed save
  // leaves both the file and the running address as they were.
  std::expected<void, std::string> set_hub_url(const std::string& url);

  runtime::Slot<WecosSession>& pending_wecos_session() { return pending_wecos_; }
  runtime::Slot<std::string>& pending_bkds_token() { return pending_bkds_; }

  // Set and cleared by the hub event bridge only.
  std::atomic<bool> link_connected{false};

 private:
  std::filesystem::path data_dir_;
  std::shared_ptr<const net::HttpClient> http_;
  config::Key32 token_key_;
  mutable std::shared_mutex config_mu_;
  ClientConfig config_;
  runtime::Slot<std::string> session_token_;
  runtime::Slot<WecosSession> pending_wecos_;
  runtime::Slot<std::string> pending_bkds_;
};

// The HTTP client of a hub link: 5 s to connect, no redirects, no cookie jar, and no limit on
// the whole exchange (a long hub command must not be cut off).
net::HttpClientOptions hub_http_options();

// Builds the runtime: the stored session token opened with the client sealing key of the master
// key (absent when it does not open); fails with the HTTP client's construction error.
std::expected<std::shared_ptr<HubClient>, std::string> new_hub_client(const std::filesystem::path& data_dir,
                                                                      ClientConfig config,
                                                                      const config::Key32& master_key);

// ---- forwarding -------------------------------------------------------------------------------

struct HubReply {
  std::uint16_t status = 0;
  std::string body;
};

// Errors are JSON values: texts of our own ("invalid_command", "not_available_in_client_mode",
// "network_error", "unauthorized", "invalid_response") or the hub's error (see hub_error_text).
using HubError = nlohmann::json;

// One POST of a command to the hub, answered as status and body. A 401 forgets the session.
std::expected<HubReply, HubError> hub_api_call(HubClient& rt, std::string_view command, const nlohmann::json& args);
// hub_api_call, its answer read as the command's JSON result: null for an empty body or exactly
// {"ok":true}; a status outside 2xx fails with hub_error_text.
std::expected<nlohmann::json, HubError> hub_command_call(HubClient& rt, std::string_view command,
                                                         const nlohmann::json& args);
// hub_command_call for callers that pass the answer on as text: the body itself once it is
// checked to be one JSON value ("null" where hub_command_call answers null), so a large answer
// is never built into a document and written out again.
std::expected<std::string, HubError> hub_command_text(HubClient& rt, std::string_view command,
                                                      const nlohmann::json& args);
// Whether the text is exactly one JSON value (white space around it allowed, UTF-8 checked).
bool is_one_json_value(std::string_view text);

// The same check in steps: advance() with the text received so far, the same text growing from
// call to call, and `final` once it is whole. `more` until then, unless it is already invalid.
class JsonCheck {
 public:
  enum class Result { more, valid, invalid };
  Result advance(std::string_view text, bool final);

 private:
  template <bool kAvx2>
  bool scan_block(std::string_view text, const unsigned char* block, std::size_t base, bool final);
  template <bool kAvx2>
  bool scan_blocks(std::string_view text, bool final);
  bool scan_blocks_plain(std::string_view text, bool final);
  bool scan_blocks_avx2(std::string_view text, bool final);
  bool check_utf8(std::string_view text, std::size_t limit, bool final);

  std::size_t pos_ = 0;           // bytes the block scan has seen (whole blocks until the end)
  std::size_t utf8_pos_ = 0;      // bytes whose UTF-8 is checked
  std::size_t skip_escape_ = 0;   // one past the backslash of a low surrogate already checked
  std::size_t pending_scalar_ = 0;  // one past the start of a number or literal that reached the text's end
  std::uint64_t in_string_ = 0;   // all ones when the last scanned byte was inside a string
  std::uint64_t escaped_ = 0;     // 1 when the next block's first byte is escaped
  std::uint64_t in_scalar_ = 0;   // 1 when the last scanned byte belonged to a number or literal
  std::uint64_t utf8_carry_ = 0;  // 1 when the next block's first byte must continue a two-byte character
  // For each container not yet closed, the grammar's state once it is.
  std::vector<unsigned char> stack_;
  unsigned char state_ = 0;  // the grammar's state: what may follow the last token
  bool failed_ = false;
};
// A body received piece by piece and checked as one JSON value while it arrives: each piece as it
// comes, while it is still in the processor's cache, so a large answer is checked by the time it
// is whole.
class CheckedBody {
 public:
  CheckedBody();
  ~CheckedBody();
  CheckedBody(const CheckedBody&) = delete;
  CheckedBody& operator=(const CheckedBody&) = delete;

  // The next piece; `announced` is the whole body's length when the reply gives it.
  void add(std::string_view piece, std::optional<std::size_t> announced);
  // Once the body is whole: whether it is exactly one JSON value. text() holds the body.
  bool finish();
  std::string& text();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// The error of a failed hub answer: the whole body when it is a JSON object with `kind`, else its
// text `error`, else "http_<status>".
HubError hub_error_text(std::uint16_t status, std::string_view body);
// An error value as text: a text as it is, anything else as compact JSON.
std::string hub_error_string(const HubError& error);

// ---- session check and hand-over ---------------------------------------------------------------

struct HubSessionStatus {
  enum class Kind { authenticated, not_authenticated, unreachable };
  Kind kind = Kind::unreachable;
  std::int64_t user_id = 0;
  std::string username;
};

// GET /api/session with the cookie; changes nothing.
HubSessionStatus hub_session_check(HubClient& rt);

// Hands a provider session to the hub; on "unauthorized" keeps it pending for the next sign-in
// and fails with "session_expired_retry_after_login".
std::expected<void, std::string> hub_store_bkds_session(HubClient& rt, const std::string& refresh_token);
std::expected<void, std::string> hub_store_wecos_session(HubClient& rt, const WecosSession& session);

}  // namespace quorel::client_runtime
