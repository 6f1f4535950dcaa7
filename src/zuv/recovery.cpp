#include "zuv/recovery.hpp"

#include "db/async.hpp"
#include "db/queries/credentials.hpp"
#include "db/queries/settings_rows.hpp"
#include "db/secrets.hpp"
#include "log/log.hpp"
#include "util/utf8.hpp"
#include "zuv/auth.hpp"

#include <cctype>

namespace quorel::zuv {

namespace {

const std::string& recovery_target() {
  static const std::string t = log::target("recovery");
  return t;
}

runtime::awaitable<db::Result<std::optional<db::ZuvCredentialsRow>>> read_credentials(std::shared_ptr<db::Pool> pool) {
  auto job = [](db::Connection& c) { return db::select_zuv_credentials(c); };
  co_return co_await db::with_connection(std::move(pool), std::move(job));
}

bool is_https(std::string_view url) {
  constexpr std::string_view kScheme = "https:";
  if (url.size() < kScheme.size()) return false;
  for (std::size_t i = 0; i < kScheme.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(url[i])) != kScheme[i]) return false;
  }
  return true;
}

}  // namespace

std::string candidate_confirmation_text(std::string_view url) {
  return "Zuv sunucusu yeni bir adreste bulundu: " + std::string(url) + "; bağlantı ayarlarından onaylayın";
}

bool may_repoint_automatically(bool auto_repoint, std::string_view stored_url) {
  return auto_repoint && !is_https(stored_url);
}

runtime::awaitable<bool> read_auto_repoint(std::shared_ptr<db::Pool> pool) {
  auto job = [](db::Connection& c) { return db::select_zuv_auto_repoint(c); };
  auto setting = co_await db::with_connection(std::move(pool), std::move(job));
  if (!setting) {
    log::warn(recovery_target(), "zuv_auto_repoint could not be read; finds wait for confirmation: " + setting.error());
    co_return false;
  }
  co_return *setting;
}

std::shared_ptr<const net::HttpClient> recovery_http_client() {
  net::HttpClientOptions options;
  options.timeout = kRecoveryRequestTimeout;
  return std::make_shared<const net::HttpClient>(options);
}

runtime::awaitable<std::expected<void, std::string>> recovery_tick(const RecoveryContext& context) {
  auto first = co_await read_credentials(context.pool);
  if (!first) co_return std::unexpected(db::DbError::query(first.error()).to_string());
  if (!*first) co_return std::expected<void, std::string>{};
  const db::ZuvCredentialsRow row = **first;

  db::SealedSecret sealed;
  sealed.ciphertext = row.password_cipher;
  sealed.nonce = row.password_nonce;
  auto opened = db::decrypt_secret(context.master_key, sealed);
  if (!opened) {
    log::warn(recovery_target(), "periodic recovery: credentials decryption failed: " + opened.error().to_string());
    co_return std::expected<void, std::string>{};
  }
  std::string password(opened->begin(), opened->end());
  if (auto bad = util::utf8_error_text(password)) {
    log::warn(recovery_target(), "periodic recovery: stored password not utf-8: " + *bad);
    co_return std::expected<void, std::string>{};
  }

  auto login = co_await zuv_login(context.http, row.server_url, row.username, password);
  if (login) co_return std::expected<void, std::string>{};
  if (!std::holds_alternative<AuthError::Http>(login.error().kind)) {
    log::info(recovery_target(), "periodic recovery: ZUV reachable but login rejected; skipping scan");
    co_return std::expected<void, std::string>{};
  }
  log::info(recovery_target(), "periodic recovery: ZUV unreachable, scanning LAN");

  // Unless the user let the recovery re-point by itself, the scan sends no credentials anywhere
  // and a find only waits for confirmation: any host of the LAN can open the two ports.
  const bool auto_repoint = co_await read_auto_repoint(context.pool);
  if (!may_repoint_automatically(auto_repoint, row.server_url)) {
    auto candidate = co_await find_lan_zuv_candidate(context.scan);
    if (!candidate) {
      log::info(recovery_target(), "periodic recovery: LAN scan found no ZUV candidate");
    } else if (*candidate == row.server_url) {
      log::info(recovery_target(), "periodic recovery: ZUV reachable again at same url");
    } else {
      log::warn(recovery_target(), "periodic recovery: ZUV candidate found, not re-pointed without confirmation: " + *candidate);
      nlohmann::json data = nlohmann::json::object();
      data["current"] = row.server_url;
      data["candidate"] = *candidate;
      if (context.audit) context.audit("zuv.url_candidate_found", std::move(data));
      if (context.status_error) context.status_error(candidate_confirmation_text(*candidate));
    }
    co_return std::expected<void, std::string>{};
  }

  auto found = co_await scan_lan_for_zuv(context.http, row.username, password, context.scan);
  if (!found) {
    log::info(recovery_target(), "periodic recovery: LAN scan found no ZUV candidate");
    co_return std::expected<void, std::string>{};
  }
  if (found->url == row.server_url) {
    log::info(recovery_target(), "periodic recovery: ZUV reachable again at same url");
    co_return std::expected<void, std::string>{};
  }
  auto made = ApiClient::create(found->url);
  if (!made) co_return std::unexpected(made.error());
  auto client = std::make_shared<ApiClient>(std::move(*made));
  client->set_credentials(row.username, password);
  client->set_tokens(found->login.access, found->login.refresh);

  auto guard = co_await context.setup_lock->lock();
  auto again = co_await read_credentials(context.pool);
  if (!again) co_return std::unexpected(db::DbError::query(again.error()).to_string());
  if (!*again || **again != row) {
    log::info(recovery_target(), "periodic recovery: credential changed during scan; stale result discarded");
    co_return std::expected<void, std::string>{};
  }
  auto store = [url = found->url](db::Connection& c) { return db::update_zuv_server_url(c, url); };
  auto stored = co_await db::with_connection(context.pool, std::move(store));
  if (!stored) {
    auto text = db::DbError::query(stored.error()).to_string();
    log::warn(recovery_target(), "periodic recovery: update_server_url failed: " + text);
    co_return std::unexpected(text);
  }
  auto restarted = co_await context.restart_pollers(std::move(client));
  if (!restarted) co_return std::unexpected(restarted.error());
  log::info(recovery_target(), "periodic recovery: ZUV url auto-recovered -> " + found->url);
  nlohmann::json data = nlohmann::json::object();
  data["old"] = row.server_url;
  data["new"] = found->url;
  context.audit("zuv.url_auto_recovered", std::move(data));
  co_return std::expected<void, std::string>{};
}

runtime::awaitable<void> periodic_zuv_recovery(std::shared_ptr<const RecoveryContext> context,
                                               std::shared_ptr<runtime::Clock> clock, std::chrono::nanoseconds interval) {
  while (true) {
    co_await clock->sleep(interval);
    auto tick = co_await recovery_tick(*context);
    if (!tick) log::warn(recovery_target(), "periodic recovery tick error: " + tick.error());
  }
}

}  // namespace quorel::zuv
