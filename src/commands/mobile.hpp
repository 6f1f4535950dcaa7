// The desktop commands of the mobile companion: the link with the maker's mobile service
// (registration, rotation, removal, the pairing data), the educators a mobile account may be
// scoped to, and the mobile accounts (list, permissions, password reset and delete). The account
// commands act on mobile accounts only; a desktop account's id answers "user_not_found".
#pragma once

#include "commands/command.hpp"
#include "commands/reply.hpp"
#include "core/app.hpp"  // its callers build the std::optional<core::AppHandle> it takes
#include "db/fwd.hpp"
#include "config/keys.hpp"

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <span>
#include <string_view>
#include <vector>

// The records are named, not used: their headers come with the units that read them.
namespace quorel::accounts {
struct MobileUserCreateBody;
struct MobileUserDeleteBody;
struct MobileUserPermissionsBody;
struct MobileUserResetPasswordBody;
}  // namespace quorel::accounts
namespace quorel::mobile {
struct MobileProvisioningInfo;
struct MobileUserView;
struct ScopeEducators;
}  // namespace quorel::mobile

namespace quorel::commands {

struct CommandEntry;
struct NoArgs;

// The commands' web routes run the same steps (`mobile_steps` below) and write the same audit
// record, as the session's; the web answers {"ok":true} for a null, and logs any failure before
// its 500 under the wording of its old answer.
inline constexpr std::string_view kMobileReadFailure = "api iç hata: ";
inline constexpr std::string_view kMobileWriteFailure = "api yazma hatası: ";

// A new mobile account: its id.
struct MobileUserCreate : Command<"mobile_user_create", accounts::MobileUserCreateBody, std::int64_t, kAudited> {
  static constexpr WebForm web{.failure_log = kMobileReadFailure};
};

// The registration the commands and the web routes share: the signed request to the mobile
// service, the stored link and, with the application, the mobile runtime restarted from it (a
// failure there is a warning: the link is stored and the answer stands).
runtime::awaitable<std::expected<mobile::MobileProvisioningInfo, std::string>> run_mobile_registration(
    std::shared_ptr<db::Pool> pool, config::Key32 master_key, std::optional<core::AppHandle> app);
// Stops the mobile runtime (with the application), then deletes the stored link.
runtime::awaitable<std::expected<void, std::string>> run_mobile_disable(std::shared_ptr<db::Pool> pool,
                                                                        std::optional<core::AppHandle> app);

// Registers anew with the mobile service (QUOREL_MOBILE_URL, signed with the service key) and
// answers the pairing data; a failure leaves the stored link as it was and is not audited.
struct MobileEnable : Command<"mobile_enable", NoArgs, mobile::MobileProvisioningInfo, kAudited> {
  static constexpr WebForm web{.failure_log = kMobileReadFailure};
};
struct MobileRotatePin : Command<"mobile_rotate_pin", NoArgs, mobile::MobileProvisioningInfo, kAudited> {
  static constexpr WebForm web{.failure_log = kMobileReadFailure};
};
// Stops the mobile runtime, then deletes the stored link.
struct MobileDisable : Command<"mobile_disable", NoArgs, void, kAudited> {
  static constexpr WebForm web{.answer = WebAnswer::done, .failure_log = kMobileWriteFailure};
};
struct GetMobileProvisioningInfo : Command<"get_mobile_provisioning_info", NoArgs, mobile::MobileProvisioningInfo> {};
// The live educators by display name.
struct GetEducatorsForMobileScope : Command<"get_educators_for_mobile_scope", NoArgs, mobile::ScopeEducators> {};

struct MobileUserList : Command<"mobile_user_list", NoArgs, std::vector<mobile::MobileUserView>> {};
struct MobileUserUpdatePermissions
    : Command<"mobile_user_update_permissions", accounts::MobileUserPermissionsBody, void, kAudited> {
  static constexpr WebForm web{.answer = WebAnswer::done, .failure_log = kMobileWriteFailure};
};
struct MobileUserResetPassword
    : Command<"mobile_user_reset_password", accounts::MobileUserResetPasswordBody, void, kAudited> {
  static constexpr WebForm web{.answer = WebAnswer::done, .failure_log = kMobileWriteFailure};
};
struct MobileUserDelete : Command<"mobile_user_delete", accounts::MobileUserDeleteBody, void, kAudited> {
  static constexpr WebForm web{.answer = WebAnswer::done, .failure_log = kMobileWriteFailure};
};

// The steps of the mobile commands that change something, written once: the desktop runs them
// with the held pool, the web route with its own. Each answers its value and its audit record, or
// the failure's text (a local-user error's wording for the accounts).
namespace mobile_steps {
std::expected<Changed<std::int64_t>, std::string> user_create(db::Pool& pool, const accounts::MobileUserCreateBody& body);
std::expected<Changed<void>, std::string> user_update_permissions(db::Pool& pool,
                                                                  const accounts::MobileUserPermissionsBody& body);
std::expected<Changed<void>, std::string> user_reset_password(db::Pool& pool,
                                                              const accounts::MobileUserResetPasswordBody& body);
std::expected<Changed<void>, std::string> user_delete(db::Pool& pool, const accounts::MobileUserDeleteBody& body);
// The registration (`mobile_enable`, `mobile_rotate_pin`) and the removal of the link; the
// application, where there is one, has its mobile runtime restarted or stopped.
runtime::awaitable<std::expected<Changed<mobile::MobileProvisioningInfo>, std::string>> enable(
    std::shared_ptr<db::Pool> pool, config::Key32 master_key, std::optional<core::AppHandle> app);
runtime::awaitable<std::expected<Changed<mobile::MobileProvisioningInfo>, std::string>> rotate_pin(
    std::shared_ptr<db::Pool> pool, config::Key32 master_key, std::optional<core::AppHandle> app);
runtime::awaitable<std::expected<Changed<void>, std::string>> disable(std::shared_ptr<db::Pool> pool,
                                                                      std::optional<core::AppHandle> app);
// The reads, on the database: the mobile accounts, the educators an account may be scoped to,
// the pairing data (the key pair made on first use).
std::expected<std::vector<mobile::MobileUserView>, std::string> user_list(db::Pool& pool);
std::expected<mobile::ScopeEducators, std::string> scope_educators(db::Pool& pool);
std::expected<mobile::MobileProvisioningInfo, std::string> provisioning_info(db::Pool& pool,
                                                                             const config::Key32& master_key);
}  // namespace mobile_steps

// The desktop entries of the declared commands above.
std::span<const CommandEntry> mobile_commands();

}  // namespace quorel::commands
