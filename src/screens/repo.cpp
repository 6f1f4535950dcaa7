#include "screens/repo.hpp"

#include "db/pool.hpp"
#include "db/secrets.hpp"

namespace quorel::screens {

namespace {

template <class T>
ScreenResult<T> db_result(db::Result<T> r) {
  if (!r) return std::unexpected(ScreenError::database(std::move(r.error())));
  return std::move(*r);
}

// The columns a screen's record and its detail both carry, decoded into `out`; an unknown kind or
// mode is refused.
template <class Row, class Out>
ScreenResult<void> decode_shared(const Row& row, Out& out) {
  auto kind = parse_screen_kind(row.kind);
  if (!kind) return std::unexpected(kind.error());
  auto mode = parse_screen_mode(row.mode);
  if (!mode) return std::unexpected(mode.error());
  out.id = row.id;
  out.name = row.name;
  out.kind = *kind;
  out.mode = *mode;
  out.access_code = row.access_code;
  out.relay_url = row.relay_url;
  out.role_filter = parse_screen_role_filter(row.role_filter);
  out.name_display = parse_name_display(row.name_display);
  out.enabled = row.enabled != 0;
  out.config_json = row.config_json;
  return {};
}

ScreenResult<ScreenRecord> decode_full(const db::ScreenFullRow& row) {
  ScreenRecord r;
  if (auto shared = decode_shared(row, r); !shared) return std::unexpected(shared.error());
  r.producer_token = row.producer_token;
  r.producer_jwt = row.producer_jwt;
  r.password_enc = row.password_enc;
  r.password_nonce = row.password_nonce;
  r.kdf_salt = row.kdf_salt;
  r.kdf_iterations = static_cast<std::uint32_t>(static_cast<std::uint64_t>(row.kdf_iterations) & 0xffffffffu);
  return r;
}

}  // namespace

ScreenResult<std::string> open_screen_password(const config::Key32& key, const std::vector<std::uint8_t>& enc,
                                               const std::vector<std::uint8_t>& nonce) {
  if (nonce.size() != 12) return std::unexpected(ScreenError::key_length());
  auto plain = db::decrypt_secret_text(key, db::SealedSecret{enc, nonce});
  if (!plain) return std::unexpected(ScreenError::cipher(plain.error().detail));
  return std::move(*plain);
}

ScreenResult<ScreenRecord> fetch_screen_row(db::Connection& c, std::int64_t id) {
  auto row = db::select_screen_full_row(c, id);
  if (!row) return std::unexpected(ScreenError::database(std::move(row.error())));
  if (!*row) return std::unexpected(ScreenError::not_found());
  return decode_full(**row);
}

ScreenResult<ScreenRecord> get_screen_row(db::Pool& pool, std::int64_t id) {
  auto conn = pool.acquire();
  if (!conn) return std::unexpected(ScreenError::database(std::move(conn.error())));
  return fetch_screen_row(**conn, id);
}

ScreenResult<ScreenDetail> fetch_screen_detail_row(db::Connection& c, const config::Key32& key, std::int64_t id) {
  auto found = db::select_screen_detail_row(c, id);
  if (!found) return std::unexpected(ScreenError::database(std::move(found.error())));
  if (!*found) return std::unexpected(ScreenError::not_found());
  const auto& row = **found;
  auto password = open_screen_password(key, row.password_enc, row.password_nonce);
  if (!password) return std::unexpected(password.error());
  ScreenDetail d;
  if (auto shared = decode_shared(row, d); !shared) return std::unexpected(shared.error());
  // The password was opened only to prove the row is whole; it is not handed out.
  return d;
}

ScreenResult<ScreenDetail> fetch_screen_detail(db::Pool& pool, const config::Key32& key, std::int64_t id) {
  auto conn = pool.acquire();
  if (!conn) return std::unexpected(ScreenError::database(std::move(conn.error())));
  return fetch_screen_detail_row(**conn, key, id);
}

ScreenResult<std::vector<ScreenListItem>> list_screens(db::Pool& pool) {
  auto conn = pool.acquire();
  if (!conn) return std::unexpected(ScreenError::database(std::move(conn.error())));
  auto rows = db::list_screens_rows(**conn);
  if (!rows) return std::unexpected(ScreenError::database(std::move(rows.error())));
  std::vector<ScreenListItem> out;
  out.reserve(rows->size());
  for (const auto& r : *rows) {
    out.push_back(ScreenListItem{r.id, r.name, parse_screen_kind_lenient(r.kind), parse_screen_mode_lenient(r.mode),
                                 r.access_code, parse_screen_role_filter(r.role_filter),
                                 parse_name_display(r.name_display), r.enabled, r.config_json});
  }
  return out;
}

ScreenResult<std::vector<std::int64_t>> list_enabled_screen_ids(db::Pool& pool) {
  auto conn = pool.acquire();
  if (!conn) return std::unexpected(ScreenError::database(std::move(conn.error())));
  return db_result(db::list_enabled_screen_ids(**conn));
}

ScreenResult<std::optional<std::int64_t>> find_screen_id_by_access_code(db::Pool& pool, const std::string& code) {
  auto conn = pool.acquire();
  if (!conn) return std::unexpected(ScreenError::database(std::move(conn.error())));
  return db_result(db::find_screen_id_by_access_code(**conn, code));
}

ScreenResult<std::int64_t> insert_screen_row(db::Connection& c, const db::NewScreenRow& row,
                                             const AccessCodeGenerator& next_code) {
  for (int attempt = 0; attempt < kAccessCodeAttempts; ++attempt) {
    auto id = db::insert_screen_row_once(c, row, next_code());
    if (id) return *id;
    if (!id.error().unique_violation) return std::unexpected(ScreenError::database(std::move(id.error().text)));
  }
  return std::unexpected(ScreenError::collision_exhausted());
}

ScreenResult<ScreenDetail> rotate_access_code_row(db::Pool& pool, const config::Key32& key, std::int64_t id,
                                                  const AccessCodeGenerator& next_code) {
  auto current = get_screen_row(pool, id);
  if (!current) return std::unexpected(current.error());
  std::optional<std::string> token;
  if (current->mode == ScreenMode::server) token = random_hex_token();
  bool done = false;
  for (int attempt = 0; attempt < kAccessCodeAttempts && !done; ++attempt) {
    auto conn = pool.acquire();
    if (!conn) return std::unexpected(ScreenError::database(std::move(conn.error())));
    auto r = db::rotate_access_code_once(**conn, id, next_code(), token);
    if (r) {
      done = true;
    } else if (!r.error().unique_violation) {
      return std::unexpected(ScreenError::database(std::move(r.error().text)));
    }
  }
  if (!done) return std::unexpected(ScreenError::collision_exhausted());
  return fetch_screen_detail(pool, key, id);
}

}  // namespace quorel::screens
