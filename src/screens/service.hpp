// Creating, changing, securing, switching, deleting and re-coding display screens. Every
// operation is blocking (run it through runtime::spawn_blocking) and answers its first failure as
// the text callers pass on. Worker calls happen after the commit, with no connection held; the
// registry steps are the callers', since they run on the async side.
#pragma once

#include "config/keys.hpp"
#include "db/connection.hpp"
#include "screens/codes.hpp"
#include "screens/records.hpp"

#include <nlohmann/json.hpp>

#include <expected>
#include <memory>
#include <optional>
#include <string>

namespace quorel::db {
class Pool;
}

namespace quorel::screens {

struct ScreenServiceContext {
  std::shared_ptr<db::Pool> pool;
  config::Key32 master_key{};
  // The service key that signs worker requests; without one nothing is sent.
  std::expected<config::Key32, std::string> signing_key = std::unexpected(std::string("not configured"));
  std::string worker_url;
  AccessCodeGenerator next_code = access_code_generate;
};

using ScreenOpResult = std::expected<void, std::string>;
template <class T>
using ScreenOp = std::expected<T, std::string>;

// Trims the name (Unicode White_Space at both ends) in place: "name_empty", then "password_empty".
std::optional<std::string> validate_screen_name_password(ScreenInput& input);
// The checks of the kinds whose settings must point at existing things; look-ups on `c`.
ScreenOpResult validate_screen_config(const ScreenInput& input, db::Connection& c);
// The display settings of an educator session screen: the first failing code, or nothing.
std::optional<std::string> validate_session_screen_config(const nlohmann::json& config);

struct CreatedScreen {
  ScreenDetail detail;
  // What the worker's reply carried, for the registry's transport defaults.
  std::optional<std::string> relay_url;
  std::optional<std::string> presence_url;
};
ScreenOp<CreatedScreen> create_screen(const ScreenServiceContext& ctx, ScreenInput input);

struct UpdatedScreen {
  ScreenDetail detail;
  nlohmann::json before;  // {"name","kind","mode","enabled"} or null
  nlohmann::json after;   // {"name","kind","mode"}
};
// An empty password keeps the stored password material.
ScreenOp<UpdatedScreen> update_screen(const ScreenServiceContext& ctx, std::int64_t id, ScreenInput input);

ScreenOp<ScreenDetail> set_screen_password(const ScreenServiceContext& ctx, std::int64_t id,
                                           const std::string& new_password);
ScreenOpResult set_screen_enabled(const ScreenServiceContext& ctx, std::int64_t id, bool enabled);

// Deletion in two steps around the stop of the producer: the row and the settings are read first,
// so a failed read leaves the screen running; then the row goes and the worker is told.
struct PreparedDelete {
  std::int64_t id = 0;
  std::optional<ScreenRecord> row;
  std::string tenant;
};
ScreenOp<PreparedDelete> prepare_screen_delete(const ScreenServiceContext& ctx, std::int64_t id);
ScreenOpResult finish_screen_delete(const ScreenServiceContext& ctx, const PreparedDelete& prepared);

ScreenOp<ScreenDetail> regenerate_access_code(const ScreenServiceContext& ctx, std::int64_t id);

// The audit data of a creation: id, name, kind, mode.
nlohmann::json screen_create_audit(const ScreenDetail& d);

}  // namespace quorel::screens
