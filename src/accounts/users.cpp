#include "accounts/users.hpp"

#include "db/pool.hpp"
#include "db/queries/row.hpp"
#include "util/base64.hpp"
#include "util/pbkdf2.hpp"
#include "util/utf8.hpp"

#include <openssl/crypto.h>
#include <openssl/rand.h>
#include <unicode/uchar.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <map>
#include <mutex>

namespace quorel::accounts {

namespace {

std::atomic<std::uint32_t> current_password_rounds{kPasswordRounds};
std::atomic<std::uint64_t> revocations{0};
std::atomic<std::uint64_t> rounds_run{0};

constexpr std::size_t kSaltBytes = 16;
constexpr std::size_t kHashBytes = 32;

template <class T>
UserResult<T> user_db_error(std::string text) {
  return std::unexpected(LocalUserError::of(LocalUserError::Kind::db, std::move(text)));
}

// ---- PHC strings --------------------------------------------------------------------------

struct PhcString {
  std::string algorithm;
  std::optional<std::string> version;
  std::vector<std::pair<std::string, std::string>> params;
  std::optional<std::string> salt;
  std::optional<std::vector<std::uint8_t>> hash;
};

bool phc_name_char(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-'; }
bool phc_value_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '/' || c == '+' ||
         c == '.' || c == '-';
}
bool b64_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '/' || c == '+';
}
bool valid_name(std::string_view s) { return !s.empty() && s.size() <= 32 && std::all_of(s.begin(), s.end(), phc_name_char); }

std::vector<std::string_view> split(std::string_view s, char sep) {
  std::vector<std::string_view> out;
  std::size_t at = 0;
  while (true) {
    auto p = s.find(sep, at);
    out.push_back(s.substr(at, p == std::string_view::npos ? std::string_view::npos : p - at));
    if (p == std::string_view::npos) return out;
    at = p + 1;
  }
}

std::expected<PhcString, std::string> parse_phc(std::string_view text) {
  if (text.empty() || text.front() != '$') return std::unexpected(std::string("PHC string must begin with '$'"));
  auto fields = split(text.substr(1), '$');
  std::size_t i = 0;
  PhcString out;
  if (!valid_name(fields[i])) return std::unexpected(std::string("invalid algorithm identifier"));
  out.algorithm = std::string(fields[i++]);
  if (i < fields.size() && fields[i].starts_with("v=")) {
    auto v = fields[i++].substr(2);
    if (v.empty() || !std::all_of(v.begin(), v.end(), [](char c) { return c >= '0' && c <= '9'; })) {
      return std::unexpected(std::string("invalid version"));
    }
    out.version = std::string(v);
  }
  if (i < fields.size() && fields[i].find('=') != std::string_view::npos) {
    for (auto pair : split(fields[i++], ',')) {
      auto eq = pair.find('=');
      if (eq == std::string_view::npos) return std::unexpected(std::string("invalid parameter"));
      auto name = pair.substr(0, eq), value = pair.substr(eq + 1);
      if (!valid_name(name) || value.empty() || !std::all_of(value.begin(), value.end(), phc_value_char)) {
        return std::unexpected(std::string("invalid parameter"));
      }
      for (const auto& [n, v] : out.params) {
        if (n == name) return std::unexpected(std::string("duplicate parameter"));
      }
      out.params.emplace_back(name, value);
    }
  }
  if (i < fields.size()) {
    auto salt = fields[i++];
    if (salt.empty() || !std::all_of(salt.begin(), salt.end(), b64_char)) {
      return std::unexpected(std::string("invalid salt"));
    }
    out.salt = std::string(salt);
  }
  if (i < fields.size()) {
    auto hash = util::base64_decode_unpadded(fields[i++]);
    if (!hash || hash->empty()) return std::unexpected(std::string("invalid hash output"));
    out.hash = std::move(*hash);
  }
  if (i < fields.size()) return std::unexpected(std::string("trailing data"));
  return out;
}

std::optional<std::uint32_t> parse_u32(std::string_view s) {
  std::uint32_t v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

std::optional<std::vector<std::uint8_t>> pbkdf2(std::string_view password, std::span<const std::uint8_t> salt,
                                                std::uint32_t rounds, util::Pbkdf2Hash md, std::size_t length) {
  std::vector<std::uint8_t> out(length);
  if (rounds == 0 || rounds > static_cast<std::uint32_t>(INT32_MAX)) return std::nullopt;
  if (!util::pbkdf2_hmac(md, password, salt, rounds, out)) return std::nullopt;
  rounds_run.fetch_add(rounds, std::memory_order_relaxed);
  return out;
}

// The parameters of a string this scheme computes, or nothing for any other kind.
struct Pbkdf2Params {
  util::Pbkdf2Hash md;
  std::uint32_t rounds;
  std::size_t length;
  std::vector<std::uint8_t> salt;
};

std::optional<Pbkdf2Params> pbkdf2_params(const PhcString& phc) {
  if (!phc.salt || !phc.hash || phc.version) return std::nullopt;
  util::Pbkdf2Hash md;
  if (phc.algorithm == "pbkdf2-sha256") {
    md = util::Pbkdf2Hash::Sha256;
  } else if (phc.algorithm == "pbkdf2-sha512") {
    md = util::Pbkdf2Hash::Sha512;
  } else {
    return std::nullopt;
  }
  std::uint32_t rounds = 600'000;
  std::size_t length = 32;
  for (const auto& [name, value] : phc.params) {
    auto n = parse_u32(value);
    if (!n) return std::nullopt;
    if (name == "i") {
      rounds = *n;
    } else if (name == "l") {
      length = *n;
    } else {
      return std::nullopt;
    }
  }
  if (length != phc.hash->size()) return std::nullopt;
  auto salt = util::base64_decode_unpadded(*phc.salt);
  if (!salt) return std::nullopt;
  return Pbkdf2Params{md, rounds, length, std::move(*salt)};
}

char32_t fold_username_char(char32_t c) {
  switch (c) {
    case U'I': return U'ı';
    case U'İ': return U'i';
    case U'Ç': return U'ç';
    case U'Ğ': return U'ğ';
    case U'Ö': return U'ö';
    case U'Ş': return U'ş';
    case U'Ü': return U'ü';
    default: return static_cast<char32_t>(u_tolower(static_cast<UChar32>(c)));
  }
}

}  // namespace

std::string local_user_error_text(const LocalUserError& e) {
  using K = LocalUserError::Kind;
  switch (e.kind) {
    case K::invalid_username: return "invalid_username";
    case K::hash: return "hash_error: " + e.detail;
    case K::verify: return "verify_error: " + e.detail;
    case K::db: return "db: " + e.detail;
    case K::username_taken: return "username_taken";
    case K::user_not_found: return "user_not_found";
    case K::last_user_protected: return "last_user_protected";
    case K::invalid_role: return "invalid_role";
    case K::invalid_scoped_educator: return "invalid_scoped_educator";
    case K::empty_password: return "empty_password";
  }
  return "internal_error";
}

std::string normalize_username(std::string_view raw) {
  auto s = util::trim_white_space(raw);
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) util::append_utf8(out, fold_username_char(util::decode_utf8(s, i)));
  return out;
}

UserResult<void> validate_username(std::string_view raw) {
  auto name = normalize_username(raw);
  std::size_t count = 0;
  for (std::size_t i = 0; i < name.size();) {
    char32_t c = util::decode_utf8(name, i);
    ++count;
    if (!util::is_letter_or_digit(c) && c != U'-' && c != U'.' && c != U'_') {
      return std::unexpected(LocalUserError::of(LocalUserError::Kind::invalid_username));
    }
  }
  if (count < 3 || count > kMaxUsernameChars) return std::unexpected(LocalUserError::of(LocalUserError::Kind::invalid_username));
  return {};
}

UserResult<std::string> hash_password_with_rounds(std::string_view password, std::uint32_t rounds) {
  std::uint8_t salt[kSaltBytes];
  if (RAND_bytes(salt, sizeof salt) != 1) {
    return std::unexpected(LocalUserError::of(LocalUserError::Kind::hash, "random source unavailable"));
  }
  auto out = pbkdf2(password, salt, rounds, util::Pbkdf2Hash::Sha256, kHashBytes);
  if (!out) return std::unexpected(LocalUserError::of(LocalUserError::Kind::hash, "pbkdf2 failed"));
  return "$pbkdf2-sha256$i=" + std::to_string(rounds) + ",l=" + std::to_string(kHashBytes) + "$" +
         util::base64_encode_unpadded(salt) + "$" + util::base64_encode_unpadded(*out);
}

std::uint32_t password_rounds() { return current_password_rounds.load(std::memory_order_relaxed); }

void set_password_rounds(std::uint32_t rounds) { current_password_rounds.store(rounds, std::memory_order_relaxed); }

UserResult<std::string> hash_password(std::string_view password) {
  return hash_password_with_rounds(password, password_rounds());
}

UserResult<bool> verify_password(std::string_view password, std::string_view stored_hash) {
  auto phc = parse_phc(stored_hash);
  if (!phc) return std::unexpected(LocalUserError::of(LocalUserError::Kind::verify, phc.error()));
  auto p = pbkdf2_params(*phc);
  if (!p) return false;
  auto computed = pbkdf2(password, p->salt, p->rounds, p->md, p->length);
  if (!computed) return false;
  return CRYPTO_memcmp(computed->data(), phc->hash->data(), p->length) == 0;
}

std::string unknown_account_hash() {
  static std::mutex guard;
  static std::string hash;
  static std::uint32_t hash_rounds = 0;
  const std::uint32_t rounds = password_rounds();
  std::lock_guard lock(guard);
  if (hash.empty() || hash_rounds != rounds) {
    // Random bytes in the place of a digest: no password verifies against it, and building it
    // costs nothing. Should the random source fail, zero bytes do as well.
    std::uint8_t salt[kSaltBytes] = {};
    std::uint8_t digest[kHashBytes] = {};
    (void)RAND_bytes(salt, sizeof salt);
    (void)RAND_bytes(digest, sizeof digest);
    hash = "$pbkdf2-sha256$i=" + std::to_string(rounds) + ",l=" + std::to_string(kHashBytes) + "$" +
           util::base64_encode_unpadded(salt) + "$" + util::base64_encode_unpadded(digest);
    hash_rounds = rounds;
  }
  return hash;
}

void verify_for_unknown_account(std::string_view password) { (void)verify_password(password, unknown_account_hash()); }

std::uint64_t pbkdf2_rounds_run() { return rounds_run.load(std::memory_order_relaxed); }

bool password_hash_needs_upgrade(std::string_view stored_hash) {
  auto phc = parse_phc(stored_hash);
  if (!phc) return false;
  auto p = pbkdf2_params(*phc);
  if (!p) return false;
  return p->md != util::Pbkdf2Hash::Sha256 || p->rounds < password_rounds() || p->length != kHashBytes || p->salt.size() < kSaltBytes;
}

UserResult<std::optional<UserRow>> find_user_by_username(db::Connection& c, std::string_view raw_name) {
  auto r = db::select_user_by_username(c, normalize_username(raw_name));
  if (!r) return user_db_error<std::optional<UserRow>>(r.error());
  return std::move(*r);
}

UserResult<std::optional<UserRow>> find_user_by_username(db::Pool& pool, std::string_view raw_name) {
  auto r = db::select_user_by_username(pool, normalize_username(raw_name));
  if (!r) return user_db_error<std::optional<UserRow>>(r.error());
  return std::move(*r);
}

namespace {
// Runs one query function on a pooled connection and turns its error into `db`.
template <class F>
auto user_query(db::Pool& pool, F&& f) -> UserResult<typename std::invoke_result_t<F&, db::Connection&>::value_type> {
  auto r = db::on_pool(pool, std::forward<F>(f));
  if (!r) return std::unexpected(LocalUserError::of(LocalUserError::Kind::db, std::move(r.error())));
  if constexpr (std::is_void_v<typename decltype(r)::value_type>) {
    return {};
  } else {
    return std::move(*r);
  }
}

// `work(c)` in one immediate transaction, committed when it answers a value; the database's
// failures as `db`.
template <class F>
auto in_user_transaction(db::Pool& pool, F&& work) -> std::invoke_result_t<F&, db::Connection&> {
  using T = typename std::invoke_result_t<F&, db::Connection&>::value_type;
  auto conn = pool.acquire();
  if (!conn) return user_db_error<T>(conn.error());
  auto& c = **conn;
  auto tx = db::Transaction::immediate(c);
  if (!tx) return user_db_error<T>(tx.error());
  auto out = work(c);
  if (!out) return out;
  if (auto r = tx->commit(); !r) return user_db_error<T>(r.error());
  return out;
}
}  // namespace

UserResult<std::optional<UserRow>> find_user_by_id(db::Pool& pool, std::int64_t id) {
  return user_query(pool, [&](db::Connection& c) { return db::select_user_by_id(c, id); });
}

UserResult<std::vector<UserRow>> list_users(db::Pool& pool) {
  return user_query(pool, [](db::Connection& c) { return db::select_all_users(c); });
}

UserResult<std::int64_t> count_users(db::Pool& pool) {
  return user_query(pool, [](db::Connection& c) { return db::count_users(c); });
}

UserResult<std::int64_t> count_desktop_users(db::Pool& pool) {
  auto n = user_query(pool, [](db::Connection& c) {
    return c.query_value<std::int64_t>("SELECT COUNT(*) FROM users WHERE account_type = 'desktop'");
  });
  if (!n) return std::unexpected(n.error());
  return n->value_or(0);
}

std::optional<std::string> load_remembered_username(db::Pool& pool) {
  auto conn = pool.acquire();
  if (!conn) return std::nullopt;
  auto name = db::select_remembered_username(**conn);
  if (!name) return std::nullopt;
  return *name;
}

UserResult<std::int64_t> create_desktop_user(db::Pool& pool, std::string_view display_name, std::string_view password) {
  if (auto v = validate_username(display_name); !v) return std::unexpected(v.error());
  if (password.empty()) return std::unexpected(LocalUserError::of(LocalUserError::Kind::empty_password));
  const auto username = normalize_username(display_name);
  auto existing = find_user_by_username(pool, username);
  if (!existing) return std::unexpected(existing.error());
  if (*existing) return std::unexpected(LocalUserError::of(LocalUserError::Kind::username_taken));
  auto hash = hash_password(password);
  if (!hash) return std::unexpected(hash.error());
  const auto shown = util::trim_white_space(display_name);
  return user_query(pool, [&](db::Connection& c) { return db::insert_desktop_user(c, username, shown, *hash); });
}

UserResult<void> set_user_password_hash(db::Pool& pool, std::int64_t user_id, std::string_view password) {
  auto hash = hash_password(password);
  if (!hash) return std::unexpected(hash.error());
  auto n = user_query(pool, [&](db::Connection& c) { return db::update_password_hash(c, user_id, *hash); });
  if (!n) return std::unexpected(n.error());
  if (*n == 0) return std::unexpected(LocalUserError::of(LocalUserError::Kind::user_not_found));
  return {};
}

std::uint64_t session_revocations() { return revocations.load(); }
void note_session_revocation() { revocations.fetch_add(1); }

UserResult<void> reset_user_password(db::Pool& pool, std::int64_t user_id, std::string_view password) {
  auto hash = hash_password(password);
  if (!hash) return std::unexpected(hash.error());
  auto done = in_user_transaction(pool, [&](db::Connection& c) -> UserResult<void> {
    auto n = db::update_password_hash(c, user_id, *hash);
    if (!n) return user_db_error<void>(n.error());
    if (*n == 0) return std::unexpected(LocalUserError::of(LocalUserError::Kind::user_not_found));
    if (auto r = db::clear_auto_login_of(c, user_id); !r) return user_db_error<void>(r.error());
    if (auto r = db::delete_sessions_of_user(c, user_id); !r) return user_db_error<void>(r.error());
    return {};
  });
  if (!done) return done;
  note_session_revocation();
  return {};
}

UserResult<void> clear_auto_login(db::Pool& pool) {
  return user_query(pool, [](db::Connection& c) { return db::clear_auto_login(c); });
}

UserResult<bool> upgrade_password_hash(db::Pool& pool, const UserRow& user, std::string_view password) {
  if (!password_hash_needs_upgrade(user.password_hash)) return false;
  auto hash = hash_password(password);
  if (!hash) return std::unexpected(hash.error());
  auto n = user_query(pool,
                   [&](db::Connection& c) { return db::replace_password_hash(c, user.id, user.password_hash, *hash); });
  if (!n) return std::unexpected(n.error());
  return *n > 0;
}

UserResult<std::optional<std::string>> delete_local_user(db::Pool& pool, std::int64_t user_id) {
  using Name = std::optional<std::string>;
  auto name = in_user_transaction(pool, [&](db::Connection& c) -> UserResult<Name> {
    auto shown = db::select_user_display_name(c, user_id);
    if (!shown) return user_db_error<Name>(shown.error());
    auto count = db::count_users(c);
    if (!count) return user_db_error<Name>(count.error());
    if (*count <= 1) return std::unexpected(LocalUserError::of(LocalUserError::Kind::last_user_protected));
    auto n = db::delete_user(c, user_id);
    if (!n) return user_db_error<Name>(n.error());
    if (*n == 0) return std::unexpected(LocalUserError::of(LocalUserError::Kind::user_not_found));
    return std::move(*shown);
  });
  if (!name) return name;
  note_session_revocation();  // the account's sessions went with it (ON DELETE CASCADE)
  return name;
}

UserResult<bool> change_own_password(db::Pool& pool, std::int64_t user_id, std::string_view old_password,
                                     std::string_view new_password, const std::optional<std::string>& keep_session_hash) {
  if (new_password.empty()) return std::unexpected(LocalUserError::of(LocalUserError::Kind::empty_password));
  auto user = find_user_by_id(pool, user_id);
  if (!user) return std::unexpected(user.error());
  if (!*user) return std::unexpected(LocalUserError::of(LocalUserError::Kind::user_not_found));
  auto ok = verify_password(old_password, (*user)->password_hash);
  if (!ok) return std::unexpected(ok.error());
  if (!*ok) return false;
  auto hash = hash_password(new_password);
  if (!hash) return std::unexpected(hash.error());
  auto conn = pool.acquire();
  if (!conn) return user_db_error<bool>(conn.error());
  auto& c = **conn;
  auto tx = db::Transaction::immediate(c);
  if (!tx) return user_db_error<bool>(tx.error());
  // Only if nobody changed the password since it was checked.
  auto n = c.execute("UPDATE users SET password_hash = ?1, updated_at = datetime('now') WHERE id = ?2 AND password_hash = ?3",
                     *hash, user_id, (*user)->password_hash);
  if (!n) return user_db_error<bool>(n.error());
  if (*n == 0) return false;
  if (auto r = db::clear_auto_login_of(c, user_id); !r) return user_db_error<bool>(r.error());
  auto ended = c.execute("DELETE FROM web_sessions WHERE user_id = ?1 AND (?2 IS NULL OR token_hash != ?2)", user_id,
                         keep_session_hash);
  if (!ended) return user_db_error<bool>(ended.error());
  if (auto r = tx->commit(); !r) return user_db_error<bool>(r.error());
  note_session_revocation();
  return true;
}

UserResult<std::optional<std::string>> admin_reset_password(db::Pool& pool, std::int64_t user_id,
                                                            std::string_view new_password) {
  if (new_password.empty()) return std::unexpected(LocalUserError::of(LocalUserError::Kind::empty_password));
  auto user = find_user_by_id(pool, user_id);
  if (!user) return std::unexpected(user.error());
  if (auto r = reset_user_password(pool, user_id, new_password); !r) return std::unexpected(r.error());
  if (!*user) return std::optional<std::string>{};
  return std::optional<std::string>((*user)->username);
}

UserResult<std::optional<std::string>> mobile_user_scoped_educator(db::Pool& pool, std::int64_t user_id) {
  return user_query(pool, [&](db::Connection& c) { return db::mobile_user_scoped_educator(c, user_id); });
}

UserResult<std::pair<std::string, std::string>> mobile_user_view_scope(db::Pool& pool, std::int64_t user_id) {
  return user_query(pool, [&](db::Connection& c) { return db::mobile_user_view_scope(c, user_id); });
}

UserResult<bool> mobile_user_can_start_early(db::Pool& pool, std::int64_t user_id) {
  return user_query(pool, [&](db::Connection& c) { return db::mobile_user_can_start_early(c, user_id); });
}

UserResult<void> educator_exists(db::Connection& c, const std::optional<std::string>& uuid) {
  if (!uuid) return {};
  auto r = db::live_educator_exists(c, *uuid);
  if (!r) return user_db_error<void>(r.error());
  if (!*r) return std::unexpected(LocalUserError::of(LocalUserError::Kind::invalid_scoped_educator));
  return {};
}

UserResult<std::int64_t> create_mobile_user(db::Pool& pool, const MobileUserInput& in) {
  using K = LocalUserError::Kind;
  if (auto v = validate_username(in.username); !v) return std::unexpected(v.error());
  if (in.role != "manager" && in.role != "viewer") return std::unexpected(LocalUserError::of(K::invalid_role));
  db::NewMobileUser row;
  row.username = normalize_username(in.username);
  auto hash = hash_password(in.password);
  if (!hash) return std::unexpected(hash.error());
  row.password_hash = std::move(*hash);
  row.display_name = std::string(util::trim_white_space(in.display_name));
  row.role = in.role;
  row.scoped_educator_uuid = in.scoped_educator_uuid;
  row.can_start_early = in.can_start_early;
  row.flow_scope = in.flow_scope;
  row.name_display = in.name_display;

  return in_user_transaction(pool, [&](db::Connection& c) -> UserResult<std::int64_t> {
    auto taken = db::username_exists(c, row.username);
    if (!taken) return user_db_error<std::int64_t>(taken.error());
    if (*taken) return std::unexpected(LocalUserError::of(K::username_taken));
    if (auto e = educator_exists(c, row.scoped_educator_uuid); !e) return std::unexpected(e.error());
    auto id = db::insert_mobile_user(c, row);
    if (!id) return user_db_error<std::int64_t>(id.error());
    return *id;
  });
}

UserResult<std::vector<UserRow>> list_mobile_users(db::Pool& pool) {
  return user_query(pool, [](db::Connection& c) { return db::select_mobile_users(c); });
}

UserResult<void> update_mobile_user_permissions(db::Pool& pool, std::int64_t user_id,
                                                const db::MobilePermissions& permissions) {
  using K = LocalUserError::Kind;
  if (permissions.role != "manager" && permissions.role != "viewer") {
    return std::unexpected(LocalUserError::of(K::invalid_role));
  }
  return in_user_transaction(pool, [&](db::Connection& c) -> UserResult<void> {
    auto exists = db::mobile_user_exists(c, user_id);
    if (!exists) return user_db_error<void>(exists.error());
    if (!*exists) return std::unexpected(LocalUserError::of(K::user_not_found));
    if (auto e = educator_exists(c, permissions.scoped_educator_uuid); !e) return std::unexpected(e.error());
    auto n = db::update_mobile_permissions(c, user_id, permissions);
    if (!n) return user_db_error<void>(n.error());
    if (*n == 0) return std::unexpected(LocalUserError::of(K::user_not_found));
    return {};
  });
}

UserResult<void> reset_mobile_user_password(db::Pool& pool, std::int64_t user_id, std::string_view password) {
  using K = LocalUserError::Kind;
  if (password.empty()) return std::unexpected(LocalUserError::of(K::empty_password));
  auto hash = hash_password(password);
  if (!hash) return std::unexpected(hash.error());
  return in_user_transaction(pool, [&](db::Connection& c) -> UserResult<void> {
    auto n = db::update_mobile_password_hash(c, user_id, *hash);
    if (!n) return user_db_error<void>(n.error());
    if (*n == 0) return std::unexpected(LocalUserError::of(K::user_not_found));
    if (auto r = db::delete_sessions_of_user(c, user_id); !r) return user_db_error<void>(r.error());
    return {};
  });
}

UserResult<void> delete_mobile_user(db::Pool& pool, std::int64_t user_id) {
  auto n = user_query(pool, [&](db::Connection& c) { return db::delete_mobile_user(c, user_id); });
  if (!n) return std::unexpected(n.error());
  if (*n == 0) return std::unexpected(LocalUserError::of(LocalUserError::Kind::user_not_found));
  return {};
}

}  // namespace quorel::accounts
