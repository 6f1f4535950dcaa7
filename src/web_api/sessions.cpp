#include "web_api/sessions.hpp"

#include "accounts/users.hpp"
#include "config/keys.hpp"
#include "db/pool.hpp"
#include "db/queries/row.hpp"
#include "log/log.hpp"
#include "runtime/runtime.hpp"
#include "web_api/session_cache.hpp"
#include "web_api/sign_outs.hpp"
#include "web_api/state.hpp"
#include "util/calendar.hpp"

#include <openssl/rand.h>
#include <openssl/sha.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <fmt/chrono.h>

#include <algorithm>
#include <array>
#include <stdexcept>
#include <vector>

namespace quorel::web_api {

namespace {
std::string_view trim(std::string_view s) {
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; };
  while (!s.empty() && blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && blank(s.back())) s.remove_suffix(1);
  return s;
}

http::Response unauthorized() { return http::Response::text(401, "unauthorized"); }
http::Response db_error() { return http::Response::text(500, "db_error"); }

// The session of a token hash as one read: its user, when the session is unexpired and its user
// a desktop account (mobile accounts share the table but never use the web interface), with the
// user's display name; and whether the renewal would change nothing (the same second, an expiry
// already a day or more away), with the values it would write.
struct SessionRow {
  std::int64_t user_id = 0;
  std::optional<std::string> display_name;  // none when it cannot be read as a name
  bool renewed_already = false;
  util::UtcStamp now;
  util::UtcStamp day_later;
  // The row's two times as read, when both are texts (else none: such a row is not remembered).
  std::optional<std::pair<util::UtcStamp, util::UtcStamp>> last_seen_and_expiry;
};

// Kept prepared on each connection: every protected request runs it.
constexpr std::string_view kSessionLookup =
    "SELECT s.user_id, u.id, u.account_type, u.display_name, datetime('now'), datetime('now', '+1 day'), "
    "s.last_seen_at, s.expires_at "
    "FROM web_sessions s LEFT JOIN users u ON u.id = s.user_id "
    "WHERE s.token_hash = ?1 AND s.expires_at > datetime('now')";

db::Result<std::optional<SessionRow>> desktop_session(db::Connection& c, std::string_view token_hash) {
  auto prepared = c.prepare_cached(kSessionLookup);
  if (!prepared) return std::unexpected(prepared.error());
  db::Statement& st = **prepared;
  const db::ResetOnExit reset{st};  // ends the read at once
  if (auto b = st.bind(1, token_hash); !b) return std::unexpected(b.error());
  auto row = st.step();
  if (!row) return std::unexpected(row.error());
  if (!*row) return std::optional<SessionRow>{};
  const db::RowReader r(st);
  auto user_id = r.get<std::int64_t>(0, "user_id");
  if (!user_id) return std::unexpected(user_id.error());
  if (st.is_null(1)) return std::optional<SessionRow>{};  // the user row is gone
  auto type = r.get<std::string>(2, "account_type");
  if (!type) return std::unexpected(type.error());
  if (*type != "desktop") return std::optional<SessionRow>{};
  SessionRow out;
  out.user_id = *user_id;
  if (auto name = r.get<std::string>(3, "display_name")) out.display_name = std::move(*name);
  out.now = util::UtcStamp::read(st.get<std::string>(4));
  out.day_later = util::UtcStamp::read(st.get<std::string>(5));
  // The renewal would store these same texts (SQLite's max() compares texts as done here).
  if (st.column_type(6) == db::ValueType::text && st.column_type(7) == db::ValueType::text) {
    out.last_seen_and_expiry.emplace(util::UtcStamp::read(st.get<std::string>(6)),
                                     util::UtcStamp::read(st.get<std::string>(7)));
    out.renewed_already =
        out.last_seen_and_expiry->first == out.now && out.last_seen_and_expiry->second >= out.day_later;
  }
  return std::optional<SessionRow>(std::move(out));
}

// The user of the unexpired session with that hash, when that user is a desktop account; none
// otherwise.
db::Result<std::optional<std::int64_t>> desktop_session_user(db::Connection& c, std::string_view token_hash) {
  auto row = desktop_session(c, token_hash);
  if (!row) return std::unexpected(row.error());
  if (!*row) return std::optional<std::int64_t>{};
  return std::optional<std::int64_t>((*row)->user_id);
}

// The renewal, with the values of the lookup's moment, of a row that is still valid when it is
// written: one expired or deleted since it was read (behind the program's back too) stays ended.
// Answers whether a row was renewed.
db::Result<bool> renew_web_session(db::Connection& c, std::string_view token_hash, const SessionRow& row) {
  auto prepared = c.prepare_cached(
      "UPDATE web_sessions SET last_seen_at = ?2, expires_at = max(expires_at, ?3) "
      "WHERE token_hash = ?1 AND expires_at > datetime('now')");
  if (!prepared) return std::unexpected(prepared.error());
  db::Statement& st = **prepared;
  const db::ResetOnExit reset{st};
  if (auto b = st.bind_all(token_hash, row.now, row.day_later); !b) return std::unexpected(b.error());
  if (auto r = st.run(); !r) return std::unexpected(r.error());
  return c.changes() > 0;
}

const std::string& sessions_target() {
  static const std::string t = log::target("web_server::sessions");
  return t;
}

// The renewals of remembered sessions, written in one transaction per batch until none is left.
// A renewal that cannot be written is dropped, as a failed renewal of the check is: the session
// stays valid, its row a little older. A renewal that finds its row ended forgets the session, so
// the next request reads the table and is refused.
void write_renewals(SessionCache& cache, db::Pool& pool) {
  for (auto batch = cache.take_renewals(); !batch.empty(); batch = cache.take_renewals()) {
    auto conn = pool.acquire();
    if (!conn) {
      log::debug(sessions_target(), "session renewals not written", {{"error", conn.error()}});
      continue;
    }
    auto tx = db::Transaction::immediate(**conn);
    if (!tx) {
      log::debug(sessions_target(), "session renewals not written", {{"error", tx.error()}});
      continue;
    }
    std::vector<std::string> ended;
    for (const auto& r : batch) {
      SessionRow row;
      row.now = r.now;
      row.day_later = r.day_later;
      if (auto renewed = renew_web_session(**conn, r.token_hash, row); renewed && !*renewed) {
        ended.push_back(r.token_hash);
      }
    }
    if (auto done = tx->commit(); !done) {
      log::debug(sessions_target(), "session renewals not written", {{"error", done.error()}});
    }
    for (const auto& hash : ended) cache.forget(hash);
  }
}

void start_renewal_writer(const WebServerState& state) {
  auto writer = [cache = state.sessions, pool = state.pool]() -> runtime::awaitable<void> {
    co_await runtime::spawn_blocking([&cache, &pool] {
      try {
        write_renewals(*cache, *pool);
      } catch (const std::exception& e) {
        log::warn(sessions_target(), "session renewals not written", {{"error", e.what()}});
        // Ends the writer's turn, so the next renewal starts a new one.
        while (!cache->take_renewals().empty()) {
        }
      }
    });
  };
  boost::asio::co_spawn(state.executor, std::move(writer), boost::asio::detached);
}

constexpr std::chrono::seconds kSignOutRetryFirst{1};
constexpr std::chrono::seconds kSignOutRetryLongest{60};

// Deletes the rows of the sign-outs still pending, until one fails (the others would fail the
// same way: the lock is taken, the disk is full).
void delete_pending_sign_outs(PendingSignOuts& sign_outs, db::Pool& pool) {
  for (const auto& hash : sign_outs.pending()) {
    auto conn = pool.acquire();
    if (!conn) return;
    if (auto done = delete_web_session(**conn, hash); !done) {
      log::debug(sessions_target(), "signed-out session row not deleted yet", {{"error", done.error()}});
      return;
    }
    sign_outs.deleted(hash);
  }
}

// Tries the deletes again, after a pause that doubles up to a minute, until none is left.
void start_sign_out_retry(const WebServerState& state) {
  auto retry = [sign_outs = state.sign_outs, pool = state.pool, clock = state.clock]() -> runtime::awaitable<void> {
    std::chrono::seconds pause = kSignOutRetryFirst;
    do {
      co_await clock->sleep(pause);
      pause = std::min(pause * 2, kSignOutRetryLongest);
      auto job = [&sign_outs, &pool] {
        try {
          delete_pending_sign_outs(*sign_outs, *pool);
        } catch (const std::exception& e) {
          log::warn(sessions_target(), "signed-out session row not deleted yet", {{"error", e.what()}});
        }
      };
      co_await runtime::spawn_blocking(std::move(job));
    } while (sign_outs->keep_retrying());
  };
  boost::asio::co_spawn(state.executor, std::move(retry), boost::asio::detached);
}

// The session of that digest from memory, renewed there; its renewal's write started when it is
// the first one waiting.
std::optional<WebSession> remembered_session(const WebServerState& state, const SessionDigest& digest,
                                             const http::Request& req) {
  auto found = state.sessions->find(digest, current_session_moment(), std::chrono::steady_clock::now());
  if (!found) return std::nullopt;
  if (found->start_writer) start_renewal_writer(state);
  return WebSession{found->session.user_id, req.has_header("x-quorel-client"), std::move(found->session.display_name)};
}
}  // namespace

std::string new_session_token() {
  std::array<std::uint8_t, 32> bytes{};
  // The process cannot hand out sessions without a working random source.
  if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) throw std::runtime_error("RAND_bytes failed");
  return config::to_hex(bytes.data(), bytes.size());
}

// OpenSSL 3 deprecates the direct digest functions in favour of EVP, whose every digest allocates
// and frees a context (EVP_Digest: four times the time of the hashing itself for a token); the
// direct ones are still OpenSSL's own hashing code, and every signed-in request digests its token.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
SessionDigest session_token_digest(std::string_view token) {
  SessionDigest digest{};
  SHA256_CTX ctx;
  SHA256_Init(&ctx);
  SHA256_Update(&ctx, token.data(), token.size());
  SHA256_Final(digest.data(), &ctx);
  return digest;
}
#pragma GCC diagnostic pop

std::string sha256_hex(std::string_view bytes) {
  const SessionDigest digest = session_token_digest(bytes);
  return config::to_hex(digest.data(), digest.size());
}

std::optional<std::string> session_cookie_value(std::optional<std::string_view> header) {
  auto value = session_cookie_text(header);
  if (!value) return std::nullopt;
  return std::string(*value);
}

std::optional<std::string_view> session_cookie_text(std::optional<std::string_view> header) {
  if (!header) return std::nullopt;
  std::string_view rest = *header;
  while (true) {
    auto semi = rest.find(';');
    std::string_view piece = trim(rest.substr(0, semi));
    if (auto eq = piece.find('='); eq != std::string_view::npos) {
      std::string_view name = piece.substr(0, eq);
      std::string_view value = piece.substr(eq + 1);
      if (name == kSessionCookie && !value.empty()) return value;
    }
    if (semi == std::string_view::npos) return std::nullopt;
    rest.remove_prefix(semi + 1);
  }
}

std::optional<std::string_view> request_cookie_text(const http::Request& req) {
  auto h = req.header("cookie");
  if (!h || !http::is_visible_ascii(*h)) return std::nullopt;
  return h;
}

util::UtcStamp session_expiry_text(std::int64_t days, std::chrono::system_clock::time_point now) {
  return util::UtcStamp(std::chrono::floor<std::chrono::seconds>(now) + std::chrono::seconds(days * 86400));
}

db::Result<void> insert_web_session(db::Connection& c, std::string_view token_hash, std::int64_t user_id,
                                    const std::optional<std::string>& user_agent, const util::UtcStamp& expires_at) {
  auto r = c.execute("INSERT INTO web_sessions (token_hash, user_id, user_agent, expires_at) VALUES (?1, ?2, ?3, ?4)",
                     token_hash, user_id, user_agent, expires_at);
  if (!r) return std::unexpected(r.error());
  return {};
}

db::Result<std::optional<std::pair<std::int64_t, std::int64_t>>> find_web_session(db::Connection& c,
                                                                                  std::string_view token_hash) {
  using Row = std::pair<std::int64_t, std::int64_t>;
  return db::query_optional<Row>(
      c, "SELECT id, user_id FROM web_sessions WHERE token_hash = ?1 AND expires_at > datetime('now')",
      [](const db::RowReader& r) -> db::Result<Row> {
        auto id = r.get<std::int64_t>("id");
        if (!id) return std::unexpected(id.error());
        auto user = r.get<std::int64_t>("user_id");
        if (!user) return std::unexpected(user.error());
        return Row{*id, *user};
      },
      token_hash);
}

db::Result<void> touch_web_session(db::Connection& c, std::string_view token_hash) {
  auto r = c.execute(
      "UPDATE web_sessions SET last_seen_at = datetime('now'), expires_at = max(expires_at, datetime('now', '+1 day')) "
      "WHERE token_hash = ?1",
      token_hash);
  if (!r) return std::unexpected(r.error());
  return {};
}

db::Result<void> delete_web_session(db::Connection& c, std::string_view token_hash) {
  auto r = c.execute("DELETE FROM web_sessions WHERE token_hash = ?1", token_hash);
  if (!r) return std::unexpected(r.error());
  return {};
}

db::Result<bool> web_session_still_valid(db::Connection& c, std::string_view token_hash) {
  auto user = desktop_session_user(c, token_hash);
  if (!user) return std::unexpected(user.error());
  return user->has_value();
}

std::expected<WebSession, http::Response> require_web_session(const WebServerState& state, const http::Request& req) {
  auto token = session_cookie_text(request_cookie_text(req));
  if (!token) return std::unexpected(unauthorized());
  const SessionDigest digest = session_token_digest(*token);
  if (auto remembered = remembered_session(state, digest, req)) return std::move(*remembered);
  // The table's text of the digest, for the read.
  const std::string hash = config::to_hex(digest.data(), digest.size());

  // Taken before the read: a revocation committed meanwhile makes this read untrusted.
  const std::uint64_t revocations = accounts::session_revocations();
  // Signed out, its row not deleted yet. Asked after the count is taken: a sign-out refuses
  // before it counts, so one that this misses makes the read below untrusted.
  if (state.sign_outs->refused(hash)) return std::unexpected(unauthorized());
  auto conn = state.pool->acquire();
  if (!conn) return std::unexpected(db_error());
  auto row = desktop_session(**conn, hash);
  if (!row) return std::unexpected(db_error());
  if (!*row) return std::unexpected(unauthorized());

  // Within the second of the last renewal it would write the values the row already holds: no
  // write then, so a run of requests only reads. A failed renewal does not refuse a request whose
  // session is valid.
  SessionRow& r = **row;
  if (!r.renewed_already && renew_web_session(**conn, hash, r).value_or(false) && r.last_seen_and_expiry) {
    r.last_seen_and_expiry->first = r.now;
    r.last_seen_and_expiry->second = std::max(r.last_seen_and_expiry->second, r.day_later);
  }
  if (r.last_seen_and_expiry) {
    state.sessions->remember(hash, SessionCache::Session{r.user_id, r.display_name},
                             std::move(r.last_seen_and_expiry->first), std::move(r.last_seen_and_expiry->second),
                             revocations, std::chrono::steady_clock::now());
  }
  return WebSession{r.user_id, req.has_header("x-quorel-client"), std::move(r.display_name)};
}

std::optional<std::expected<WebSession, http::Response>> try_web_session_at_once(const WebServerState& state,
                                                                                const http::Request& req) {
  using Answer = std::expected<WebSession, http::Response>;
  // From the cookie to the remembered session without a text or an allocation: the digest as
  // bytes, looked up as bytes.
  auto token = session_cookie_text(request_cookie_text(req));
  if (!token) return Answer(std::unexpected(unauthorized()));
  if (auto remembered = remembered_session(state, session_token_digest(*token), req)) {
    return Answer(std::move(*remembered));
  }
  return std::nullopt;
}

void remember_new_web_session(const WebServerState& state, std::string token_hash, std::int64_t user_id,
                              std::optional<std::string> display_name, util::UtcStamp expires_at,
                              std::uint64_t revocations_before) {
  state.sessions->remember(std::move(token_hash), SessionCache::Session{user_id, std::move(display_name)},
                           current_session_moment().now, std::move(expires_at), revocations_before,
                           std::chrono::steady_clock::now());
}

void end_web_session(const WebServerState& state, std::string_view token_hash) {
  // Refused from memory first, so the session ends with this call whatever the database does; the
  // refusal stays until the row is deleted, by this try or a later one.
  state.sign_outs->refuse(std::string(token_hash));
  state.sessions->forget(token_hash);
  accounts::note_session_revocation();
  auto conn = state.pool->acquire();
  auto done = conn ? delete_web_session(**conn, token_hash) : db::Result<void>(std::unexpected(conn.error()));
  if (done) {
    state.sign_outs->deleted(token_hash);
    return;
  }
  log::warn(sessions_target(), "signed-out session row not deleted; refused until a later try deletes it",
            {{"error", done.error()}});
  if (state.sign_outs->claim_retry()) start_sign_out_retry(state);
}

}  // namespace quorel::web_api
