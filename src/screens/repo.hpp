// The screen repository: rows of the screens table decoded into screen records, the password
// opened for the editing form, and the inserts and rotations that draw a fresh access code.
// Blocking: coroutines run these through runtime::spawn_blocking.
#pragma once

#include "config/keys.hpp"
#include "db/connection.hpp"
#include "db/queries/screens.hpp"
#include "screens/codes.hpp"
#include "screens/records.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace quorel::db {
class Pool;
}

namespace quorel::screens {

// A new access code is tried at most this many times when the one drawn is taken.
inline constexpr int kAccessCodeAttempts = 5;

// Strict kind and mode; "not found" without a row.
ScreenResult<ScreenRecord> fetch_screen_row(db::Connection& c, std::int64_t id);
ScreenResult<ScreenRecord> get_screen_row(db::Pool& pool, std::int64_t id);

// The row for the editing form. The stored password must open under the key (a nonce that is not
// 12 bytes is "invalid key length"), but the answer never carries it: `password` stays empty.
ScreenResult<ScreenDetail> fetch_screen_detail_row(db::Connection& c, const config::Key32& key, std::int64_t id);
ScreenResult<ScreenDetail> fetch_screen_detail(db::Pool& pool, const config::Key32& key, std::int64_t id);

// Every screen in id order, kind and mode read leniently.
ScreenResult<std::vector<ScreenListItem>> list_screens(db::Pool& pool);
ScreenResult<std::vector<std::int64_t>> list_enabled_screen_ids(db::Pool& pool);
ScreenResult<std::optional<std::int64_t>> find_screen_id_by_access_code(db::Pool& pool, const std::string& code);

// Inserts with a fresh code per attempt; only a taken code (extended code 2067) is retried.
ScreenResult<std::int64_t> insert_screen_row(db::Connection& c, const db::NewScreenRow& row,
                                             const AccessCodeGenerator& next_code = access_code_generate);

// A new code, for a server screen a new producer token, producer_jwt cleared; answers the detail
// read after the change.
ScreenResult<ScreenDetail> rotate_access_code_row(db::Pool& pool, const config::Key32& key, std::int64_t id,
                                                  const AccessCodeGenerator& next_code = access_code_generate);

// The opened password of a row (the nonce must be 12 bytes).
ScreenResult<std::string> open_screen_password(const config::Key32& key, const std::vector<std::uint8_t>& enc,
                                               const std::vector<std::uint8_t>& nonce);

}  // namespace quorel::screens
