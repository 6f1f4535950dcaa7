#include "core/accounts.hpp"

#include "core/events.hpp"
#include "db/pool.hpp"
#include "db/queries/row.hpp"
#include "db/queries/users.hpp"
#include "db/secrets.hpp"
#include "log/log.hpp"
#include "util/utf8.hpp"
#include "client_runtime/runtime.hpp"

#include <nlohmann/json.hpp>
#include <openssl/crypto.h>

#include <functional>
#include <limits>

namespace quorel::core {

namespace {

const std::string& commands_target() {
  static const std::string t = log::target("commands");
  return t;
}

const std::string& bootstrap_target() {
  static const std::string t = log::target("commands::bootstrap");
  return t;
}

using accounts::local_user_error_text;
using accounts::UserRow;

// A refused local sign-in: the error answered, and the audit reason when it is audited.
struct Refusal {
  std::string error;
  std::optional<std::string> audit_reason;
};

// Steps 2 to 5 of the local sign-in: look-up, channel, password. A verified hash of an older
// work factor is rewritten on the way.
std::expected<UserRow, Refusal> check_local_credentials(db::Pool& pool, const LocalLoginArgs& args) {
  auto found = accounts::find_user_by_username(pool, args.username);
  if (!found) return std::unexpected(Refusal{local_user_error_text(found.error()), std::nullopt});
  if (!*found) return std::unexpected(Refusal{"unknown_user", "unknown_user"});
  auto& user = **found;
  if (user.account_type != "desktop") return std::unexpected(Refusal{"invalid_credentials", "wrong_channel"});
  auto ok = accounts::verify_password(args.password, user.password_hash);
  if (!ok) return std::unexpected(Refusal{local_user_error_text(ok.error()), std::nullopt});
  if (!*ok) return std::unexpected(Refusal{"invalid_credentials", "invalid_credentials"});
  if (auto up = accounts::upgrade_password_hash(pool, user, args.password); !up) {
    log::warn(commands_target(), "password hash upgrade failed", {{"error", local_user_error_text(up.error())}});
  }
  return std::move(user);
}

// Steps 7 and 8: the remembered name, then the auto-login columns.
std::expected<void, std::string> store_sign_in_choices(db::Pool& pool, const UserRow& user,
                                                      const LocalLoginArgs& args,
                                                      const std::optional<std::string>& remembered,
                                                      const std::optional<config::Key32>& key) {
  auto conn = pool.acquire();
  if (!conn) return std::unexpected(conn.error());
  if (auto r = db::update_remembered_username(**conn, remembered); !r) return std::unexpected(r.error());
  if (args.auto_login) {
    if (!key) return std::unexpected(std::string("master_key_unavailable"));
    auto sealed = db::encrypt_secret(*key, args.password);
    if (!sealed) return std::unexpected("hash_error: " + sealed.error().to_string());
    if (auto r = db::store_auto_login(**conn, user.id, *sealed); !r) {
      return std::unexpected(local_user_error_text(accounts::LocalUserError::of(accounts::LocalUserError::Kind::db, r.error())));
    }
  } else if (auto r = db::clear_auto_login(**conn); !r) {
    return std::unexpected(local_user_error_text(accounts::LocalUserError::of(accounts::LocalUserError::Kind::db, r.error())));
  }
  return {};
}

// The value of the session cookie among the answer's Set-Cookie headers.
std::optional<std::string> session_cookie(const net::Headers& headers) {
  constexpr std::string_view kPrefix = "quorel_session=";
  for (const auto& [name, value] : headers) {
    if (name.size() != 10) continue;
    std::string lower;
    for (char c : name) lower += static_cast<char>((c >= 'A' && c <= 'Z') ? c - 'A' + 'a' : c);
    if (lower != "set-cookie") continue;
    bool visible = std::all_of(value.begin(), value.end(), [](char c) {
      auto b = static_cast<unsigned char>(c);
      return (b >= 32 && b <= 126) || b == '\t';
    });
    if (!visible || !value.starts_with(kPrefix)) continue;
    auto token = std::string_view(value).substr(kPrefix.size());
    token = token.substr(0, token.find(';'));
    // The first session cookie decides: an empty one is no token.
    if (token.empty()) return std::nullopt;
    return std::string(token);
  }
  return std::nullopt;
}

}  // namespace

std::expected<accounts::LocalUserSession, std::string> hub_login(client_runtime::HubLoginPort& port,
                                                             const LocalLoginArgs& args) {
  const bool remember_name = args.remember || args.auto_login;
  const std::string url = port.hub_url() + "/api/login";
  // The hub keeps its web session for 30 days only for an auto-login.
  nlohmann::ordered_json body{{"username", args.username}, {"password", args.password}, {"remember", args.auto_login}};
  auto reply = port.post_json(url, body.dump());
  if (!reply) {
    log::debug(commands_target(), "istemci: hub login erişilemedi", {{"error", reply.error().message}});
    return std::unexpected(std::string("network_error"));
  }
  if (reply->status == 429) return std::unexpected(std::string("rate_limited"));
  if (reply->status == 401) return std::unexpected(std::string("invalid_credentials"));
  auto token = session_cookie(reply->headers);
  if (reply->status < 200 || reply->status > 299) {
    auto j = nlohmann::json::parse(reply->body, nullptr, false);
    if (j.is_object() && j.contains("error") && j["error"].is_string()) {
      return std::unexpected(j["error"].get<std::string>());
    }
    return std::unexpected("http_" + std::to_string(reply->status));
  }
  if (!token) {
    log::warn(commands_target(), "istemci: hub login yanıtında oturum cookie'si yok");
    return std::unexpected(std::string("invalid_response"));
  }
  auto j = nlohmann::json::parse(reply->body, nullptr, false);
  if (j.is_discarded() || !j.is_object() || !j.contains("user_id")) return std::unexpected(std::string("invalid_response"));
  const auto& id_value = j["user_id"];
  if (!id_value.is_number_integer()) return std::unexpected(std::string("invalid_response"));
  if (id_value.is_number_unsigned() &&
      id_value.get<std::uint64_t>() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
    return std::unexpected(std::string("invalid_response"));
  }
  const std::int64_t user_id = id_value.get<std::int64_t>();
  const std::string username = j.contains("username") && j["username"].is_string() ? j["username"].get<std::string>() : "";

  port.set_session_token(*token);
  auto key = port.token_key();
  auto saved = port.edit_config([&](client_runtime::ClientConfig& config,
                                    const std::filesystem::path& data_dir) -> std::expected<void, std::string> {
    config.persist_session = args.auto_login;
    // Without auto-login the sealed token is cleared: the session lives in memory only.
    if (auto r = client_runtime::store_session_token(config, key, args.auto_login ? *token : ""); !r) return r;
    config.remembered_username =
        remember_name ? std::optional(std::string(util::trim_white_space(args.username))) : std::nullopt;
    config.cached_user_id = user_id;
    config.cached_username = username;
    return client_runtime::save_client_config(data_dir, config);
  });
  OPENSSL_cleanse(key.data(), key.size());
  if (!saved) return std::unexpected(saved.error());

  if (auto r = port.hand_over_pending_wecos(); r && !*r) {
    log::warn(commands_target(), "bekleyen WEÇOS oturumu gönderilemedi", {{"error", r->error()}});
  }
  if (auto r = port.hand_over_pending_bkds(); r && !*r) {
    log::warn(commands_target(), "bekleyen BKDS token'ı gönderilemedi", {{"error", r->error()}});
  }
  return accounts::LocalUserSession{user_id, username, port.remembered_username()};
}

runtime::awaitable<std::expected<accounts::LocalUserSession, std::string>> local_user_login(const AppState& state,
                                                                                       LocalLoginArgs args) {
  using Answer = std::expected<accounts::LocalUserSession, std::string>;
  if (auto rt = state.client_runtime->get()) {
    auto* port = *rt ? (*rt)->login_port() : nullptr;
    if (!port) co_return Answer(std::unexpected(std::string("client_not_ready")));
    auto job = [&] { return hub_login(*port, args); };
    co_return co_await runtime::spawn_blocking(std::ref(job));
  }

  auto pool = held_pool(state);
  if (!pool) co_return Answer(std::unexpected(pool.error()));
  auto p = *pool;

  // Reserved before the password is looked at: sign-ins of one name that arrive together cannot
  // all pass the limit before the first failure is counted.
  auto attempt = state.login_limiter->begin(accounts::normalize_username(args.username));
  if (!attempt) co_return Answer(std::unexpected(std::string("rate_limited")));
  auto check = [&] { return check_local_credentials(*p, args); };
  auto checked = co_await runtime::spawn_blocking(std::ref(check));
  if (!checked) {
    if (checked.error().audit_reason) {
      attempt->failed();
      record_local_audit(state, "user.login_failure",
                         nlohmann::json{{"username", args.username}, {"reason", *checked.error().audit_reason}});
    }
    co_return Answer(std::unexpected(std::move(checked.error().error)));
  }
  attempt->succeeded();
  const UserRow user = std::move(*checked);

  // From here on the user is signed in, whatever the later steps report.
  state.local_session->set(LocalSession{user.display_name, user.id});

  const bool remember_name = args.remember || args.auto_login;
  const std::optional<std::string> remembered = remember_name ? std::optional(user.username) : std::nullopt;
  const auto key = args.auto_login ? state.master_key->get() : std::nullopt;
  auto store = [&] { return store_sign_in_choices(*p, user, args, remembered, key); };
  auto stored = co_await runtime::spawn_blocking(std::ref(store));
  if (!stored) co_return Answer(std::unexpected(std::move(stored.error())));

  record_local_audit(state, "user.login_success",
                     nlohmann::json{{"id", user.id},
                                    {"username", user.username},
                                    {"remember", remember_name},
                                    {"auto_login", args.auto_login}});
  co_return accounts::LocalUserSession{user.id, user.display_name, remembered};
}

AutoLoginOutcome decide_auto_login(db::Pool& pool, const config::Key32& master_key) {
  using namespace auto_login;
  auto acquired = pool.acquire();
  if (!acquired) return Error{acquired.error()};
  std::optional<db::PooledConnection> conn(std::move(*acquired));
  auto& c = **conn;
  auto clear = [&](std::optional<std::string> reason) -> AutoLoginOutcome {
    if (auto r = db::clear_auto_login(c); !r) return Error{r.error()};
    if (!reason) return None{};
    return Cleared{std::move(*reason)};
  };
  auto stored = db::select_auto_login(c);
  if (!stored) return Error{stored.error()};
  if (!*stored || !(*stored)->user_id || !(*stored)->password_enc || !(*stored)->password_nonce) {
    return clear(std::nullopt);
  }
  const auto& row = **stored;
  auto password = db::decrypt_secret_text(master_key, db::SealedSecret{*row.password_enc, *row.password_nonce});
  if (!password) return Unopenable{};
  if (!util::is_valid_utf8(*password)) return clear("decrypt_error");
  auto user = db::select_user_by_id(c, *row.user_id);
  if (!user) return Error{user.error()};
  if (!*user) return clear("user_missing");
  if ((*user)->account_type != "desktop") return clear("wrong_channel");
  auto ok = accounts::verify_password(*password, (*user)->password_hash);
  if (!ok || !*ok) return clear("password_mismatch");
  conn.reset();
  if (auto up = accounts::upgrade_password_hash(pool, **user, *password); !up) {
    log::warn(bootstrap_target(), "password hash upgrade failed", {{"error", local_user_error_text(up.error())}});
  }
  OPENSSL_cleanse(password->data(), password->size());
  return SignedIn{std::move(**user)};
}

runtime::awaitable<AutoLoginOutcome> run_local_auto_login(const AppState& state, std::shared_ptr<db::Pool> pool,
                                                         config::Key32 master_key) {
  auto decide = [&] { return decide_auto_login(*pool, master_key); };
  AutoLoginOutcome outcome = co_await runtime::spawn_blocking(std::ref(decide));
  OPENSSL_cleanse(master_key.data(), master_key.size());
  if (auto* e = std::get_if<auto_login::Error>(&outcome)) {
    log::warn(bootstrap_target(), "bootstrap: auto-login attempt errored: " + e->text);
  } else if (auto* c = std::get_if<auto_login::Cleared>(&outcome)) {
    record_local_audit(state, "user.auto_login_failure", nlohmann::json{{"reason", c->reason}});
    log::warn(bootstrap_target(), "bootstrap: auto-login cleared, reason=" + c->reason);
  } else if (std::holds_alternative<auto_login::Unopenable>(outcome)) {
    record_local_audit(state, "user.auto_login_failure", nlohmann::json{{"reason", "decrypt_error"}});
    log::warn(bootstrap_target(),
              "bootstrap: auto-login kept, reason=decrypt_error: the stored password does not open under the "
              "configured master key; sign in again to renew it");
  } else if (auto* s = std::get_if<auto_login::SignedIn>(&outcome)) {
    state.local_session->set(LocalSession{s->user.username, s->user.id});
    record_local_audit(state, "user.auto_login_success",
                       nlohmann::json{{"id", s->user.id}, {"username", s->user.username}});
    log::info(bootstrap_target(), "bootstrap: auto-login succeeded for user " + s->user.username);
  }
  co_return outcome;
}

}  // namespace quorel::core
