#include "plan_import/wecos_session.hpp"

#include "db/pool.hpp"
#include "db/queries/credentials.hpp"
#include "db/queries/row.hpp"
#include "db/secrets.hpp"
#include "platform/paths.hpp"
#include "plan_import/credentials.hpp"

namespace quorel::plan_import {

namespace {
constexpr std::string_view kDefaultWecosBaseUrl = "https://wecos.meb.gov.tr";
}

std::string wecos_base_url() {
  std::string url(kDefaultWecosBaseUrl);
  if (auto v = platform::env("QUOREL_WECOS_URL"); v && !v->empty()) url = *v;
  while (!url.empty() && url.back() == '/') url.pop_back();
  return url;
}

std::expected<void, std::string> store_wecos_session(db::Pool& pool, const config::Key32& master_key,
                                                     std::string_view wecos_user, std::string_view krm_kod) {
  auto sealed = db::encrypt_secret(master_key, wecos_user);
  if (!sealed) return std::unexpected(sealed.error().to_string());
  db::Blob cipher = std::move(sealed->ciphertext), nonce = std::move(sealed->nonce);
  std::string krm(krm_kod);
  auto r = db::on_pool(pool, [&](db::Connection& c) {
    return c.execute(
        "INSERT INTO wecos_session (id, wecos_user_cipher, wecos_user_nonce, krm_kod, tc_no, obtained_at) VALUES (1, "
        "?, ?, ?, ?, datetime('now')) ON CONFLICT(id) DO UPDATE SET wecos_user_cipher = excluded.wecos_user_cipher, "
        "wecos_user_nonce = excluded.wecos_user_nonce, krm_kod = excluded.krm_kod, tc_no = excluded.tc_no, "
        "obtained_at = datetime('now')",
        cipher, nonce, krm, std::string());
  });
  if (!r) return std::unexpected(r.error());
  return {};
}

std::expected<StoredWecosSession, std::string> load_stored_wecos_session(db::Pool& pool,
                                                                         const config::Key32& master_key) {
  auto row = db::select_wecos_session(pool);
  if (!row) return std::unexpected(row.error());
  if (!*row) return std::unexpected(std::string(kNoWecosSession));
  auto& r = **row;
  auto plain = db::decrypt_secret(master_key, db::SealedSecret{std::move(r.wecos_user_cipher), std::move(r.wecos_user_nonce)});
  if (!plain) return std::unexpected(plain.error().to_string());
  std::string user(plain->begin(), plain->end());
  if (auto bad = utf8_error(user)) return std::unexpected(*bad);
  return StoredWecosSession{std::move(user), std::move(r.krm_kod)};
}

std::expected<wecos::WecosClient, std::string> wecos_client_from_store(db::Pool& pool, const config::Key32& master_key,
                                                                       std::string_view base_url) {
  auto session = load_stored_wecos_session(pool, master_key);
  if (!session) return std::unexpected(session.error());
  auto client = wecos::wecos_client_new(base_url, session->wecos_user, session->krm_kod);
  if (!client) return std::unexpected(wecos::display_wecos_error(client.error()));
  return std::move(*client);
}

}  // namespace quorel::plan_import
