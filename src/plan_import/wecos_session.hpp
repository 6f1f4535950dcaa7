// The stored WEÇOS session: the two cookies of a browser sign-in, `wecos_user` sealed under the
// master key, and the WEÇOS client built on them. The functions block on the pool.
#pragma once

#include "config/keys.hpp"
#include "libs/wecos/wecos.hpp"

#include <expected>
#include <string>
#include <string_view>

namespace quorel::db {
class Pool;
}

namespace quorel::plan_import {

struct StoredWecosSession {
  std::string wecos_user;
  std::string krm_kod;
};

inline constexpr std::string_view kNoWecosSession = "WEÇOS oturumu yok";

// Replaces the one stored session in a single statement; `tc_no` is written empty.
std::expected<void, std::string> store_wecos_session(db::Pool& pool, const config::Key32& master_key,
                                                     std::string_view wecos_user, std::string_view krm_kod);
std::expected<StoredWecosSession, std::string> load_stored_wecos_session(db::Pool& pool,
                                                                         const config::Key32& master_key);
// The WEÇOS service's address, without a trailing "/": QUOREL_WECOS_URL when set, else the
// program's fixed address.
std::string wecos_base_url();

// A fresh client on the stored cookies for the WEÇOS address `base_url`.
std::expected<wecos::WecosClient, std::string> wecos_client_from_store(db::Pool& pool, const config::Key32& master_key,
                                                                       std::string_view base_url);

}  // namespace quorel::plan_import
