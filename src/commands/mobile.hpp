// The desktop commands of the mobile companion: the link with the maker's mobile service
// (registration, rotation, removal, the pairing data), the educators a mobile account may be
// scoped to, and the mobile accounts (list, permissions, password reset and delete). The account
// commands act on mobile accounts only; a desktop account's id answers "user_not_found".
#pragma once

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

// A new mobile account: its id. Declared once (commands/declare.hpp); its handler is the
// dispatcher's.
struct MobileUserCreate {
  static constexpr std::string_view name = "mobile_user_create";
  using Body = accounts::MobileUserCreateBody;
  using Answer = std::int64_t;
};

// The registration the commands and the web routes share: the signed request to the mobile
// service, the stored link and, with the application, the mobile runtime restarted from it (a
// failure there is a warning: the link is stored and the answer stands). Audits are the callers'.
runtime::awaitable<std::expected<mobile::MobileProvisioningInfo, std::string>> run_mobile_registration(
    std::shared_ptr<db::Pool> pool, config::Key32 master_key, std::optional<core::AppHandle> app);
// Stops the mobile runtime (with the application), then deletes the stored link.
runtime::awaitable<std::expected<void, std::string>> run_mobile_disable(std::shared_ptr<db::Pool> pool,
                                                                        std::optional<core::AppHandle> app);

// Registers anew with the mobile service (QUOREL_MOBILE_URL, signed with the service key) and
// answers the pairing data; a failure leaves the stored link as it was and is not audited.
struct MobileEnable {
  static constexpr std::string_view name = "mobile_enable";
  using Body = NoArgs;
  using Answer = mobile::MobileProvisioningInfo;
};
struct MobileRotatePin {
  static constexpr std::string_view name = "mobile_rotate_pin";
  using Body = NoArgs;
  using Answer = mobile::MobileProvisioningInfo;
};
// Stops the mobile runtime, then deletes the stored link.
struct MobileDisable {
  static constexpr std::string_view name = "mobile_disable";
  using Body = NoArgs;
  using Answer = void;
};
struct GetMobileProvisioningInfo {
  static constexpr std::string_view name = "get_mobile_provisioning_info";
  using Body = NoArgs;
  using Answer = mobile::MobileProvisioningInfo;
};
// The live educators by display name.
struct GetEducatorsForMobileScope {
  static constexpr std::string_view name = "get_educators_for_mobile_scope";
  using Body = NoArgs;
  using Answer = mobile::ScopeEducators;
};

struct MobileUserList {
  static constexpr std::string_view name = "mobile_user_list";
  using Body = NoArgs;
  using Answer = std::vector<mobile::MobileUserView>;
};
struct MobileUserUpdatePermissions {
  static constexpr std::string_view name = "mobile_user_update_permissions";
  using Body = accounts::MobileUserPermissionsBody;
  using Answer = void;
};
struct MobileUserResetPassword {
  static constexpr std::string_view name = "mobile_user_reset_password";
  using Body = accounts::MobileUserResetPasswordBody;
  using Answer = void;
};
struct MobileUserDelete {
  static constexpr std::string_view name = "mobile_user_delete";
  using Body = accounts::MobileUserDeleteBody;
  using Answer = void;
};

// The desktop entries of the declared commands above (mobile_user_create's is the dispatcher's).
std::span<const CommandEntry> mobile_commands();

}  // namespace quorel::commands
