#include "commands/credentials.hpp"

#include "commands/declare.hpp"
#include "commands/pool_job.hpp"
#include "core/app.hpp"
#include "db/queries/credentials.hpp"
#include "db/secrets.hpp"
#include "runtime/runtime.hpp"
#include "util/utf8.hpp"
#include "wire/json.hpp"
#include "zuv/records.hpp"

namespace quorel::commands {

namespace {

runtime::awaitable<Outcome<std::optional<std::string>>> get_stored_credentials_password(core::AppHandle app, NoArgs) {
  // The password opens the institution's camera server: never to whoever merely sits at the window.
  auto session = app.state->local_session->get();
  if (!session) co_return std::unexpected(CommandError("session_required"));
  auto pool = core::held_pool(*app.state);
  if (!pool) co_return std::unexpected(CommandError(pool.error()));
  auto key = app.state->master_key->get();
  if (!key) co_return std::unexpected(CommandError("master_key_unavailable"));
  auto row_job = run_on(*pool, [](db::Pool& p) { return db::select_zuv_credentials(p); });
  auto row = co_await std::move(row_job);
  if (!row) co_return std::unexpected(std::move(row.error()));
  if (!*row) co_return std::optional<std::string>{};
  auto plain = db::decrypt_secret_text(*key, db::SealedSecret{(*row)->password_cipher, (*row)->password_nonce});
  if (!plain) co_return std::unexpected(CommandError(plain.error().to_string()));
  if (!util::is_valid_utf8(*plain)) co_return std::unexpected(CommandError("invalid utf-8 in the stored password"));
  core::record_local_audit(*app.state, "zuv.credentials_password_reveal",
                           nlohmann::json{{"server_url", (*row)->server_url}, {"username", (*row)->username}});
  co_return std::optional<std::string>(std::move(*plain));
}

constexpr CommandEntry kCredentialCommands[] = {
    declared_on_pool<GetStoredCredentialsMeta, &stored_credentials_meta>(),
    declared<GetStoredCredentialsPassword, get_stored_credentials_password>(),
};

}  // namespace

std::expected<std::optional<zuv::StoredCredentialsMeta>, std::string> stored_credentials_meta(db::Pool& pool) {
  auto meta = db::select_zuv_credentials_meta(pool);
  if (!meta) return std::unexpected(std::move(meta.error()));
  if (!*meta) return std::nullopt;
  return zuv::StoredCredentialsMeta{(*meta)->first, (*meta)->second};
}

std::span<const CommandEntry> credential_commands() { return kCredentialCommands; }

}  // namespace quorel::commands
