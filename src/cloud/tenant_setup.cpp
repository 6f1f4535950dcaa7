#include "cloud/tenant_setup.hpp"

#include "db/queries/credentials.hpp"

#include "db/pool.hpp"
#include "db/secrets.hpp"
#include "log/log.hpp"
#include "runtime/runtime.hpp"
#include "accounts/settings.hpp"
#include "cloud/tenant_check.hpp"
#include "util/utf8.hpp"
#include "wire/define.hpp"
#include "zuv/auth.hpp"
#include "zuv/client.hpp"
#include "zuv/fetch.hpp"
#include "zuv/retry.hpp"

#include <nlohmann/json.hpp>

namespace quorel::cloud {

QUOREL_WIRE_DEFINE(TenantPickerChoice, "TenantPickerChoice",
                   wire::field<&TenantPickerChoice::kurum_adi>("kurum_adi"),
                   wire::field<&TenantPickerChoice::mernis_kodu>("mernis_kodu"))
QUOREL_WIRE_DEFINE(SetupArgs, "SetupArgs",
                   wire::field<&SetupArgs::server_url>("server_url"),
                   wire::field<&SetupArgs::username>("username"),
                   wire::field<&SetupArgs::password>("password"),
                   wire::field<&SetupArgs::tenant_picker_choice>("tenant_picker_choice", wire::kLeaveOff))
QUOREL_WIRE_DEFINE(SetupCredentialsBody, "SetupCredentialsBody", wire::field<&SetupCredentialsBody::args>("args"))

namespace {

const std::string& target() {
  static const std::string t = log::target("commands::setup");
  return t;
}

bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

// Whether a failed sign-in is worth another attempt: the transport failures of the client's own
// retry rule; a rejection or another status is an answer, not a hiccup.
bool passing_sign_in_failure(const zuv::AuthError& e) {
  const auto* http = std::get_if<zuv::AuthError::Http>(&e.kind);
  if (!http) return false;
  return zuv::is_retryable(zuv::ApiError{zuv::ApiError::Http{http->error}});
}

std::string sign_in_error_text(const zuv::AuthError& e) {
  if (std::holds_alternative<zuv::AuthError::InvalidCredentials>(e.kind)) return "invalid_credentials";
  if (const auto* http = std::get_if<zuv::AuthError::Http>(&e.kind)) return "http:" + http->error.message;
  return zuv::to_string(e);
}

struct CredentialsUpsert {
  std::shared_ptr<db::Pool> pool;
  std::string username;
  db::SealedSecret sealed;
  std::string server_url;

  db::Result<std::int64_t> operator()() const {
    auto conn = pool->acquire();
    if (!conn) return std::unexpected(conn.error());
    return (*conn)->execute(
        "INSERT INTO credentials (id, username, password_cipher, password_nonce, server_url) "
        "VALUES (1, ?1, ?2, ?3, ?4) "
        "ON CONFLICT(id) DO UPDATE SET username = excluded.username, password_cipher = excluded.password_cipher, "
        "password_nonce = excluded.password_nonce, server_url = excluded.server_url, updated_at = datetime('now')",
        username, sealed.ciphertext, sealed.nonce, server_url);
  }
};

}  // namespace

std::optional<std::string> kurum_kodu_from_username(std::string_view username) {
  auto dash = username.find('-');
  if (dash != 8 || username.size() <= dash + 1) return std::nullopt;
  auto code = username.substr(0, 8);
  if (!code.starts_with("999")) return std::nullopt;
  for (char c : code)
    if (!is_ascii_digit(c)) return std::nullopt;
  return std::string(code);
}

std::string join_truncated_128(std::string_view a, std::string_view b) {
  constexpr std::size_t kMax = 128;
  std::string joined;
  joined.reserve(a.size() + b.size());
  joined.append(a).append(b);
  std::size_t chars = 0;
  for (std::size_t i = 0; i < joined.size(); ++i) {
    if ((static_cast<unsigned char>(joined[i]) & 0xC0) == 0x80) continue;
    if (chars == kMax) {
      joined.resize(i);
      break;
    }
    ++chars;
  }
  return joined;
}

std::string coded_tenant_label(std::string_view mernis_kodu, std::string_view kurum_adi) {
  std::string prefix(mernis_kodu);
  prefix += " - ";
  return join_truncated_128(prefix, kurum_adi);
}

std::expected<void, std::string> check_tenant_match(std::string_view stored, std::string_view label) {
  if (stored.empty() || stored == label) return {};
  if (auto sep = label.find(" - "); sep != std::string_view::npos && label.substr(sep + 3) == stored) return {};
  nlohmann::ordered_json detail;
  detail["existing"] = std::string(stored);
  detail["new"] = std::string(label);
  return std::unexpected("tenant_mismatch:" + detail.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

runtime::awaitable<SetupResult> setup_zuv_credentials(std::shared_ptr<db::Pool> pool, config::Key32 master_key,
                                                      SetupArgs args, SetupEnv env) {
  auto& clock = *env.clock;

  // An empty password keeps the stored one, but only for the account it was stored for: else a
  // caller could point the stored secret at a server of its own choosing.
  if (args.password.empty()) {
    auto stored_password = [&]() -> std::optional<std::string> {
      auto row = db::select_zuv_credentials(*pool);
      if (!row || !*row) return std::nullopt;
      if ((*row)->username != args.username || (*row)->server_url != args.server_url) return std::nullopt;
      auto plain = db::decrypt_secret_text(master_key, db::SealedSecret{(*row)->password_cipher, (*row)->password_nonce});
      if (!plain || plain->empty()) return std::nullopt;
      return std::move(*plain);
    };
    auto kept = co_await runtime::spawn_blocking(std::ref(stored_password));
    if (!kept) co_return std::unexpected(std::string("invalid_credentials"));
    args.password = std::move(*kept);
  }

  // A client of our own for the sign-in, bounded per request.
  std::shared_ptr<const net::HttpClient> http;
  try {
    net::HttpClientOptions options;
    options.timeout = kSetupRequestTimeout;
    http = std::make_shared<const net::HttpClient>(options);
  } catch (const std::exception& e) {
    co_return std::unexpected("http:" + std::string(e.what()));
  }

  // Only a transport hiccup is worth another sign-in attempt.
  auto login = [&]() { return zuv::zuv_login(http, args.server_url, args.username, args.password); };
  auto login_rule = [](const zuv::AuthError& e) { return passing_sign_in_failure(e); };
  auto signed_in = co_await zuv::retry_with_policy(zuv::kDefaultRetryPolicy, clock, login, login_rule);
  if (!signed_in) co_return std::unexpected(sign_in_error_text(signed_in.error()));

  // The client that stays: it can renew its token and sign in again by itself.
  auto created = zuv::ApiClient::create(args.server_url);
  if (!created) co_return std::unexpected(created.error());
  auto client = std::make_shared<zuv::ApiClient>(std::move(*created));
  client->set_tokens(signed_in->access, signed_in->refresh);
  client->set_credentials(args.username, args.password);

  // The label: the user's pick, else the account's name through the tenant check.
  std::string label;
  if (args.tenant_picker_choice) {
    label = coded_tenant_label(args.tenant_picker_choice->mernis_kodu, args.tenant_picker_choice->kurum_adi);
  } else {
    auto me = [&]() { return zuv::fetch_me(*client, kSetupRequestTimeout); };
    auto account = co_await zuv::retry_with_policy(zuv::kDefaultRetryPolicy, clock, me);
    std::optional<std::string> rem_name;
    if (account) {
      rem_name = std::move(account->rem_name);
    } else {
      log::warn(target(), "zuv fetch_me failed: " + zuv::to_string(account.error()));
    }
    std::string name = rem_name ? std::string(util::trim_white_space(*rem_name)) : std::string();
    if (name.empty()) co_return std::unexpected(std::string("zuv_rem_name_missing"));

    auto lookup = check_tenant(name, kurum_kodu_from_username(args.username), env.clock);
    auto answer = co_await std::move(lookup);
    if (!answer) co_return std::unexpected(std::string("tenant_check_unreachable"));
    struct Label {
      std::string& name;
      std::expected<std::string, std::string> operator()(const cloud::NoMatch&) const { return name; }
      std::expected<std::string, std::string> operator()(const cloud::Single& s) const { return s.kurum_adi; }
      std::expected<std::string, std::string> operator()(const cloud::KurumKoduMatch& m) const {
        return coded_tenant_label(m.mernis_kodu, m.kurum_adi);
      }
      std::expected<std::string, std::string> operator()(const cloud::Ambiguous& a) const {
        return std::unexpected(cloud::tenant_picker_required(a.candidates));
      }
    };
    auto mapped = std::visit(Label{name}, answer->kind);
    if (!mapped) co_return std::unexpected(std::move(mapped.error()));
    label = std::move(*mapped);
  }

  // A copy once bound stays with its institution.
  auto load = [&] { return accounts::load_app_settings(*pool); };
  auto settings = co_await runtime::spawn_blocking(std::ref(load));
  if (!settings) co_return std::unexpected(settings.error().to_string());
  const std::string stored = settings->tenant;
  if (auto match = check_tenant_match(stored, label); !match) co_return std::unexpected(std::move(match.error()));

  // The tenant is checked before anything is written: a label the settings row refuses must not
  // leave the new credentials stored next to the old tenant.
  std::string effective = stored.empty() ? label : stored;
  if (!accounts::tenant_format_ok(effective)) co_return std::unexpected(accounts::TenantError::invalid_format().to_string());

  auto sealed = db::encrypt_secret(master_key, args.password);
  if (!sealed) co_return std::unexpected(sealed.error().to_string());
  CredentialsUpsert upsert{pool, args.username, std::move(*sealed), args.server_url};
  auto written = co_await runtime::spawn_blocking(std::move(upsert));
  if (!written) co_return std::unexpected(std::move(written.error()));

  auto set = [&] { return accounts::set_tenant(*pool, effective); };
  auto after = co_await runtime::spawn_blocking(std::ref(set));
  if (!after) co_return std::unexpected(after.error().to_string());

  // A failed provisioning is only logged: the next setup, sync or start tries again.
  auto provision = provision_when_missing(pool, std::move(*after), effective, env.signing_key, env.worker_timeout);
  auto final_settings = co_await std::move(provision);
  if (!final_settings) co_return std::unexpected(final_settings.error().to_string());

  co_return std::pair{std::move(client), std::move(effective)};
}

}  // namespace quorel::cloud
