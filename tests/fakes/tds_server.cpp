#include "fakes/tds_server.hpp"

#include "fakes/tds_dialect.hpp"
#include "util/utf8.hpp"

#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <sqlite3.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fmt/format.h>
#include <set>
#include <stdexcept>
#include <system_error>
#include <variant>

namespace quorel::fakes {

namespace {

// ---- bytes ---------------------------------------------------------------------------------

std::string tds_utf16_to_utf8(const std::uint8_t* p, std::size_t bytes) {
  std::string out;
  for (std::size_t i = 0; i + 1 < bytes; i += 2) {
    std::uint32_t c = p[i] | (p[i + 1] << 8);
    if (c >= 0xD800 && c < 0xDC00 && i + 3 < bytes) {
      std::uint32_t lo = p[i + 2] | (p[i + 3] << 8);
      c = 0x10000 + ((c - 0xD800) << 10) + (lo - 0xDC00);
      i += 2;
    }
    util::append_utf8(out, static_cast<char32_t>(c));
  }
  return out;
}

std::string tds_utf8_to_utf16(std::string_view s) {
  std::string out;
  auto put = [&](std::uint32_t u) {
    out += static_cast<char>(u & 0xFF);
    out += static_cast<char>(u >> 8);
  };
  for (std::size_t i = 0; i < s.size();) {
    auto b = static_cast<std::uint8_t>(s[i]);
    std::uint32_t c;
    int n;
    if (b < 0x80) { c = b; n = 1; }
    else if ((b >> 5) == 6) { c = b & 0x1F; n = 2; }
    else if ((b >> 4) == 14) { c = b & 0x0F; n = 3; }
    else { c = b & 0x07; n = 4; }
    for (int k = 1; k < n && i + k < s.size(); ++k) c = (c << 6) | (static_cast<std::uint8_t>(s[i + k]) & 0x3F);
    i += n;
    if (c >= 0x10000) {
      c -= 0x10000;
      put(0xD800 + (c >> 10));
      put(0xDC00 + (c & 0x3FF));
    } else {
      put(c);
    }
  }
  return out;
}

struct Out {
  std::string b;
  void u8(unsigned v) { b += static_cast<char>(v & 0xFF); }
  void u16(unsigned v) { u8(v); u8(v >> 8); }
  void u32(std::uint32_t v) { u16(v & 0xFFFF); u16(v >> 16); }
  void u64(std::uint64_t v) { u32(static_cast<std::uint32_t>(v)); u32(static_cast<std::uint32_t>(v >> 32)); }
  void bvarchar(std::string_view s) {
    auto w = tds_utf8_to_utf16(s);
    u8(static_cast<unsigned>(w.size() / 2));
    b += w;
  }
  void usvarchar(std::string_view s) {
    auto w = tds_utf8_to_utf16(s);
    u16(static_cast<unsigned>(w.size() / 2));
    b += w;
  }
};

struct In {
  const std::uint8_t* p;
  std::size_t n;
  std::size_t at = 0;
  void need(std::size_t k) const {
    if (at + k > n) throw std::runtime_error("short message");
  }
  unsigned u8() { need(1); return p[at++]; }
  unsigned u16() { need(2); unsigned v = p[at] | (p[at + 1] << 8); at += 2; return v; }
  std::uint32_t u32() { need(4); std::uint32_t v = p[at] | (p[at + 1] << 8) | (p[at + 2] << 16) | (static_cast<std::uint32_t>(p[at + 3]) << 24); at += 4; return v; }
  std::uint64_t u64() { std::uint64_t lo = u32(); return lo | (static_cast<std::uint64_t>(u32()) << 32); }
  std::uint64_t uint(int bytes) { need(static_cast<std::size_t>(bytes)); std::uint64_t v = 0; for (int i = 0; i < bytes; ++i) v |= static_cast<std::uint64_t>(p[at + i]) << (8 * i); at += static_cast<std::size_t>(bytes); return v; }
  std::string bytes(std::size_t k) { need(k); std::string s(reinterpret_cast<const char*>(p + at), k); at += k; return s; }
  std::string ucs2(std::size_t chars) { need(chars * 2); auto s = tds_utf16_to_utf8(p + at, chars * 2); at += chars * 2; return s; }
};

// ---- date-times: SQLite keeps "YYYY-MM-DD HH:MM:SS.fffffff" --------------------------------

constexpr std::int64_t kTicksPerSecond = 10'000'000;

std::chrono::sys_days tds_epoch() { return std::chrono::sys_days{std::chrono::year{1} / 1 / 1}; }

std::string tds_datetime_text(std::int64_t days_since_0001, std::int64_t ticks) {
  using namespace std::chrono;
  year_month_day ymd{tds_epoch() + days{days_since_0001}};
  auto secs = ticks / kTicksPerSecond;
  return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02}.{:07}", static_cast<int>(ymd.year()),
                     static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()), secs / 3600, (secs / 60) % 60,
                     secs % 60, ticks % kTicksPerSecond);
}

// Days since 0001-01-01 and ticks since midnight of a stored text.
std::optional<std::pair<std::int64_t, std::int64_t>> tds_parse_datetime(std::string_view s) {
  int y, mo, d, h = 0, mi = 0, sec = 0;
  char frac[16] = {};
  std::string copy(s);
  int got = std::sscanf(copy.c_str(), "%d-%d-%d %d:%d:%d.%15[0-9]", &y, &mo, &d, &h, &mi, &sec, frac);
  if (got < 3) return std::nullopt;
  using namespace std::chrono;
  year_month_day ymd{year{y}, month{static_cast<unsigned>(mo)}, day{static_cast<unsigned>(d)}};
  if (!ymd.ok()) return std::nullopt;
  std::string f(frac);
  f.resize(7, '0');
  std::int64_t ticks = (static_cast<std::int64_t>(h) * 3600 + mi * 60 + sec) * kTicksPerSecond + std::stoll(f);
  return std::make_pair(static_cast<std::int64_t>((sys_days{ymd} - tds_epoch()).count()), ticks);
}

}  // namespace

// ---- the shared state ------------------------------------------------------------------------

struct FakeTdsServer::State {
  std::mutex mu;
  sqlite3* db = nullptr;
  std::vector<TdsFakeDatabase> databases;
  std::vector<TdsReceived> received;
  std::optional<int> prelogin_encryption;
  std::optional<std::uint32_t> login_version;
  std::optional<std::string> session_tls;
  SSL_CTX* tls = nullptr;  // the server's TLS 1.2 context with its own certificate
  std::atomic<bool> echo_login{false};
  std::atomic<bool> stopping{false};
  std::vector<int> client_fds;
  std::vector<std::thread> clients;
  thread_local static inline const std::string* session_db = nullptr;

  ~State() {
    if (db) sqlite3_close(db);
    if (tls) SSL_CTX_free(tls);
  }
  bool has_table(const std::string& qualified) {
    // "[db].dbo.table" as QUOTENAME(name) + '.dbo.x' builds it.
    auto close = qualified.find(']');
    if (qualified.size() < 2 || qualified[0] != '[' || close == std::string::npos) return false;
    auto db = qualified.substr(1, close - 1);
    auto table = qualified.substr(close + 2);
    for (const auto& d : databases)
      if (d.name == db) return std::ranges::find(d.tables, table) != d.tables.end();
    return false;
  }
};

namespace {

void tds_fn_db_name(sqlite3_context* ctx, int, sqlite3_value**) {
  auto* db = FakeTdsServer::State::session_db;
  if (!db) {
    sqlite3_result_null(ctx);
    return;
  }
  sqlite3_result_text(ctx, db->c_str(), static_cast<int>(db->size()), SQLITE_TRANSIENT);
}

void tds_fn_quotename(sqlite3_context* ctx, int, sqlite3_value** v) {
  const char* t = reinterpret_cast<const char*>(sqlite3_value_text(v[0]));
  if (!t) return sqlite3_result_null(ctx);
  std::string q = "[" + std::string(t) + "]";
  sqlite3_result_text(ctx, q.c_str(), static_cast<int>(q.size()), SQLITE_TRANSIENT);
}

void tds_fn_object_id(sqlite3_context* ctx, int, sqlite3_value** v) {
  auto* state = static_cast<FakeTdsServer::State*>(sqlite3_user_data(ctx));
  const char* t = reinterpret_cast<const char*>(sqlite3_value_text(v[0]));
  if (t && state->has_table(t))
    sqlite3_result_int(ctx, 1);
  else
    sqlite3_result_null(ctx);
}

// A table whose columns refuse what SQL Server could not convert to their type: each check is
// named "<column>_<type>" for the refusal's text.
std::string tds_table(std::string_view name, std::vector<std::pair<std::string, std::string>> columns) {
  std::string out = fmt::format("CREATE TABLE {} (", name);
  for (std::size_t i = 0; i < columns.size(); ++i) {
    const auto& [col, type] = columns[i];
    out += fmt::format("{}{} {}", i ? ", " : "", col, type);
    if (type == "int")
      out += fmt::format(" CONSTRAINT {0}_int CHECK (typeof({0}) IN ('integer', 'null'))", col);
    else if (type == "bit")
      out += fmt::format(" CONSTRAINT {0}_bit CHECK (typeof({0}) IN ('integer', 'null') AND {0} IN (0, 1))", col);
    else if (type == "datetime2")
      out += fmt::format(" CONSTRAINT {0}_datetime2 CHECK ({0} IS NULL OR (typeof({0}) = 'text' AND datetime({0}) IS "
                         "NOT NULL))", col);
  }
  return out + ");";
}

void tds_check(int rc, sqlite3* db) {
  if (rc != SQLITE_OK) throw std::runtime_error(sqlite3_errmsg(db));
}

void tds_exec(sqlite3* db, const std::string& sql) {
  char* err = nullptr;
  if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &err) != SQLITE_OK) {
    std::string e = err ? err : "sqlite error";
    sqlite3_free(err);
    throw std::runtime_error(e);
  }
}

// ---- packets ---------------------------------------------------------------------------------

// The client's connection: plain TCP, or TLS once negotiated. After the handshake the TLS records
// ride on TCP directly; the handshake itself travels inside pre-login packets (tds_tls_accept).
struct TdsLink {
  int fd = -1;
  SSL* ssl = nullptr;  // owned; the link is encrypted while set

  TdsLink(const TdsLink&) = delete;
  TdsLink& operator=(const TdsLink&) = delete;
  explicit TdsLink(int f) : fd(f) {}
  ~TdsLink() { drop_tls(); }
  void drop_tls() {
    if (ssl) SSL_free(ssl);
    ssl = nullptr;
  }
  bool recv_raw(std::uint8_t* p, std::size_t n) const {
    std::size_t got = 0;
    while (got < n) {
      auto r = ::recv(fd, p + got, n - got, 0);
      if (r <= 0) return false;
      got += static_cast<std::size_t>(r);
    }
    return true;
  }
  bool send_raw(std::string_view b) const {
    std::size_t at = 0;
    while (at < b.size()) {
      auto r = ::send(fd, b.data() + at, b.size() - at, MSG_NOSIGNAL);
      if (r <= 0) return false;
      at += static_cast<std::size_t>(r);
    }
    return true;
  }
  // The encrypted bytes the TLS engine wrote.
  static std::string drain(BIO* out) {
    std::string bytes;
    char buf[16384];
    int n;
    while ((n = BIO_read(out, buf, sizeof buf)) > 0) bytes.append(buf, static_cast<std::size_t>(n));
    return bytes;
  }
  bool read(std::uint8_t* p, std::size_t n) {
    if (!ssl) return recv_raw(p, n);
    std::size_t got = 0;
    while (got < n) {
      int r = SSL_read(ssl, p + got, static_cast<int>(n - got));
      if (r > 0) {
        got += static_cast<std::size_t>(r);
        continue;
      }
      if (SSL_get_error(ssl, r) != SSL_ERROR_WANT_READ) return false;
      if (!send_raw(drain(SSL_get_wbio(ssl)))) return false;
      std::uint8_t buf[16384];
      auto k = ::recv(fd, buf, sizeof buf, 0);
      if (k <= 0) return false;
      BIO_write(SSL_get_rbio(ssl), buf, static_cast<int>(k));
    }
    return true;
  }
  bool write(std::string_view b) {
    if (!ssl) return send_raw(b);
    if (SSL_write(ssl, b.data(), static_cast<int>(b.size())) <= 0) return false;  // memory BIOs never block
    return send_raw(drain(SSL_get_wbio(ssl)));
  }
};

// One message: its packet type and the joined payload of its packets.
std::optional<std::pair<int, std::vector<std::uint8_t>>> tds_read_message(TdsLink& link) {
  std::vector<std::uint8_t> payload;
  int type = -1;
  for (;;) {
    std::uint8_t h[8];
    if (!link.read(h, 8)) return std::nullopt;
    std::size_t len = (h[2] << 8) | h[3];
    if (len < 8) return std::nullopt;
    type = h[0];
    auto at = payload.size();
    payload.resize(at + len - 8);
    if (!link.read(payload.data() + at, len - 8)) return std::nullopt;
    if (h[1] & 0x01) break;
  }
  return std::make_pair(type, std::move(payload));
}

void tds_send(TdsLink& link, int type, const std::string& payload, std::size_t packet_size = 4096) {
  std::size_t max = packet_size - 8;
  std::size_t at = 0;
  std::uint8_t id = 1;
  do {
    std::size_t n = std::min(max, payload.size() - at);
    bool last = at + n == payload.size();
    std::string pkt;
    pkt += static_cast<char>(type);
    pkt += static_cast<char>(last ? 0x01 : 0x00);
    pkt += static_cast<char>((n + 8) >> 8);
    pkt += static_cast<char>((n + 8) & 0xFF);
    pkt += '\0';
    pkt += '\0';
    pkt += static_cast<char>(id++);
    pkt += '\0';
    pkt.append(payload, at, n);
    if (!link.write(pkt)) return;
    at += n;
  } while (at < payload.size());
}

// The server side of the TLS handshake, each flight in pre-login packets; the link is encrypted
// when it succeeds.
bool tds_tls_accept(TdsLink& link, SSL_CTX* ctx) {
  SSL* ssl = SSL_new(ctx);
  if (!ssl) return false;
  BIO* in = BIO_new(BIO_s_mem());
  BIO* out = BIO_new(BIO_s_mem());
  SSL_set_bio(ssl, in, out);
  SSL_set_accept_state(ssl);
  for (;;) {
    int r = SSL_do_handshake(ssl);
    auto flight = TdsLink::drain(out);
    if (!flight.empty()) tds_send(link, 0x12, flight);
    if (r == 1) break;
    if (SSL_get_error(ssl, r) != SSL_ERROR_WANT_READ) {
      SSL_free(ssl);
      return false;
    }
    auto msg = tds_read_message(link);
    if (!msg || msg->first != 0x12) {
      SSL_free(ssl);
      return false;
    }
    BIO_write(in, msg->second.data(), static_cast<int>(msg->second.size()));
  }
  link.ssl = ssl;
  return true;
}

// TLS 1.2 (as SQL Server speaks it to TDS 7.x clients) with a P-256 certificate for 127.0.0.1 made
// here, valid for a day.
SSL_CTX* tds_tls_context() {
  EVP_PKEY* key = EVP_EC_gen("P-256");
  X509* cert = X509_new();
  SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
  bool ok = key && cert && ctx;
  if (ok) {
    X509_set_version(cert, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
    X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert), 86400);
    X509_NAME* name = X509_get_subject_name(cert);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1, 0);
    X509_set_issuer_name(cert, name);
    ok = X509_set_pubkey(cert, key) == 1 && X509_sign(cert, key, EVP_sha256()) > 0 &&
         SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION) == 1 &&
         SSL_CTX_set_max_proto_version(ctx, TLS1_2_VERSION) == 1 && SSL_CTX_use_certificate(ctx, cert) == 1 &&
         SSL_CTX_use_PrivateKey(ctx, key) == 1;
  }
  X509_free(cert);
  EVP_PKEY_free(key);
  if (!ok) {
    SSL_CTX_free(ctx);
    throw std::runtime_error("tds fake: cannot make its TLS certificate");
  }
  return ctx;
}

constexpr unsigned kDoneMore = 0x01, kDoneError = 0x02, kDoneCount = 0x10;

void tds_done(Out& o, unsigned token, unsigned status, unsigned curcmd, std::uint64_t count) {
  o.u8(token);
  o.u16(status);
  o.u16(curcmd);
  o.u64(count);
}

void tds_error(Out& o, std::uint32_t number, unsigned cls, std::string_view text) {
  Out body;
  body.u32(number);
  body.u8(1);
  body.u8(cls);
  body.usvarchar(text);
  body.bvarchar("QORELFAKE");
  body.bvarchar("");
  body.u32(1);
  o.u8(0xAA);
  o.u16(static_cast<unsigned>(body.b.size()));
  o.b += body.b;
}

void tds_envchange(Out& o, unsigned type, std::string_view now, std::string_view before) {
  Out body;
  body.u8(type);
  body.bvarchar(now);
  body.bvarchar(before);
  o.u8(0xE3);
  o.u16(static_cast<unsigned>(body.b.size()));
  o.b += body.b;
}

// ---- parameters --------------------------------------------------------------------------

struct TdsParam {
  std::string name;
  std::string type;
  unsigned scale = 7;                // of a datetime2
  std::optional<std::string> text;  // bound as text
  std::optional<std::int64_t> integer;
};

std::string tds_read_plp(In& in) {
  std::uint64_t total = in.u64();
  std::string out;
  if (total == 0xFFFFFFFFFFFFFFFFULL) return out;
  for (;;) {
    std::uint32_t chunk = in.u32();
    if (chunk == 0) break;
    out += in.bytes(chunk);
  }
  return out;
}

TdsParam tds_read_param(In& in) {
  TdsParam p;
  unsigned name_len = in.u8();
  p.name = in.ucs2(name_len);
  in.u8();  // status
  unsigned type = in.u8();
  switch (type) {
    case 0x26: {  // INTN
      unsigned max = in.u8();
      unsigned len = in.u8();
      p.type = max == 4 ? "int" : max == 8 ? "bigint" : max == 2 ? "smallint" : "tinyint";
      if (len) {
        auto v = in.uint(static_cast<int>(len));
        if (len == 4) p.integer = static_cast<std::int32_t>(v);
        else if (len == 8) p.integer = static_cast<std::int64_t>(v);
        else if (len == 2) p.integer = static_cast<std::int16_t>(v);
        else p.integer = static_cast<std::int64_t>(v);
      }
      break;
    }
    case 0x38: p.type = "int"; p.integer = static_cast<std::int32_t>(in.u32()); break;
    case 0x2A: {  // DATETIME2N
      unsigned scale = in.u8();
      unsigned len = in.u8();
      p.type = "datetime2";
      p.scale = scale;
      if (len) {
        int time_bytes = static_cast<int>(len) - 3;
        std::int64_t t = static_cast<std::int64_t>(in.uint(time_bytes));
        for (unsigned s = scale; s < 7; ++s) t *= 10;
        std::int64_t d = static_cast<std::int64_t>(in.uint(3));
        p.text = tds_datetime_text(d, t);
      }
      break;
    }
    case 0xE7:    // NVARCHAR
    case 0xEF: {  // NCHAR
      unsigned max = in.u16();
      in.bytes(5);  // collation
      p.type = "nvarchar";
      if (max == 0xFFFF) {
        auto raw = tds_read_plp(in);
        p.text = tds_utf16_to_utf8(reinterpret_cast<const std::uint8_t*>(raw.data()), raw.size());
      } else {
        unsigned len = in.u16();
        if (len != 0xFFFF) p.text = in.ucs2(len / 2);
      }
      break;
    }
    case 0xA7:    // BIGVARCHAR
    case 0xAF: {  // BIGCHAR
      unsigned max = in.u16();
      in.bytes(5);
      p.type = "varchar";
      if (max == 0xFFFF) {
        p.text = tds_read_plp(in);
      } else {
        unsigned len = in.u16();
        if (len != 0xFFFF) p.text = in.bytes(len);
      }
      break;
    }
    case 0x63: {  // NTEXT
      in.u32();
      in.bytes(5);
      unsigned tablen = in.u8();
      (void)tablen;
      p.type = "ntext";
      unsigned ptrlen = in.u8();
      if (ptrlen) {
        in.bytes(ptrlen + 8);
        std::uint32_t len = in.u32();
        p.text = in.ucs2(len / 2);
      }
      break;
    }
    default: throw std::runtime_error(fmt::format("unsupported parameter type 0x{:02x}", type));
  }
  return p;
}

// ---- answering a statement -------------------------------------------------------------------

enum class ColType { Int, Bit, Text, DateTime2 };

ColType tds_col_type(const char* decl) {
  if (!decl) return ColType::Text;
  std::string d(decl);
  std::ranges::transform(d, d.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  if (d == "int") return ColType::Int;
  if (d == "bit") return ColType::Bit;
  if (d.starts_with("datetime")) return ColType::DateTime2;
  return ColType::Text;
}

void tds_error_done(Out& o, const TdsSqlError& e, bool rpc) {
  tds_error(o, e.number, 16, e.message);
  tds_done(o, rpc ? 0xFF : 0xFD, kDoneError | (rpc ? kDoneMore : 0), 0, 0);
}

// The end of an RPC's answer.
void tds_rpc_tail(Out& o) {
  o.u8(0x79);  // RETURNSTATUS
  o.u32(0);
  tds_done(o, 0xFE, 0, 0xE0, 0);
}

using TdsValue = std::variant<std::monostate, std::int64_t, std::string>;

// Runs one checked statement on SQLite; rows are read whole first, so an expression column's type
// can follow its values (1 + 2 is an int).
std::string tds_run_sqlite(FakeTdsServer::State& st, const std::string& sqlite, const std::vector<TdsParam>& params,
                           bool rpc) {
  Out o;
  unsigned final_token = rpc ? 0xFF : 0xFD;
  sqlite3_stmt* stmt = nullptr;
  const char* tail = nullptr;
  if (sqlite3_prepare_v2(st.db, sqlite.c_str(), -1, &stmt, &tail) != SQLITE_OK) {
    tds_error_done(o, tds_sqlite_refusal(sqlite3_errmsg(st.db)), rpc);
    return o.b;
  }
  std::unique_ptr<sqlite3_stmt, decltype(&sqlite3_finalize)> guard(stmt, &sqlite3_finalize);
  for (const char* t = tail; t && *t; ++t)
    if (!std::isspace(static_cast<unsigned char>(*t)) && *t != ';') {
      tds_error_done(o, TdsSqlError{50001, "The test responder runs one statement per batch."}, rpc);
      return o.b;
    }
  for (const auto& p : params) {
    int idx = sqlite3_bind_parameter_index(stmt, p.name.c_str());
    if (idx == 0) continue;
    if (p.integer) sqlite3_bind_int64(stmt, idx, *p.integer);
    else if (p.text) sqlite3_bind_text(stmt, idx, p.text->c_str(), -1, SQLITE_TRANSIENT);
    else sqlite3_bind_null(stmt, idx);
  }
  int cols = sqlite3_column_count(stmt);
  std::vector<std::vector<TdsValue>> rows;
  int rc;
  while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
    auto& row = rows.emplace_back();
    for (int c = 0; c < cols; ++c) {
      switch (sqlite3_column_type(stmt, c)) {
        case SQLITE_NULL: row.emplace_back(); break;
        case SQLITE_INTEGER: row.emplace_back(static_cast<std::int64_t>(sqlite3_column_int64(stmt, c))); break;
        default: row.emplace_back(std::string(reinterpret_cast<const char*>(sqlite3_column_text(stmt, c)))); break;
      }
    }
  }
  if (rc != SQLITE_DONE) {
    tds_error_done(o, tds_sqlite_refusal(sqlite3_errmsg(st.db)), rpc);
    return o.b;
  }
  std::vector<ColType> types;
  if (cols > 0) {
    o.u8(0x81);
    o.u16(static_cast<unsigned>(cols));
    for (int c = 0; c < cols; ++c) {
      const char* decl = sqlite3_column_decltype(stmt, c);
      auto t = tds_col_type(decl);
      if (!decl) {
        // An expression: an int when every value is a whole number, text otherwise.
        bool whole = std::ranges::all_of(rows, [&](const auto& r) {
          return !std::holds_alternative<std::string>(r[static_cast<std::size_t>(c)]);
        });
        t = whole ? ColType::Int : ColType::Text;
      }
      types.push_back(t);
      o.u32(0);       // user type
      o.u16(0x0001);  // nullable
      switch (t) {
        case ColType::Int: o.u8(0x26); o.u8(4); break;
        case ColType::Bit: o.u8(0x68); o.u8(1); break;
        case ColType::DateTime2: o.u8(0x2A); o.u8(7); break;
        case ColType::Text: o.u8(0xE7); o.u16(8000); o.u8(0x09); o.u8(0x04); o.u8(0xD0); o.u8(0x00); o.u8(0x34); break;
      }
      const char* name = sqlite3_column_name(stmt, c);
      std::string n = name ? name : "";
      // An expression has no name unless it is given one.
      if (!decl && std::ranges::any_of(n, [](char ch) { return !std::isalnum(static_cast<unsigned char>(ch)) && ch != '_'; }))
        n.clear();
      o.bvarchar(n);
    }
  }
  for (const auto& row : rows) {
    o.u8(0xD1);
    for (int c = 0; c < cols; ++c) {
      const auto& v = row[static_cast<std::size_t>(c)];
      bool null = std::holds_alternative<std::monostate>(v);
      std::string as_text = std::holds_alternative<std::string>(v) ? std::get<std::string>(v)
                            : std::holds_alternative<std::int64_t>(v) ? std::to_string(std::get<std::int64_t>(v))
                                                                      : std::string();
      std::int64_t as_int = std::holds_alternative<std::int64_t>(v) ? std::get<std::int64_t>(v) : 0;
      switch (types[static_cast<std::size_t>(c)]) {
        case ColType::Int:
          if (null) o.u8(0);
          else { o.u8(4); o.u32(static_cast<std::uint32_t>(as_int)); }
          break;
        case ColType::Bit:
          if (null) o.u8(0);
          else { o.u8(1); o.u8(as_int != 0); }
          break;
        case ColType::DateTime2: {
          auto dt = null ? std::nullopt : tds_parse_datetime(as_text);
          if (!dt) { o.u8(0); break; }
          o.u8(8);
          for (int k = 0; k < 5; ++k) o.u8(static_cast<unsigned>((dt->second >> (8 * k)) & 0xFF));
          for (int k = 0; k < 3; ++k) o.u8(static_cast<unsigned>((dt->first >> (8 * k)) & 0xFF));
          break;
        }
        case ColType::Text:
          if (null) { o.u16(0xFFFF); break; }
          auto w = tds_utf8_to_utf16(as_text);
          o.u16(static_cast<unsigned>(w.size()));
          o.b += w;
          break;
      }
    }
  }
  auto count = cols > 0 ? rows.size() : static_cast<std::uint64_t>(sqlite3_changes(st.db));
  tds_done(o, final_token, kDoneCount | (rpc ? kDoneMore : 0), cols > 0 ? 0xC1 : 0xC5, count);
  return o.b;
}

// One statement of a batch or an RPC, checked as SQL Server would before it runs.
std::string tds_run(FakeTdsServer::State& st, const std::string& sql, const std::vector<TdsDeclared>& declared,
                    const std::vector<TdsParam>& params, bool rpc, std::string& session_db) {
  Out o;
  auto statement = tds_translate(sql, declared);
  if (!statement) {
    tds_error_done(o, statement.error(), rpc);
  } else if (statement->kind == TdsStatement::Kind::NoOp) {
    tds_done(o, rpc ? 0xFF : 0xFD, rpc ? kDoneMore : 0, 0, 0);
  } else if (statement->kind == TdsStatement::Kind::Use) {
    bool known = statement->database == "master" || std::ranges::any_of(st.databases, [&](const TdsFakeDatabase& d) {
                   return d.name == statement->database;
                 });
    if (!known) {
      tds_error_done(o, TdsSqlError{911, "Database '" + statement->database + "' does not exist. Make sure that the "
                                         "name is entered correctly."}, rpc);
    } else {
      tds_envchange(o, 1, statement->database, session_db);
      session_db = statement->database;
      tds_done(o, rpc ? 0xFF : 0xFD, rpc ? kDoneMore : 0, 0, 0);
    }
  } else {
    o.b = tds_run_sqlite(st, statement->sqlite, params, rpc);
  }
  if (rpc) tds_rpc_tail(o);
  return o.b;
}

void tds_skip_all_headers(In& in) {
  if (in.n - in.at < 4) return;
  std::uint32_t total = in.p[in.at] | (in.p[in.at + 1] << 8) | (in.p[in.at + 2] << 16) | (in.p[in.at + 3] << 24);
  if (total >= 4 && total <= in.n - in.at && total < 1024) in.at += total;
}

}  // namespace

// ---- one client --------------------------------------------------------------------------

static void tds_serve(std::shared_ptr<FakeTdsServer::State> st, int fd, std::string user, std::string password,
                      std::string fixture_db, TdsEncryption encryption) {
  TdsLink link(fd);
  std::string session_db;
  bool logged_in = false;
  bool login_only_tls = false;  // TLS ends once the login record is read
  std::string protection = "none";
  while (!st->stopping) {
    auto msg = tds_read_message(link);
    if (!msg) break;
    auto& [type, payload] = *msg;
    In in{payload.data(), payload.size()};
    try {
      if (type == 0x12 && !logged_in) {  // PRELOGIN
        // Find the ENCRYPTION option: 0 offered, 1 asked for, 2 not supported, 3 required.
        int asked = 2;
        for (std::size_t i = 0; i + 5 <= payload.size() && payload[i] != 0xFF; i += 5) {
          if (payload[i] == 0x01) {
            std::size_t off = (payload[i + 1] << 8) | payload[i + 2];
            std::lock_guard lk(st->mu);
            if (off < payload.size()) st->prelogin_encryption = asked = payload[off];
          }
        }
        int answer = 2;  // ENCRYPT_NOT_SUP
        if (encryption == TdsEncryption::required) answer = 3;
        else if (encryption == TdsEncryption::offered && asked != 2) answer = asked == 0 ? 0 : 1;
        bool tls = answer != 2 && asked != 2;
        Out o;
        // VERSION, ENCRYPTION, INSTOPT, THREADID, MARS, terminator.
        const unsigned header = 5 * 5 + 1;
        unsigned at = header;
        auto opt = [&](unsigned token, unsigned len) {
          o.u8(token);
          o.u8(at >> 8); o.u8(at & 0xFF);
          o.u8(len >> 8); o.u8(len & 0xFF);
          at += len;
        };
        opt(0x00, 6); opt(0x01, 1); opt(0x02, 1); opt(0x03, 4); opt(0x04, 1);
        o.u8(0xFF);
        o.u8(16); o.u8(0); o.u8(0x10); o.u8(0x00); o.u16(0);  // version 16.0.4096
        o.u8(static_cast<unsigned>(answer));
        o.u8(0);
        o.u32(0);
        o.u8(0);
        tds_send(link, 0x04, o.b);
        // A client that requires TLS from a server without it gives up; so does this server with
        // a client that cannot encrypt.
        if (answer == 3 && asked == 2) break;
        if (tls) {
          if (!tds_tls_accept(link, st->tls)) break;
          login_only_tls = answer == 0;
          protection = login_only_tls ? "login" : "full";
        }
      } else if (type == 0x10 && !logged_in) {  // LOGIN7
        if (login_only_tls) link.drop_tls();
        {
          std::lock_guard lk(st->mu);
          st->session_tls = protection;
        }
        in.u32();
        std::uint32_t version = in.u32();
        {
          std::lock_guard lk(st->mu);
          st->login_version = version;
        }
        in.at = 36;
        auto field = [&](std::size_t pos) {
          unsigned off = payload[pos] | (payload[pos + 1] << 8);
          unsigned len = payload[pos + 2] | (payload[pos + 3] << 8);
          return std::make_pair(off, len);
        };
        auto [uoff, ulen] = field(40);
        auto [poff, plen] = field(44);
        auto [doff, dlen] = field(68);
        auto [soff, slen] = field(78);
        if (uoff + ulen * 2 > payload.size() || poff + plen * 2 > payload.size() || doff + dlen * 2 > payload.size())
          throw std::runtime_error("bad login record");
        std::string login_user = tds_utf16_to_utf8(payload.data() + uoff, ulen * 2);
        std::vector<std::uint8_t> pw(payload.begin() + poff, payload.begin() + poff + plen * 2);
        for (auto& b : pw) {
          b ^= 0xA5;
          b = static_cast<std::uint8_t>((b << 4) | (b >> 4));
        }
        std::string login_password = tds_utf16_to_utf8(pw.data(), pw.size());
        std::string db = tds_utf16_to_utf8(payload.data() + doff, dlen * 2);
        Out o;
        if (st->echo_login) {
          tds_error(o, 18456, 14,
                    "Login failed for user '" + login_user + "' with password '" + login_password +
                        "'.\r\n2026-03-05T09:00:00.000+03:00  INFO quorel: yankı satırı");
          tds_done(o, 0xFD, kDoneError, 0, 0);
          tds_send(link, 0x04, o.b);
          break;
        }
        if (slen > 0 || login_user != user || login_password != password) {
          tds_error(o, 18456, 14, "Login failed for user '" + login_user + "'.");
          tds_done(o, 0xFD, kDoneError, 0, 0);
          tds_send(link, 0x04, o.b);
          break;
        }
        if (db.empty()) db = "master";
        bool known = db == "master" || db == fixture_db;
        {
          std::lock_guard lk(st->mu);
          for (const auto& d : st->databases) known = known || d.name == db;
        }
        if (!known) {
          tds_error(o, 4060, 11, "Cannot open database \"" + db + "\" requested by the login. The login failed.");
          tds_done(o, 0xFD, kDoneError, 0, 0);
          tds_send(link, 0x04, o.b);
          break;
        }
        session_db = db;
        tds_envchange(o, 1, db, "master");
        Out ack;
        ack.u8(1);
        ack.u8(0x74); ack.u8(0x00); ack.u8(0x00); ack.u8(0x04);
        ack.bvarchar("Microsoft SQL Server");
        ack.u8(16); ack.u8(0); ack.u8(0x10); ack.u8(0x00);
        o.u8(0xAD);
        o.u16(static_cast<unsigned>(ack.b.size()));
        o.b += ack.b;
        tds_envchange(o, 4, "4096", "4096");
        tds_done(o, 0xFD, 0, 0, 0);
        tds_send(link, 0x04, o.b);
        logged_in = true;
      } else if (type == 0x01 && logged_in) {  // SQL batch
        tds_skip_all_headers(in);
        std::string sql = tds_utf16_to_utf8(payload.data() + in.at, payload.size() - in.at);
        std::lock_guard lk(st->mu);
        st->received.push_back({"batch", sql, "", {}, session_db});
        FakeTdsServer::State::session_db = &session_db;
        tds_send(link, 0x04, tds_run(*st, sql, {}, {}, false, session_db));
      } else if (type == 0x03 && logged_in) {  // RPC
        tds_skip_all_headers(in);
        unsigned first = in.u16();
        std::string proc;
        if (first == 0xFFFF) {
          unsigned id = in.u16();
          proc = id == 10 ? "sp_executesql" : fmt::format("proc#{}", id);
        } else {
          proc = in.ucs2(first);
        }
        in.u16();  // option flags
        std::vector<TdsParam> params;
        while (in.at < in.n) params.push_back(tds_read_param(in));
        TdsReceived rec{"rpc", "", "", {}, session_db};
        std::string sql, decl;
        std::vector<TdsParam> values;
        for (std::size_t i = 0; i < params.size(); ++i) {
          if (i == 0) sql = params[i].text.value_or("");
          else if (i == 1) decl = params[i].text.value_or("");
          else {
            rec.params.emplace_back(params[i].name, params[i].type);
            values.push_back(params[i]);
          }
        }
        rec.sql = sql;
        rec.param_declaration = decl;
        std::lock_guard lk(st->mu);
        st->received.push_back(rec);
        if (proc != "sp_executesql") {
          Out o;
          tds_error(o, 2812, 16, "Could not find stored procedure '" + proc + "'.");
          tds_done(o, 0xFE, kDoneError, 0, 0);
          tds_send(link, 0x04, o.b);
          continue;
        }
        // The declaration, then the passed parameters against it, as sp_executesql checks them.
        auto declared = tds_parse_declaration(decl);
        std::vector<TdsPassed> passed;
        for (const auto& v : values) passed.push_back({v.name, v.type, v.scale});
        auto checked = declared ? tds_check_parameters(*declared, passed, decl, sql)
                                : std::expected<void, TdsSqlError>(std::unexpected(declared.error()));
        if (!checked) {
          Out o;
          tds_error_done(o, checked.error(), true);
          tds_rpc_tail(o);
          tds_send(link, 0x04, o.b);
          continue;
        }
        // Bound under the declared spelling, which the statement now uses.
        for (std::size_t i = 0; i < values.size(); ++i) {
          if (values[i].name.empty()) {
            values[i].name = (*declared)[i].name;
            continue;
          }
          for (const auto& d : *declared)
            if (std::ranges::equal(d.name, values[i].name, [](char a, char b) {
                  return std::toupper(static_cast<unsigned char>(a)) == std::toupper(static_cast<unsigned char>(b));
                }))
              values[i].name = d.name;
        }
        FakeTdsServer::State::session_db = &session_db;
        tds_send(link, 0x04, tds_run(*st, sql, *declared, values, true, session_db));
      } else if (type == 0x06) {  // attention
        Out o;
        tds_done(o, 0xFD, 0x20, 0, 0);
        tds_send(link, 0x04, o.b);
      } else {
        break;
      }
    } catch (const std::exception& e) {
      Out o;
      tds_error(o, 50000, 16, e.what());
      tds_done(o, 0xFD, kDoneError, 0, 0);
      tds_send(link, 0x04, o.b);
    }
  }
  ::shutdown(fd, SHUT_RDWR);
}

FakeTdsServer::FakeTdsServer(std::string user, std::string password, std::string database, TdsEncryption encryption,
                             std::uint16_t port)
    : user_(std::move(user)), password_(std::move(password)), database_(std::move(database)), encryption_(encryption),
      state_(std::make_shared<State>()) {
  state_->tls = tds_tls_context();
  tds_check(sqlite3_open(":memory:", &state_->db), state_->db);
  tds_exec(state_->db, "ATTACH ':memory:' AS dbo; ATTACH ':memory:' AS sys;"
                       "CREATE TABLE sys.databases (name nvarchar, database_id int, state int);" +
                       tds_table("dbo.MerSaat", {{"SaatKodu", "int"}, {"bassaat", "datetime2"}, {"bitsaat", "datetime2"}}) +
                       tds_table("dbo.personel", {{"perno", "int"}, {"ad", "nvarchar"}, {"soyad", "nvarchar"},
                                                  {"tckimlik", "nvarchar"}}) +
                       tds_table("dbo.student", {{"stno", "int"}, {"ad", "nvarchar"}, {"soyad", "nvarchar"},
                                                 {"tckimlik", "nvarchar"}}) +
                       tds_table("dbo.timetable", {{"Tarih", "datetime2"}, {"SaatKodu", "int"}, {"perno", "int"},
                                                   {"stno", "int"}, {"kilit", "bit"}, {"FaturaNo", "nvarchar"},
                                                   {"UyBassaat", "datetime2"}, {"UyBitsaat", "datetime2"},
                                                   {"OdaAdi", "nvarchar"}, {"Grup", "nvarchar"}}));
  sqlite3_create_function(state_->db, "DB_NAME", 0, SQLITE_UTF8, state_.get(), tds_fn_db_name, nullptr, nullptr);
  sqlite3_create_function(state_->db, "QUOTENAME", 1, SQLITE_UTF8, state_.get(), tds_fn_quotename, nullptr, nullptr);
  sqlite3_create_function(state_->db, "OBJECT_ID", 1, SQLITE_UTF8, state_.get(), tds_fn_object_id, nullptr, nullptr);
  set_databases({{database_, 5, 0, {"dbo.timetable", "dbo.MerSaat", "dbo.personel", "dbo.student"}}});

  listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int one = 1;
  ::setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(port);
  if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    const int why = errno;
    ::close(listen_fd_);
    listen_fd_ = -1;
    throw std::system_error(why, std::generic_category(), "bind");
  }
  if (::listen(listen_fd_, 16) != 0) {
    const int why = errno;
    ::close(listen_fd_);
    listen_fd_ = -1;
    throw std::system_error(why, std::generic_category(), "listen");
  }
  socklen_t len = sizeof a;
  ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&a), &len);
  port_ = ntohs(a.sin_port);
  acceptor_ = std::thread([this] { accept_loop(); });
}

FakeTdsServer::~FakeTdsServer() {
  state_->stopping = true;
  ::shutdown(listen_fd_, SHUT_RDWR);
  acceptor_.join();
  ::close(listen_fd_);
  std::vector<std::thread> clients;
  {
    std::lock_guard lk(state_->mu);
    for (int fd : state_->client_fds) ::shutdown(fd, SHUT_RDWR);
    clients.swap(state_->clients);
  }
  for (auto& t : clients) t.join();
  for (int fd : state_->client_fds) ::close(fd);
}

void FakeTdsServer::accept_loop() {
  while (!state_->stopping) {
    pollfd p{listen_fd_, POLLIN, 0};
    if (::poll(&p, 1, 200) <= 0) continue;
    int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    std::lock_guard lk(state_->mu);
    state_->client_fds.push_back(fd);
    state_->clients.emplace_back(tds_serve, state_, fd, user_, password_, database_, encryption_);
  }
}

void FakeTdsServer::set_databases(std::vector<TdsFakeDatabase> databases) {
  std::lock_guard lk(state_->mu);
  state_->databases = std::move(databases);
  tds_exec(state_->db, "DELETE FROM sys.databases");
  // The system databases, which the statement must leave out.
  std::vector<TdsFakeDatabase> all = {{"master", 1, 0, {}}, {"tempdb", 2, 0, {}}, {"model", 3, 0, {}}, {"msdb", 4, 0, {}}};
  all.insert(all.end(), state_->databases.begin(), state_->databases.end());
  for (const auto& d : all) {
    sqlite3_stmt* s = nullptr;
    sqlite3_prepare_v2(state_->db, "INSERT INTO sys.databases VALUES (?, ?, ?)", -1, &s, nullptr);
    sqlite3_bind_text(s, 1, d.name.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_int(s, 2, d.id);
    sqlite3_bind_int(s, 3, d.state);
    sqlite3_step(s);
    sqlite3_finalize(s);
  }
}

void FakeTdsServer::exec(const std::string& sql) {
  std::lock_guard lk(state_->mu);
  tds_exec(state_->db, sql);
}

std::optional<std::string> FakeTdsServer::scalar(const std::string& sql) {
  std::lock_guard lk(state_->mu);
  sqlite3_stmt* s = nullptr;
  tds_check(sqlite3_prepare_v2(state_->db, sql.c_str(), -1, &s, nullptr), state_->db);
  std::optional<std::string> out;
  if (sqlite3_step(s) == SQLITE_ROW && sqlite3_column_type(s, 0) != SQLITE_NULL)
    out = reinterpret_cast<const char*>(sqlite3_column_text(s, 0));
  sqlite3_finalize(s);
  return out;
}

std::vector<TdsReceived> FakeTdsServer::received() {
  std::lock_guard lk(state_->mu);
  return state_->received;
}

void FakeTdsServer::echo_login(bool on) { state_->echo_login = on; }

std::optional<int> FakeTdsServer::last_prelogin_encryption() {
  std::lock_guard lk(state_->mu);
  return state_->prelogin_encryption;
}

std::optional<std::string> FakeTdsServer::last_session_tls() {
  std::lock_guard lk(state_->mu);
  return state_->session_tls;
}

std::optional<std::uint32_t> FakeTdsServer::last_login_version() {
  std::lock_guard lk(state_->mu);
  return state_->login_version;
}

}  // namespace quorel::fakes
