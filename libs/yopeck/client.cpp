// The server half of the Yo-Peck client, on FreeTDS's db-lib. db-lib blocks and reports its errors
// through process-wide handlers; each call runs on one pool thread, so the handlers leave their
// texts in thread-local slots that the call reads back.
#include "libs/yopeck/handle.hpp"
#include "libs/yopeck/yopeck.hpp"

#include "runtime/runtime.hpp"
#include "util/outside_text.hpp"
#include "util/utf8.hpp"
#include "wire/text.hpp"

#include <sybfront.h>
#include <sybdb.h>

#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <arpa/inet.h>

#include <cstring>
#include <fmt/format.h>
#include <mutex>
#include <unordered_map>
#include <variant>

namespace quorel::yopeck {

namespace {

constexpr int kYopeckLoginTimeoutSeconds = 15;
constexpr int kYopeckStatementTimeoutSeconds = 60;

struct YopeckDiag {
  std::string server;   // the first error the server sent
  std::string library;  // the first error db-lib raised
  std::string secret;   // the password of the connection in use, kept out of both texts
};
thread_local YopeckDiag yopeck_diag;

int yopeck_err_handler(DBPROCESS*, int, int, int oserr, char* dberrstr, char* oserrstr) {
  if (yopeck_diag.library.empty()) {
    yopeck_diag.library = dberrstr ? dberrstr : "db-lib error";
    if (oserr != 0 && oserr != DBNOERR && oserrstr && *oserrstr) yopeck_diag.library += std::string(": ") + oserrstr;
  }
  return INT_CANCEL;  // every failure, a time-out included, ends the call
}

int yopeck_msg_handler(DBPROCESS*, DBINT, int, int severity, char* msgtext, char*, char*, int) {
  if (severity > 10 && yopeck_diag.server.empty() && msgtext) yopeck_diag.server = msgtext;
  return 0;
}

void yopeck_init() {
  static std::once_flag once;
  std::call_once(once, [] {
    dbinit();
    dberrhandle(yopeck_err_handler);
    dbmsghandle(yopeck_msg_handler);
    dbsetlogintime(kYopeckLoginTimeoutSeconds);
    dbsettime(kYopeckStatementTimeoutSeconds);
  });
}

// Before a call on `p` (a connection of ours, or none while signing in).
void yopeck_diag_clear(DBPROCESS* p) {
  yopeck_diag = {};
  if (p) {
    if (const auto* h = reinterpret_cast<const YopeckConnection::Handle*>(dbgetuserdata(p))) yopeck_diag.secret = h->password;
  }
}

// The server's and the library's texts are outside text: a server may repeat what it was sent.
std::string yopeck_diag_text(std::string_view fallback) {
  const std::string_view secrets[] = {yopeck_diag.secret};
  if (!yopeck_diag.server.empty()) return util::outside_text(yopeck_diag.server, secrets);
  if (!yopeck_diag.library.empty()) return util::outside_text(yopeck_diag.library, secrets);
  return std::string(fallback);
}

YopeckError yopeck_connect_error(std::string text) { return {YopeckError::Kind::Connect, std::move(text)}; }
YopeckError yopeck_query_error() { return yopeck_error_from_sql(yopeck_diag_text("the statement failed")); }

struct LoginCloser {
  void operator()(LOGINREC* l) const { dbloginfree(l); }
};

std::expected<YopeckConnection, YopeckError> yopeck_open_blocking(const YopeckConfig& c, const std::string& database) {
  yopeck_init();
  // A DOMAIN\user name would make FreeTDS sign in with NTLM; only SQL logins and Kerberos are used.
  if (c.user && c.user->find('\\') != std::string::npos)
    return std::unexpected(yopeck_connect_error("Windows domain logins (DOMAIN\\user) are not supported"));
  std::string host = c.host == "." ? "localhost" : c.host;
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (::getaddrinfo(host.c_str(), std::to_string(c.port).c_str(), &hints, &found) != 0 || !found)
    return std::unexpected(yopeck_connect_error("could not resolve to any address"));
  std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> addresses(found, &::freeaddrinfo);

  YopeckError last = yopeck_connect_error("could not resolve to any address");
  for (addrinfo* a = found; a; a = a->ai_next) {
    char ip[INET6_ADDRSTRLEN] = {};
    const void* raw = a->ai_family == AF_INET6 ? static_cast<const void*>(&reinterpret_cast<sockaddr_in6*>(a->ai_addr)->sin6_addr)
                                               : static_cast<const void*>(&reinterpret_cast<sockaddr_in*>(a->ai_addr)->sin_addr);
    if (!::inet_ntop(a->ai_family, raw, ip, sizeof ip)) continue;
    // The explicit port always: no instance-name lookup on the browser port.
    std::string server = fmt::format("{}:{}", ip, c.port);

    std::unique_ptr<LOGINREC, LoginCloser> login(dblogin());
    if (!login) return std::unexpected(yopeck_connect_error("out of memory"));
    if (c.user) {
      DBSETLUSER(login.get(), c.user->c_str());
      DBSETLPWD(login.get(), c.password.c_str());
    }
    DBSETLDBNAME(login.get(), database.c_str());
    DBSETLCHARSET(login.get(), "UTF-8");
    // Text parameters go out as nvarchar, which sp_executesql requires of its statement.
    DBSETLUTF16(login.get(), TRUE);
    dbsetlversion(login.get(), DBVERSION_74);

    yopeck_diag_clear(nullptr);
    yopeck_diag.secret = c.password;
    DBPROCESS* dbproc = dbopen(login.get(), server.c_str());
    if (!dbproc) {
      last = yopeck_connect_error(yopeck_diag_text("the connection failed"));
      continue;
    }
    auto h = std::make_unique<YopeckConnection::Handle>();
    h->dbproc = dbproc;
    h->password = c.password;
    dbsetuserdata(dbproc, reinterpret_cast<BYTE*>(h.get()));
    int one = 1;
    if (::setsockopt(dbiordesc(dbproc), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one) != 0)
      return std::unexpected(yopeck_connect_error(std::strerror(errno)));
    return YopeckConnection(std::move(h));
  }
  return std::unexpected(last);
}

// ---- reading results ------------------------------------------------------------------------

struct Null {};
using Cell = std::variant<Null, std::int32_t, bool, std::string, DateTime>;

struct ResultSet {
  std::vector<std::string> names;
  std::vector<std::vector<Cell>> rows;
};

bool yopeck_is_char_type(int t) {
  switch (t) {
    case SYBCHAR: case SYBVARCHAR: case SYBTEXT: case SYBNVARCHAR: case SYBNTEXT: return true;
    default: return false;
  }
}

bool yopeck_is_date_type(int t) {
  return t == SYBDATETIME || t == SYBDATETIME4 || t == SYBDATETIMN || t == SYBMSDATETIME2;
}

std::expected<Cell, std::string> yopeck_cell(DBPROCESS* p, int col) {
  BYTE* data = dbdata(p, col);
  DBINT len = dbdatlen(p, col);
  if (!data && len <= 0) return Cell{Null{}};
  int type = dbcoltype(p, col);
  if (type == SYBINT4 || (type == SYBINTN && len == 4)) {
    DBINT v;
    std::memcpy(&v, data, sizeof v);
    return Cell{static_cast<std::int32_t>(v)};
  }
  if (type == SYBBIT || type == SYBBITN) return Cell{*data != 0};
  if (yopeck_is_char_type(type)) return Cell{std::string(reinterpret_cast<const char*>(data), static_cast<std::size_t>(len))};
  if (yopeck_is_date_type(type)) {
    DBDATEREC2 rec{};
    if (dbanydatecrack(p, &rec, type, data) != SUCCEED) return std::unexpected(std::string("cannot read a date-time value"));
    using namespace std::chrono;
    auto ymd = year{rec.dateyear} / month{static_cast<unsigned>(rec.datemonth + 1)} / day{static_cast<unsigned>(rec.datedmonth)};
    auto tod = duration_cast<Ticks>(hours{rec.datehour} + minutes{rec.dateminute} + seconds{rec.datesecond} +
                                    nanoseconds{rec.datensecond});
    return Cell{DateTime{sys_days{ymd}} + tod};
  }
  return std::unexpected(fmt::format("column {} has the unsupported type {}", dbcolname(p, col), type));
}

// The first result set with columns, every row; the rest of the answer is read and dropped.
std::expected<ResultSet, YopeckError> yopeck_read_first_set(DBPROCESS* p) {
  ResultSet set;
  bool have = false;
  for (;;) {
    RETCODE rc = dbresults(p);
    if (rc == NO_MORE_RESULTS) break;
    if (rc != SUCCEED) return std::unexpected(yopeck_query_error());
    int cols = dbnumcols(p);
    if (cols <= 0 || have) {
      while (true) {
        STATUS s = dbnextrow(p);
        if (s == NO_MORE_ROWS) break;
        if (s == FAIL) return std::unexpected(yopeck_query_error());
      }
      continue;
    }
    have = true;
    for (int c = 1; c <= cols; ++c) set.names.emplace_back(dbcolname(p, c));
    for (;;) {
      STATUS s = dbnextrow(p);
      if (s == NO_MORE_ROWS) break;
      if (s == FAIL) return std::unexpected(yopeck_query_error());
      std::vector<Cell> row;
      row.reserve(static_cast<std::size_t>(cols));
      for (int c = 1; c <= cols; ++c) {
        auto cell = yopeck_cell(p, c);
        if (!cell) return std::unexpected(yopeck_error_from_sql(cell.error()));
        row.push_back(std::move(*cell));
      }
      set.rows.push_back(std::move(row));
    }
  }
  if (!yopeck_diag.server.empty()) return std::unexpected(yopeck_query_error());
  return set;
}

std::expected<ResultSet, YopeckError> yopeck_batch(DBPROCESS* p, std::string_view sql) {
  yopeck_diag_clear(p);
  if (dbcmd(p, std::string(sql).c_str()) != SUCCEED || dbsqlexec(p) != SUCCEED)
    return std::unexpected(yopeck_query_error());
  return yopeck_read_first_set(p);
}

struct Param {
  std::string name;
  std::variant<std::int32_t, DateTime> value;
};

DBDATETIMEALL yopeck_datetimeall(DateTime t) {
  using namespace std::chrono;
  auto day = floor<days>(t);
  DBDATETIMEALL v{};
  v.date = static_cast<DBINT>((day - sys_days{year{1900} / January / 1}).count());
  v.time = static_cast<DBUBIGINT>((t - day).count());
  v.time_prec = 7;
  v.has_time = 1;
  v.has_date = 1;
  return v;
}

// sp_executesql with the statement as it is and typed parameters (int, datetime2).
bool yopeck_rpc(DBPROCESS* p, std::string_view sql, const std::vector<Param>& params) {
  std::string decl;
  for (const auto& prm : params) {
    if (!decl.empty()) decl += ",";
    decl += prm.name + (std::holds_alternative<std::int32_t>(prm.value) ? " int" : " datetime2(7)");
  }
  std::string stmt(sql);
  std::vector<DBINT> ints;
  std::vector<DBDATETIMEALL> dates;
  ints.reserve(params.size());
  dates.reserve(params.size());
  if (dbrpcinit(p, "sp_executesql", 0) != SUCCEED) return false;
  if (dbrpcparam(p, "@stmt", 0, SYBVARCHAR, -1, static_cast<DBINT>(stmt.size()),
                 reinterpret_cast<BYTE*>(stmt.data())) != SUCCEED)
    return false;
  if (dbrpcparam(p, "@params", 0, SYBVARCHAR, -1, static_cast<DBINT>(decl.size()),
                 reinterpret_cast<BYTE*>(decl.data())) != SUCCEED)
    return false;
  for (const auto& prm : params) {
    RETCODE rc;
    if (auto* i = std::get_if<std::int32_t>(&prm.value)) {
      ints.push_back(*i);
      rc = dbrpcparam(p, prm.name.c_str(), 0, SYBINT4, -1, -1, reinterpret_cast<BYTE*>(&ints.back()));
    } else {
      dates.push_back(yopeck_datetimeall(std::get<DateTime>(prm.value)));
      rc = dbrpcparam(p, prm.name.c_str(), 0, SYBMSDATETIME2, -1, sizeof(DBDATETIMEALL),
                      reinterpret_cast<BYTE*>(&dates.back()));
    }
    if (rc != SUCCEED) return false;
  }
  return dbrpcsend(p) == SUCCEED && dbsqlok(p) == SUCCEED;
}

DateTime yopeck_midnight(Date d) { return DateTime{std::chrono::sys_days{d}}; }

// Columns by name, with the accepted types only.
class Columns {
 public:
  explicit Columns(const ResultSet& set) {
    for (std::size_t i = 0; i < set.names.size(); ++i) at_.emplace(set.names[i], i);
  }
  std::expected<std::size_t, YopeckError> index(const char* name) const {
    auto it = at_.find(name);
    if (it == at_.end()) return std::unexpected(yopeck_error_from_sql(fmt::format("column {} is missing", name)));
    return it->second;
  }

 private:
  std::unordered_map<std::string, std::size_t> at_;
};

template <class T>
std::expected<std::optional<T>, YopeckError> yopeck_get(const std::vector<Cell>& row, const Columns& cols,
                                                       const char* name) {
  auto i = cols.index(name);
  if (!i) return std::unexpected(i.error());
  const Cell& c = row[*i];
  if (std::holds_alternative<Null>(c)) return std::optional<T>{};
  if (auto* v = std::get_if<T>(&c)) return std::optional<T>{*v};
  return std::unexpected(yopeck_error_from_sql(fmt::format("column {} holds a value of another type", name)));
}

#define YOPECK_GET(var, T, name)               \
  auto var##_r = yopeck_get<T>(row, cols, name); \
  if (!var##_r) return std::unexpected(var##_r.error()); \
  auto var = std::move(*var##_r)

ClockTime yopeck_time_of_day(DateTime t) { return t - std::chrono::floor<std::chrono::days>(t); }

std::expected<YopeckPerson, YopeckError> yopeck_person(const std::vector<Cell>& row, const Columns& cols,
                                                       const char* first, const char* last, const char* tc,
                                                       std::int32_t number) {
  YOPECK_GET(ad, std::string, first);
  YOPECK_GET(soyad, std::string, last);
  YOPECK_GET(tckimlik, std::string, tc);
  return YopeckPerson{yopeck_full_name(ad, soyad), trimmed_text_or_none(tckimlik), number};
}

std::expected<std::vector<YopeckSaatRecord>, YopeckError> yopeck_day_blocking(DBPROCESS* p, Date day) {
  yopeck_diag_clear(p);
  if (!yopeck_rpc(p, kYopeckDaySql, {{"@P1", yopeck_midnight(day)}})) return std::unexpected(yopeck_query_error());
  auto set = yopeck_read_first_set(p);
  if (!set) return std::unexpected(set.error());
  Columns cols(*set);
  std::vector<YopeckSaatRecord> out;
  for (const auto& row : set->rows) {
    YOPECK_GET(saat_kodu, std::int32_t, "SaatKodu");
    YOPECK_GET(perno, std::int32_t, "perno");
    YOPECK_GET(stno, std::int32_t, "stno");
    YOPECK_GET(kilit, bool, "kilit");
    YOPECK_GET(fatura, std::string, "FaturaNo");
    YOPECK_GET(uy_bassaat, DateTime, "UyBassaat");
    YOPECK_GET(bassaat, DateTime, "bassaat");
    YOPECK_GET(bitsaat, DateTime, "bitsaat");
    if (!bassaat) continue;
    YopeckSaatRecord r;
    r.date = day;
    r.saat_kodu = saat_kodu.value_or(0);
    r.perno = perno.value_or(0);
    r.stno = stno.value_or(0);
    r.id = yopeck_saat_key(day, r.saat_kodu, r.perno, r.stno);
    r.save_ref = r.id;
    r.slot = yopeck_time_of_day(*bassaat);
    r.current = yopeck_time_of_day(uy_bassaat ? *uy_bassaat : *bassaat);
    r.lesson_minutes = yopeck_lesson_minutes(*bassaat, bitsaat);
    r.locked = kilit.value_or(false) || yopeck_is_billed(fatura);
    auto educator = yopeck_person(row, cols, "per_ad", "per_soyad", "per_tc", r.perno);
    if (!educator) return std::unexpected(educator.error());
    auto student = yopeck_person(row, cols, "st_ad", "st_soyad", "st_tc", r.stno);
    if (!student) return std::unexpected(student.error());
    r.educator = std::move(*educator);
    r.students.push_back(std::move(*student));
    out.push_back(std::move(r));
  }
  return out;
}

std::expected<std::vector<YopeckLesson>, YopeckError> yopeck_range_blocking(DBPROCESS* p, Date first, Date last) {
  yopeck_diag_clear(p);
  if (!yopeck_rpc(p, kYopeckRangeSql, {{"@P1", yopeck_midnight(first)}, {"@P2", yopeck_midnight(last)}}))
    return std::unexpected(yopeck_query_error());
  auto set = yopeck_read_first_set(p);
  if (!set) return std::unexpected(set.error());
  Columns cols(*set);
  std::vector<YopeckRangeRow> rows;
  rows.reserve(set->rows.size());
  for (const auto& row : set->rows) {
    YOPECK_GET(bassaat, DateTime, "bassaat");
    YOPECK_GET(tarih, DateTime, "Tarih");
    YOPECK_GET(perno, std::int32_t, "perno");
    YOPECK_GET(stno, std::int32_t, "stno");
    YOPECK_GET(grup, std::string, "Grup");
    YOPECK_GET(saat_kodu, std::int32_t, "SaatKodu");
    YOPECK_GET(oda, std::string, "OdaAdi");
    if (!bassaat || !tarih) continue;
    YopeckRangeRow r;
    r.start = yopeck_time_of_day(*bassaat);
    r.date = Date{std::chrono::floor<std::chrono::days>(*tarih)};
    r.perno = perno.value_or(0);
    r.saat_kodu = saat_kodu.value_or(0);
    auto group = grup ? std::string(util::trim_white_space(*grup)) : std::string();
    r.group = group.empty() ? "Bireysel" : group;
    r.room = oda ? std::string(util::trim_white_space(*oda)) : std::string();
    auto educator = yopeck_person(row, cols, "per_ad", "per_soyad", "per_tc", r.perno);
    if (!educator) return std::unexpected(educator.error());
    auto student = yopeck_person(row, cols, "st_ad", "st_soyad", "st_tc", stno.value_or(0));
    if (!student) return std::unexpected(student.error());
    r.educator = std::move(*educator);
    r.student = std::move(*student);
    rows.push_back(std::move(r));
  }
  return yopeck_group_lessons(std::move(rows));
}

std::expected<void, YopeckError> yopeck_update_blocking(DBPROCESS* p, const YopeckSaatRecord& rec, ClockTime start) {
  yopeck_diag_clear(p);
  auto begin = yopeck_clock_datetime(start);
  auto end = yopeck_clock_datetime(add_minutes_to_time(start, rec.lesson_minutes));
  std::vector<Param> params{{"@P1", yopeck_midnight(rec.date)}, {"@P2", rec.saat_kodu}, {"@P3", rec.perno},
                            {"@P4", rec.stno},                  {"@P5", begin},        {"@P6", end}};
  if (!yopeck_rpc(p, kYopeckUpdateSql, params)) return std::unexpected(yopeck_query_error());
  std::int64_t affected = 0;
  for (;;) {
    RETCODE rc = dbresults(p);
    if (rc == NO_MORE_RESULTS) break;
    if (rc != SUCCEED) return std::unexpected(yopeck_query_error());
    while (dbnumcols(p) > 0) {
      STATUS s = dbnextrow(p);
      if (s == NO_MORE_ROWS) break;
      if (s == FAIL) return std::unexpected(yopeck_query_error());
    }
    if (DBINT n = dbcount(p); n > 0) affected += n;
  }
  if (!yopeck_diag.server.empty()) return std::unexpected(yopeck_query_error());
  if (affected == 0) return std::unexpected(YopeckError{YopeckError::Kind::NotUpdated, {}});
  return {};
}

}  // namespace

YopeckConnection::Handle::~Handle() {
  if (dbproc) dbclose(dbproc);
}

YopeckConnection::YopeckConnection() = default;
YopeckConnection::YopeckConnection(std::unique_ptr<Handle> h) : h_(std::move(h)) {}
YopeckConnection::YopeckConnection(YopeckConnection&&) noexcept = default;
YopeckConnection& YopeckConnection::operator=(YopeckConnection&&) noexcept = default;
YopeckConnection::~YopeckConnection() = default;

const std::string_view kYopeckDiscoverySql =
    "SELECT name FROM sys.databases WHERE database_id > 4 AND state = 0 AND OBJECT_ID(QUOTENAME(name) + "
    "'.dbo.timetable') IS NOT NULL AND OBJECT_ID(QUOTENAME(name) + '.dbo.MerSaat') IS NOT NULL AND "
    "OBJECT_ID(QUOTENAME(name) + '.dbo.personel') IS NOT NULL AND OBJECT_ID(QUOTENAME(name) + '.dbo.student') IS NOT "
    "NULL ORDER BY name";
const std::string_view kYopeckDayNameSql = "SELECT DB_NAME()";
const std::string_view kYopeckDaySql =
    "SELECT t.SaatKodu, t.perno, t.stno, t.kilit, t.FaturaNo, t.UyBassaat, m.bassaat, m.bitsaat, p.ad AS per_ad, "
    "p.soyad AS per_soyad, p.tckimlik AS per_tc, s.ad AS st_ad, s.soyad AS st_soyad, s.tckimlik AS st_tc FROM "
    "dbo.timetable t JOIN dbo.MerSaat m ON m.SaatKodu = t.SaatKodu JOIN dbo.personel p ON p.perno = t.perno JOIN "
    "dbo.student s ON s.stno = t.stno WHERE t.Tarih = @P1 ORDER BY m.bassaat, t.perno, t.stno";
const std::string_view kYopeckUpdateSql =
    "UPDATE dbo.timetable SET UyBassaat = @P5, UyBitsaat = @P6 WHERE Tarih = @P1 AND SaatKodu = @P2 AND perno = @P3 "
    "AND stno = @P4 AND kilit = 0 AND (FaturaNo IS NULL OR LTRIM(RTRIM(FaturaNo)) IN ('', '0'))";
const std::string_view kYopeckRangeSql =
    "SELECT t.Tarih, t.SaatKodu, t.perno, t.stno, t.OdaAdi, t.Grup, m.bassaat, p.ad AS per_ad, p.soyad AS per_soyad, "
    "p.tckimlik AS per_tc, s.ad AS st_ad, s.soyad AS st_soyad, s.tckimlik AS st_tc FROM dbo.timetable t JOIN "
    "dbo.MerSaat m ON m.SaatKodu = t.SaatKodu JOIN dbo.personel p ON p.perno = t.perno JOIN dbo.student s ON s.stno = "
    "t.stno WHERE t.Tarih BETWEEN @P1 AND @P2 ORDER BY t.Tarih, m.bassaat, t.perno, t.stno";

runtime::awaitable<std::expected<YopeckConnection, YopeckError>> yopeck_open_connection(YopeckConfig config,
                                                                                        std::string database) {
  auto job = [config = std::move(config), database = std::move(database)] {
    return yopeck_open_blocking(config, database);
  };
  co_return co_await runtime::spawn_blocking(std::move(job));
}

runtime::awaitable<std::expected<YopeckConnection, YopeckError>> yopeck_connect(YopeckConfig config) {
  if (config.database.empty())
    co_return std::unexpected(YopeckError{YopeckError::Kind::Config, std::string(kYopeckMissingDatabase)});
  auto database = config.database;
  co_return co_await yopeck_open_connection(std::move(config), std::move(database));
}

runtime::awaitable<std::expected<std::vector<std::string>, YopeckError>> yopeck_list_databases(YopeckConfig config) {
  std::string master = "master";
  auto conn = co_await yopeck_open_connection(std::move(config), std::move(master));
  if (!conn) co_return std::unexpected(conn.error());
  DBPROCESS* p = conn->handle().dbproc;
  auto job = [p]() -> std::expected<std::vector<std::string>, YopeckError> {
    auto set = yopeck_batch(p, kYopeckDiscoverySql);
    if (!set) return std::unexpected(set.error());
    std::vector<std::string> names;
    for (const auto& row : set->rows) {
      if (row.empty() || std::holds_alternative<Null>(row[0])) continue;
      auto* name = std::get_if<std::string>(&row[0]);
      if (!name) return std::unexpected(yopeck_error_from_sql("the database name is not text"));
      names.push_back(*name);
    }
    return names;
  };
  co_return co_await runtime::spawn_blocking(std::move(job));
}

runtime::awaitable<std::expected<std::optional<std::string>, YopeckError>> yopeck_test_connection(YopeckConfig config) {
  auto conn = co_await yopeck_connect(std::move(config));
  if (!conn) co_return std::unexpected(conn.error());
  DBPROCESS* p = conn->handle().dbproc;
  auto job = [p]() -> std::expected<std::optional<std::string>, YopeckError> {
    auto set = yopeck_batch(p, kYopeckDayNameSql);
    if (!set) return std::unexpected(set.error());
    if (set->rows.empty() || set->rows[0].empty()) return std::optional<std::string>{};
    if (auto* name = std::get_if<std::string>(&set->rows[0][0])) return std::optional<std::string>{*name};
    if (std::holds_alternative<Null>(set->rows[0][0])) return std::optional<std::string>{};
    return std::unexpected(yopeck_error_from_sql("the database name is not text"));
  };
  co_return co_await runtime::spawn_blocking(std::move(job));
}

runtime::awaitable<std::expected<std::vector<YopeckSaatRecord>, YopeckError>> yopeck_fetch_saat_day(
    YopeckConnection& conn, Date day) {
  DBPROCESS* p = conn.handle().dbproc;
  auto job = [p, day] { return yopeck_day_blocking(p, day); };
  co_return co_await runtime::spawn_blocking(std::move(job));
}

runtime::awaitable<std::expected<void, YopeckError>> yopeck_update_saat(YopeckConnection& conn, YopeckSaatRecord record,
                                                                         ClockTime new_start) {
  DBPROCESS* p = conn.handle().dbproc;
  auto job = [p, record = std::move(record), new_start] { return yopeck_update_blocking(p, record, new_start); };
  co_return co_await runtime::spawn_blocking(std::move(job));
}

runtime::awaitable<std::expected<std::vector<YopeckLesson>, YopeckError>> yopeck_fetch_lesson_range(
    YopeckConnection& conn, Date first, Date last) {
  DBPROCESS* p = conn.handle().dbproc;
  auto job = [p, first, last] { return yopeck_range_blocking(p, first, last); };
  co_return co_await runtime::spawn_blocking(std::move(job));
}

}  // namespace quorel::yopeck
