// Setting up the Zuv credentials, which binds this copy to its institution (the tenant): sign-in,
// the account's name, the tenant-check lookup or the user's pick, the sealed credentials, the
// tenant, and provisioning in the worker while its addresses are missing.
#pragma once

#include "config/keys.hpp"
#include "db/fwd.hpp"
#include "runtime/clock.hpp"
#include "cloud/worker.hpp"
#include "wire/record.hpp"
#include "zuv/fwd.hpp"

#include <chrono>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace quorel::cloud {

// The institution the user picked among the candidates of an earlier answer.
struct TenantPickerChoice {
  std::string kurum_adi;
  std::string mernis_kodu;
};

struct SetupArgs {
  std::string server_url;
  std::string username;
  std::string password;
  std::optional<TenantPickerChoice> tenant_picker_choice;
};

// The body of /api/setup_credentials.
struct SetupCredentialsBody {
  SetupArgs args;
};

QUOREL_WIRE_RECORD(TenantPickerChoice);
QUOREL_WIRE_RECORD(SetupArgs);
QUOREL_WIRE_RECORD(SetupCredentialsBody);

// Each request of the setup (sign-in, account, tenant check) gives up after this long.
inline constexpr std::chrono::milliseconds kSetupRequestTimeout{60000};

// What the setup needs besides its arguments. The signing key is the service key; without one
// the provisioning fails closed (logged) and the setup still succeeds.
struct SetupEnv {
  std::shared_ptr<runtime::Clock> clock = runtime::system_clock();
  std::expected<config::Key32, std::string> signing_key = std::unexpected(std::string("not configured"));
  std::chrono::milliseconds worker_timeout = kWorkerRequestTimeout;
};

// The 8 digits before the user name's first "-" when it is the ninth byte, something follows
// it, and the digits begin with "999".
std::optional<std::string> kurum_kodu_from_username(std::string_view username);

// a + b cut to at most 128 characters (Unicode scalar values), never inside a character.
std::string join_truncated_128(std::string_view a, std::string_view b);
// mernis_kodu + " - " + kurum_adi, at most 128 characters.
std::string coded_tenant_label(std::string_view mernis_kodu, std::string_view kurum_adi);

// Nothing when the new label may bind this copy: nothing stored yet, the same label, or a coded
// label whose name after its first " - " is the stored one. Else "tenant_mismatch:" +
// {"existing":…,"new":…}.
std::expected<void, std::string> check_tenant_match(std::string_view stored, std::string_view label);

using SetupResult = std::expected<std::pair<std::shared_ptr<zuv::ApiClient>, std::string>, std::string>;

// The whole setup; answers the signed-in client and the tenant now stored, or the error text.
// Touches no application state. Bind the arguments to named locals before co_await-ing this.
runtime::awaitable<SetupResult> setup_zuv_credentials(std::shared_ptr<db::Pool> pool, config::Key32 master_key,
                                                      SetupArgs args, SetupEnv env);

}  // namespace quorel::cloud
