// The phone's requests: reading a sealed "rpc_req", the sign-in, the bearer-token check, the
// user's scope and the operations, each answered with one sealed "rpc_resp".
#pragma once

#include "accounts/login_limiter.hpp"
#include "attendance/fwd.hpp"
#include "core/events.hpp"
#include "config/keys.hpp"
#include "db/fwd.hpp"
#include "mobile/day_views.hpp"
#include "mobile/e2e.hpp"
#include "net/http_client.hpp"
#include "runtime/clock.hpp"
#include "runtime/slot.hpp"
#include "runtime/sync.hpp"

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorel::mobile {

// The signed push-token registration with the maker's mobile service. An empty base sends nothing.
struct PushClient {
  std::string base_url;
  std::string tenant;
  std::optional<config::Key32> signing_key;  // none: registrations fail closed ("push_failed")
  std::shared_ptr<const net::HttpClient> http;
};

// What the dispatcher runs with; shared by every session loop.
struct MobileServiceContext {
  std::shared_ptr<db::Pool> pool;
  PushClient push;
  std::shared_ptr<accounts::LoginRateLimiter> login_limiter;
  std::shared_ptr<DayDraftCache> day_cache = std::make_shared<DayDraftCache>();
  // "Today" and "now" of the day views and the early start, at UTC+03:00.
  std::shared_ptr<runtime::Clock> clock = runtime::system_clock();
  // A successful early start is audited here when set.
  std::optional<runtime::Sender<audit::AuditEntry>> audit;
  // The day of a moved lesson is queued here for recomputation when a worker runs.
  std::shared_ptr<runtime::Slot<attendance::AutoComputeSender>> auto_compute;
};

// What an authorised request runs under.
struct MobileScope {
  std::int64_t user_id = 0;
  std::optional<std::string> scoped_educator_uuid;
  std::string flow_scope = "planned";
  std::string name_display = "masked";
};

struct MobileRpcRequest {
  nlohmann::json id;  // null when absent
  std::string op;
  nlohmann::json params = nlohmann::json::object();
  std::optional<std::string> authorization;
};
MobileRpcRequest read_mobile_request(const nlohmann::json& value);
// A parameter as text ("" when missing or not a string) and as an integer (-1 otherwise).
std::string param_text(const nlohmann::json& params, std::string_view name);
std::int64_t param_int(const nlohmann::json& params, std::string_view name);

inline constexpr std::chrono::hours kMobileSessionLife{24 * 30};

struct MobileSignIn {
  std::string token;
  std::string token_hash;
  std::int64_t user_id = 0;
  std::string display_name;
  bool can_start_early = false;
};
// The sign-in of a mobile account: only account_type 'mobile', at most 5 failures per name in
// 900 s; every refusal is nothing (answered "bad_credentials"), its reason only in the log.
// Blocking.
std::optional<MobileSignIn> mobile_login(const MobileServiceContext& ctx, std::string_view username,
                                         std::string_view password);

// The user of a live phone session (user agent "mobile", account still of type 'mobile'),
// renewed to at least a day ahead; nothing for anything else. Blocking.
std::optional<std::int64_t> check_mobile_token(db::Pool& pool, std::string_view token_hash);
// The token of an "authorization" value: "Bearer " and the trimmed rest, not empty.
std::optional<std::string> bearer_token(const std::optional<std::string>& authorization);
std::string token_hash_hex(std::string_view token);

// Whether the session of that hash is still a live phone session. Blocking; an error reads as no.
bool mobile_session_live(db::Connection& c, std::string_view token_hash);

// POST "/mobile/push/register" with {"platform","token"}, signed; true on 2xx (or an empty base).
// Blocking.
bool register_push_token(const PushClient& client, std::string_view token, std::string_view platform,
                         std::chrono::system_clock::time_point now = std::chrono::system_clock::now());

// Zero or one sealed "rpc_resp" for the peer's "rpc_req" payload: nothing for an unknown peer or
// a payload that does not open.
runtime::awaitable<std::vector<MobileOutFrame>> dispatch_mobile_rpc(std::string peer_id, nlohmann::json payload,
                                                                    MobilePeerTable& peers,
                                                                    const MobileServiceContext& ctx);

}  // namespace quorel::mobile
