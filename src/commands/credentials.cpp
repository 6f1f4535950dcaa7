#include "commands/credentials.hpp"

#include "commands/pool_job.hpp"
#include "core/app.hpp"
#include "db/queries/credentials.hpp"
#include "db/secrets.hpp"
#include "runtime/runtime.hpp"
#include "util/utf8.hpp"
#include "wire/json.hpp"
#include "zuv/records.hpp"

namespace quorel::commands {

runtime::awaitable<CommandReply> get_stored_credentials_meta_command(core::AppHandle app, nlohmann::json) {
  return answer_on_held_pool(*app.state, [](db::Pool& p) -> CommandReply {
    auto meta = db::select_zuv_credentials_meta(p);
    if (!meta) return std::unexpected(meta.error());
    if (!*meta) return std::string("null");
    return wire::write(zuv::StoredCredentialsMeta{(*meta)->first, (*meta)->second});
  });
}

runtime::awaitable<CommandReply> get_stored_credentials_password_command(core::AppHandle app, nlohmann::json) {
  // The password opens the institution's camera server: never to whoever merely sits at the window.
  auto session = app.state->local_session->get();
  if (!session) co_return std::unexpected(std::string("session_required"));
  auto pool = core::held_pool(*app.state);
  if (!pool) co_return std::unexpected(pool.error());
  auto key = app.state->master_key->get();
  if (!key) co_return std::unexpected(std::string("master_key_unavailable"));
  auto row_job = run_on(*pool, [](db::Pool& p) { return db::select_zuv_credentials(p); });
  auto row = co_await std::move(row_job);
  if (!row) co_return std::unexpected(row.error());
  if (!*row) co_return std::string("null");
  auto plain = db::decrypt_secret_text(*key, db::SealedSecret{(*row)->password_cipher, (*row)->password_nonce});
  if (!plain) co_return std::unexpected(plain.error().to_string());
  if (!util::is_valid_utf8(*plain)) co_return std::unexpected(std::string("invalid utf-8 in the stored password"));
  core::record_local_audit(*app.state, "zuv.credentials_password_reveal",
                           nlohmann::json{{"server_url", (*row)->server_url}, {"username", (*row)->username}});
  co_return nlohmann::json(*plain).dump();
}

}  // namespace quorel::commands
