// The bootstrap's sign-in steps: start at logon on the first run, and the Zuv sign-in with the
// stored credentials, finding the server on the LAN when its stored address does not answer.
#include "app/bootstrap.hpp"

#include "core/events.hpp"
#include "db/async.hpp"
#include "db/queries/credentials.hpp"
#include "db/queries/row.hpp"
#include "db/secrets.hpp"
#include "log/log.hpp"
#include "runtime/runtime.hpp"
#include "util/utf8.hpp"
#include "zuv/auth.hpp"
#include "zuv/client.hpp"
#include "zuv/recovery.hpp"

#include <openssl/crypto.h>

namespace quorel::app {

namespace {
const std::string kSignInTarget = log::target("commands::bootstrap");

using ClientOutcome = std::expected<std::shared_ptr<zuv::ApiClient>, std::string>;

void failed_sign_in_tick(const core::AppHandle& app, std::string error) {
  core::StatusTick tick;
  tick.last_poll = core::utc_now_rfc3339();
  tick.status = "error";
  tick.error = std::move(error);
  core::emit_status_tick(app, std::move(tick));
}

// A stored login that does not open is deleted, unless the key opens none of the other stored
// secrets either: then the key is what changed, and the login must survive until the right key
// is configured again.
runtime::awaitable<void> drop_unusable_credentials(std::shared_ptr<db::Pool> pool, config::Key32 key) {
  auto job = [key](db::Connection& c) -> db::Result<bool> {
    if (!db::master_key_opens_other_secrets(c, key)) return false;
    (void)db::delete_zuv_credentials(c);
    return true;
  };
  auto deleted = co_await db::with_connection(std::move(pool), std::move(job));
  if (deleted && !*deleted) {
    log::error(kSignInTarget,
               "MASTER KEY MISMATCH: the configured master key opens none of the stored secrets; the stored Zuv "
               "login is kept. Configure the key this installation was set up with (QUOREL_MASTER_KEY or keys.json).");
  }
}

std::shared_ptr<zuv::ApiClient> make_client(const std::string& url, const std::string& username,
                                            const std::string& password) {
  auto made = zuv::ApiClient::create(url);
  if (!made) {
    log::error(kSignInTarget, made.error());
    return nullptr;
  }
  auto client = std::make_shared<zuv::ApiClient>(std::move(*made));
  client->set_credentials(username, password);
  return client;
}
}  // namespace

runtime::awaitable<void> enable_autostart_on_first_run(core::AppHandle app, std::shared_ptr<db::Pool> pool) {
  auto read = [](db::Connection& c) {
    return db::query_one_value<std::int64_t>(c, "SELECT autostart_initialized FROM app_settings WHERE id = 1");
  };
  auto flag = co_await db::with_connection(pool, std::move(read));
  if (!flag || *flag != 0) co_return;
  if (!app.shell) co_return;
  auto shell = app.shell;
  auto enable = [shell] { return shell->enable_autostart(); };
  auto enabled = co_await runtime::spawn_blocking(std::move(enable));
  if (!enabled) {
    log::warn(kSignInTarget, "autostart enable on first run failed: " + enabled.error());
    co_return;
  }
  auto set = [](db::Connection& c) {
    return c.execute("UPDATE app_settings SET autostart_initialized = 1 WHERE id = 1");
  };
  auto stored = co_await db::with_connection(pool, std::move(set));
  if (!stored) {
    log::warn(kSignInTarget, "autostart_initialized flag update failed: " + stored.error());
  } else {
    log::info(kSignInTarget, "autostart enabled by default on first run");
  }
}

runtime::awaitable<ClientOutcome> bootstrap_zuv_sign_in(core::AppHandle app, std::shared_ptr<db::Pool> pool,
                                                         config::Key32 master_key, zuv::ScanEnvironment scan) {
  auto read = [](db::Connection& c) { return db::select_zuv_credentials(c); };
  auto row = co_await db::with_connection(pool, std::move(read));
  if (!row) co_return std::unexpected(row.error());
  if (!*row) co_return ClientOutcome{nullptr};
  const db::ZuvCredentialsRow creds = **row;

  db::SealedSecret sealed{creds.password_cipher, creds.password_nonce};
  auto opened = db::decrypt_secret(master_key, sealed);
  if (!opened) {
    log::error(kSignInTarget, "credentials decryption failed, clearing stored credentials: " + opened.error().to_string());
    auto drop = drop_unusable_credentials(pool, master_key);
    co_await std::move(drop);
    co_return ClientOutcome{nullptr};
  }
  std::string password(opened->begin(), opened->end());
  OPENSSL_cleanse(opened->data(), opened->size());
  if (auto bad = util::utf8_error_text(password)) {
    log::error(kSignInTarget, "stored password is not valid utf-8, clearing: " + *bad);
    auto drop = drop_unusable_credentials(pool, master_key);
    co_await std::move(drop);
    co_return ClientOutcome{nullptr};
  }

  auto client = make_client(creds.server_url, creds.username, password);
  if (!client) co_return ClientOutcome{nullptr};
  auto login = co_await zuv::zuv_login(client->http(), creds.server_url, creds.username, password);
  if (login) {
    client->set_tokens(login->access, login->refresh);
    log::info(kSignInTarget, "bootstrap: auto-login succeeded");
    co_return client;
  }
  if (!std::holds_alternative<zuv::AuthError::Http>(login.error().kind)) {
    auto text = zuv::to_string(login.error());
    log::error(kSignInTarget, "bootstrap: auto-login failed: " + text);
    failed_sign_in_tick(app, text);
    co_return client;
  }

  log::info(kSignInTarget, "bootstrap: auto-login network error, attempting LAN scan recovery");
  // Unless the user let the program re-point by itself, the scan sends no credentials anywhere
  // and a find only waits for the user's confirmation.
  const bool auto_repoint = co_await zuv::read_auto_repoint(pool);
  if (!zuv::may_repoint_automatically(auto_repoint, creds.server_url)) {
    auto candidate = co_await zuv::find_lan_zuv_candidate(scan);
    if (!candidate) {
      log::error(kSignInTarget, "bootstrap: auto-login failed and LAN scan found no candidate");
      failed_sign_in_tick(app, "auto-login + scan failed");
    } else if (*candidate == creds.server_url) {
      log::error(kSignInTarget, "bootstrap: auto-login failed; the LAN scan found only the stored address");
      failed_sign_in_tick(app, "auto-login + scan failed");
    } else {
      log::warn(kSignInTarget, "bootstrap: ZUV candidate found, not re-pointed without confirmation: " + *candidate);
      core::record_local_audit(*app.state, "zuv.url_candidate_found",
                               nlohmann::json{{"current", creds.server_url}, {"candidate", *candidate}});
      failed_sign_in_tick(app, zuv::candidate_confirmation_text(*candidate));
    }
    co_return client;
  }

  auto found = co_await zuv::scan_lan_for_zuv(zuv::recovery_http_client(), creds.username, password, scan);
  if (!found) {
    log::error(kSignInTarget, "bootstrap: auto-login failed and LAN scan found no candidate");
    failed_sign_in_tick(app, "auto-login + scan failed");
    co_return client;
  }
  log::info(kSignInTarget, "bootstrap: auto-recovered Zuv url via LAN scan: " + found->url);
  auto store = [url = found->url](db::Connection& c) { return db::update_zuv_server_url(c, url); };
  if (auto stored = co_await db::with_connection(pool, std::move(store)); !stored) {
    log::warn(kSignInTarget, "bootstrap: update_server_url failed: " + stored.error());
  } else {
    core::record_local_audit(*app.state, "zuv.url_auto_recovered",
                             nlohmann::json{{"old", creds.server_url}, {"new", found->url}});
  }
  auto moved = make_client(found->url, creds.username, password);
  if (!moved) co_return client;
  moved->set_tokens(found->login.access, found->login.refresh);
  co_return moved;
}

}  // namespace quorel::app
