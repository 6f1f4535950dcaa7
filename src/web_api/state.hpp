// The one shared state of the LAN web server, built once at start and handed to every handler.
#pragma once

#include "core/app.hpp"
#include "accounts/login_limiter.hpp"
#include "config/keys.hpp"
#include "db/fwd.hpp"
#include "runtime/clock.hpp"
#include "web_api/session_cache.hpp"
#include "web_api/sign_outs.hpp"

#include <boost/asio/any_io_executor.hpp>

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace quorel::web_api {

// One local account as the sign-in needs it.
struct LoginAccount {
  std::int64_t id = 0;
  std::string display_name;
  std::string password_hash;
  std::string account_type;  // "desktop" or "mobile"
};

// What the sign-in uses of the local-accounts service (service/users, connected by
// app::web_account_service); tests connect fakes. A sign-in while one of the first three is
// missing fails with the database-error answer.
struct AccountService {
  // Trimmed and lower-cased with Turkish rules.
  std::function<std::string(std::string_view username)> normalize_username;
  // The account with that sign-in name (normalized by the service), none, or the error's text.
  std::function<std::expected<std::optional<LoginAccount>, std::string>(db::Pool& pool, std::string_view username)>
      find_user_by_username;
  // Whether the password matches the stored hash; an error when the stored text is no hash.
  std::function<std::expected<bool, std::string>(std::string_view password, std::string_view stored_hash)>
      verify_password;
  // Optional: runs after a password was verified, before the session is stored.
  std::function<void(db::Pool& pool, const LoginAccount& account, std::string_view password)> after_sign_in;

  bool connected() const { return normalize_username && find_user_by_username && verify_password; }
};

using accounts::kLoginMaxAttempts;
using accounts::kLoginWindow;
using accounts::LoginRateLimiter;

struct WebServerState {
  WebServerState(std::uint16_t port, std::shared_ptr<db::Pool> pool, core::EventHub event_hub,
                 config::Key32 master_key, AccountService accounts, boost::asio::any_io_executor executor,
                 std::shared_ptr<runtime::Clock> clock = runtime::system_clock())
      : port(port),
        pool(std::move(pool)),
        event_hub(std::move(event_hub)),
        master_key(master_key),
        accounts(std::move(accounts)),
        executor(std::move(executor)),
        clock(clock),
        login_limiter(kLoginMaxAttempts, kLoginWindow, clock) {}

  WebServerState(const WebServerState&) = delete;
  WebServerState& operator=(const WebServerState&) = delete;

  std::uint16_t port;
  std::shared_ptr<db::Pool> pool;  // always present: the server starts after the database
  core::EventHub event_hub;         // raises events; its broadcast feeds /api/events
  config::Key32 master_key;
  AccountService accounts;
  boost::asio::any_io_executor executor;  // the runtime, for tasks a handler starts
  std::shared_ptr<runtime::Clock> clock;
  LoginRateLimiter login_limiter;
  // The sessions checked lately, so that a signed-in request needs no database read.
  std::shared_ptr<SessionCache> sessions = std::make_shared<SessionCache>();
  // The signed-out sessions whose rows are still to be deleted, refused meanwhile.
  std::shared_ptr<PendingSignOuts> sign_outs = std::make_shared<PendingSignOuts>();
  // The application state's own slots when there is one (the bootstrap links them), else the
  // server's: the Zuv client, empty until the credentials are set up, and the audit queue.
  std::shared_ptr<runtime::Slot<std::shared_ptr<zuv::ApiClient>>> api_client =
      std::make_shared<runtime::Slot<std::shared_ptr<zuv::ApiClient>>>();
  std::shared_ptr<runtime::Slot<runtime::Sender<audit::AuditEntry>>> audit_sender =
      std::make_shared<runtime::Slot<runtime::Sender<audit::AuditEntry>>>();
  // The screen registry, the auto-compute queue and the two pollers' handles, likewise.
  std::shared_ptr<runtime::Slot<std::shared_ptr<screens::ScreenRegistry>>> screen_registry =
      std::make_shared<runtime::Slot<std::shared_ptr<screens::ScreenRegistry>>>();
  std::shared_ptr<runtime::Slot<attendance::AutoComputeSender>> auto_compute =
      std::make_shared<runtime::Slot<attendance::AutoComputeSender>>();
  std::shared_ptr<runtime::Slot<core::PollerHandle>> poller = std::make_shared<runtime::Slot<core::PollerHandle>>();
  std::shared_ptr<runtime::Slot<core::PollerHandle>> manual_match_poller =
      std::make_shared<runtime::Slot<core::PollerHandle>>();
};

}  // namespace quorel::web_api
