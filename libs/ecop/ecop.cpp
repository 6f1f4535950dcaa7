#include "libs/ecop/ecop.hpp"

#include "libs/ecop/handle.hpp"

#include "runtime/runtime.hpp"
#include "util/outside_text.hpp"
#include "util/utf8.hpp"
#include "util/calendar.hpp"
#include "wire/text.hpp"

#include <mysql.h>
#include <mysqld_error.h>
#include <errmsg.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <fmt/format.h>
#include <thread>

namespace quorel::ecop {

namespace {

std::string ecop_trimmed(std::string_view s) { return std::string(util::trim_white_space(s)); }

std::string ecop_hms(TimeOfDay t) {
  auto s = t.count();
  return fmt::format("{:02}:{:02}:{:02}", s / 3600, (s / 60) % 60, s % 60);
}

TimeOfDay ecop_plus_lesson(TimeOfDay start) {
  return TimeOfDay{(start.count() + kEcopLessonMinutes * 60) % 86400};
}

EcopError ecop_query_error(std::string text) { return {EcopError::Kind::Query, std::move(text)}; }

// A driver's error carries the server's text, which may repeat what it was sent: its head only,
// without the password.
template <class T>
std::expected<T, EcopError> ecop_outside(std::expected<T, EcopError> r, std::string_view password) {
  if (r) return r;
  const std::string_view secrets[] = {password};
  r.error().message = util::outside_text(r.error().message, secrets);
  return r;
}

EcopError ecop_conn_error(MYSQL* m) { return ecop_error_from_driver(mysql_errno(m), mysql_error(m)); }
EcopError ecop_stmt_error(MYSQL_STMT* s) { return ecop_error_from_driver(mysql_stmt_errno(s), mysql_stmt_error(s)); }

struct StmtCloser {
  void operator()(MYSQL_STMT* s) const { mysql_stmt_close(s); }
};
using StmtPtr = std::unique_ptr<MYSQL_STMT, StmtCloser>;

MYSQL_BIND ecop_text_param(const std::string& text, unsigned long& length) {
  MYSQL_BIND b{};
  length = static_cast<unsigned long>(text.size());
  b.buffer_type = MYSQL_TYPE_STRING;
  b.buffer = const_cast<char*>(text.data());
  b.buffer_length = length;
  b.length = &length;
  return b;
}

// Prepares and executes one statement with text and integer parameters.
// `code`, when given, receives the driver's error code of a failure.
std::expected<StmtPtr, EcopError> ecop_execute(MYSQL* m, std::string_view sql, std::vector<MYSQL_BIND>& params,
                                               unsigned* code = nullptr) {
  StmtPtr stmt(mysql_stmt_init(m));
  if (!stmt) {
    if (code) *code = mysql_errno(m);
    return std::unexpected(ecop_conn_error(m));
  }
  auto failed = [&] {
    if (code) *code = mysql_stmt_errno(stmt.get());
    return std::unexpected(ecop_stmt_error(stmt.get()));
  };
  if (mysql_stmt_prepare(stmt.get(), sql.data(), static_cast<unsigned long>(sql.size())) != 0) return failed();
  if (!params.empty() && mysql_stmt_bind_param(stmt.get(), params.data())) return failed();
  if (mysql_stmt_execute(stmt.get()) != 0) return failed();
  return stmt;
}

// One row's columns, borrowed from the row being read (the driver's buffers or an EcopRawRow).
struct EcopRowView {
  std::int64_t vd_id = 0;
  std::string_view tarih;
  std::string_view saat;
  std::int64_t is_grup = 0;
  std::optional<std::int64_t> per_id;
  std::optional<std::string_view> per_name;
  std::optional<std::string_view> per_tc;
  std::optional<std::string_view> lesson_name;
  std::optional<std::string_view> class_name;
  std::optional<std::int64_t> student_id;
  std::optional<std::string_view> student_name;
  std::optional<std::string_view> student_tc;
};

std::optional<std::string_view> ecop_view_of(const std::optional<std::string>& s) {
  if (!s) return std::nullopt;
  return std::string_view(*s);
}

EcopRowView ecop_view(const EcopRawRow& r) {
  return {r.vd_id,       r.tarih,
          r.saat,        r.is_grup,
          r.per_id,      ecop_view_of(r.per_name),
          ecop_view_of(r.per_tc), ecop_view_of(r.lesson_name),
          ecop_view_of(r.class_name), r.student_id,
          ecop_view_of(r.student_name), ecop_view_of(r.student_tc)};
}

struct EcopWhen {
  Date date{};
  TimeOfDay time{};
};

std::expected<EcopWhen, EcopError> ecop_when(std::string_view tarih, std::string_view saat_text) {
  auto date = util::parse_date_checked(util::trim_white_space(tarih));
  if (!date) return std::unexpected(ecop_query_error(fmt::format("geçersiz Tarih {}: {}", tarih, date.error())));
  auto saat = util::trim_white_space(saat_text);
  auto time = util::parse_time_hms_checked(saat);
  if (!time) {
    time = util::parse_time_hm_checked(saat);
    if (!time) return std::unexpected(ecop_query_error(fmt::format("geçersiz Saat {}: {}", saat_text, time.error())));
  }
  return EcopWhen{*date, *time};
}

std::string ecop_trimmed_text(std::optional<std::string_view> s) {
  return s ? ecop_trimmed(*s) : std::string();
}

std::optional<std::string> ecop_trimmed_or_none(std::optional<std::string_view> s) {
  if (!s) return std::nullopt;
  auto t = util::trim_white_space(*s);
  if (t.empty()) return std::nullopt;
  return std::string(t);
}

// Consecutive rows of one VD_ID are one lesson: its first row gives the lesson and its educator,
// every row with a student adds that student once.
class EcopLessonGrouper {
 public:
  void add(const EcopRowView& r, EcopWhen when) {
    if (!lessons_.empty() && last_vd_id_ == r.vd_id) {
      if (!r.student_id) return;
      if (std::ranges::find(student_ids_, *r.student_id) == student_ids_.end()) add_student(lessons_.back(), r);
      return;
    }
    last_vd_id_ = r.vd_id;
    student_ids_.clear();
    EcopLesson& l = lessons_.emplace_back();
    l.external_id = wire::i64_to_string(r.vd_id);
    l.educators.push_back(EcopPerson{r.per_id ? wire::i64_to_string(*r.per_id) : std::string(),
                                     ecop_trimmed_text(r.per_name), ecop_trimmed_or_none(r.per_tc)});
    l.lesson_name = ecop_trimmed_text(r.lesson_name);
    l.class_name = ecop_trimmed_text(r.class_name);
    l.start = when.time;
    l.end = ecop_plus_lesson(when.time);
    l.date = when.date;
    l.is_group = r.is_grup != 0;
    if (r.student_id) add_student(l, r);
  }
  std::vector<EcopLesson> take() { return std::move(lessons_); }

 private:
  void add_student(EcopLesson& l, const EcopRowView& r) {
    student_ids_.push_back(*r.student_id);
    l.students.push_back(EcopPerson{wire::i64_to_string(*r.student_id), ecop_trimmed_text(r.student_name),
                                    ecop_trimmed_or_none(r.student_tc)});
  }

  std::vector<EcopLesson> lessons_;
  std::int64_t last_vd_id_ = 0;
  std::vector<std::int64_t> student_ids_;  // of the last lesson, beside its students
};

// Reads every row of the timetable statement (the twelve columns of the column table) straight
// into its lessons: each row is read from the driver's buffers in place, without a copy of the
// row set, which on a month of rows cost more than the read itself.
std::expected<std::vector<EcopLesson>, EcopError> ecop_read_lessons(MYSQL_STMT* stmt) {
  constexpr unsigned kColumns = 12;
  if (mysql_stmt_field_count(stmt) != kColumns)
    return std::unexpected(ecop_query_error(fmt::format("expected {} columns, got {}", kColumns,
                                                        mysql_stmt_field_count(stmt))));
  bool update_max = true;
  mysql_stmt_attr_set(stmt, STMT_ATTR_UPDATE_MAX_LENGTH, &update_max);
  if (mysql_stmt_store_result(stmt) != 0) return std::unexpected(ecop_stmt_error(stmt));

  MYSQL_RES* meta = mysql_stmt_result_metadata(stmt);
  if (!meta) return std::unexpected(ecop_stmt_error(stmt));
  std::array<unsigned long, kColumns> max_len{};
  for (unsigned i = 0; i < kColumns; ++i) max_len[i] = mysql_fetch_field_direct(meta, i)->max_length;
  mysql_free_result(meta);

  constexpr std::array<bool, kColumns> is_int{true, false, false, true, true, false, false, false, false, true, false, false};
  std::array<MYSQL_BIND, kColumns> binds{};
  std::array<std::int64_t, kColumns> ints{};
  std::array<std::string, kColumns> texts;
  std::array<unsigned long, kColumns> lengths{};
  std::array<my_bool, kColumns> nulls{};
  std::array<my_bool, kColumns> errors{};
  for (unsigned i = 0; i < kColumns; ++i) {
    auto& b = binds[i];
    b.is_null = &nulls[i];
    b.length = &lengths[i];
    b.error = &errors[i];
    if (is_int[i]) {
      b.buffer_type = MYSQL_TYPE_LONGLONG;
      b.buffer = &ints[i];
    } else {
      texts[i].resize(std::max<unsigned long>(max_len[i], 1));
      b.buffer_type = MYSQL_TYPE_STRING;
      b.buffer = texts[i].data();
      b.buffer_length = static_cast<unsigned long>(texts[i].size());
    }
  }
  if (mysql_stmt_bind_result(stmt, binds.data())) return std::unexpected(ecop_stmt_error(stmt));

  auto text = [&](unsigned i) { return std::string_view(texts[i].data(), std::min<std::size_t>(lengths[i], texts[i].size())); };
  auto opt_text = [&](unsigned i) -> std::optional<std::string_view> {
    if (nulls[i]) return std::nullopt;
    return text(i);
  };
  auto opt_int = [&](unsigned i) -> std::optional<std::int64_t> {
    if (nulls[i]) return std::nullopt;
    return ints[i];
  };

  EcopLessonGrouper lessons;
  // A row whose date or time cannot be read fails the call, but only once every row was read:
  // a read error anywhere in the set is the one reported.
  std::optional<EcopError> unreadable;
  for (;;) {
    int rc = mysql_stmt_fetch(stmt);
    if (rc == MYSQL_NO_DATA) break;
    if (rc == 1) return std::unexpected(ecop_stmt_error(stmt));
    if (rc == MYSQL_DATA_TRUNCATED) {
      for (unsigned i = 0; i < kColumns; ++i)
        if (errors[i]) return std::unexpected(ecop_query_error(fmt::format("column {} does not fit its type", i + 1)));
    }
    // Columns 1 to 4 cannot be NULL by the statement; a server that sends one anyway is refused.
    for (unsigned i = 0; i < 4; ++i)
      if (nulls[i]) return std::unexpected(ecop_query_error(fmt::format("column {} is NULL", i + 1)));
    if (unreadable) continue;
    EcopRowView r{ints[0],     text(1),     text(2),     ints[3],      opt_int(4),  opt_text(5),
                  opt_text(6), opt_text(7), opt_text(8), opt_int(9), opt_text(10), opt_text(11)};
    auto when = ecop_when(r.tarih, r.saat);
    if (!when) {
      unreadable = std::move(when.error());
      continue;
    }
    lessons.add(r, *when);
  }
  if (unreadable) return std::unexpected(std::move(*unreadable));
  return lessons.take();
}

std::expected<std::vector<EcopLesson>, EcopError> ecop_query_lessons(MYSQL* m, std::string_view sql,
                                                                     std::vector<std::string> dates) {
  if (!m) return std::unexpected(EcopError{EcopError::Kind::Connect, "the session was lost"});
  std::vector<unsigned long> lengths(dates.size());
  std::vector<MYSQL_BIND> params;
  for (std::size_t i = 0; i < dates.size(); ++i) params.push_back(ecop_text_param(dates[i], lengths[i]));
  auto stmt = ecop_execute(m, sql, params);
  if (!stmt) return std::unexpected(stmt.error());
  return ecop_read_lessons(stmt->get());
}

}  // namespace

EcopConnection::EcopConnection() = default;
EcopConnection::EcopConnection(std::unique_ptr<Handle> h) : h_(std::move(h)) {}
EcopConnection::EcopConnection(EcopConnection&&) noexcept = default;
EcopConnection& EcopConnection::operator=(EcopConnection&&) noexcept = default;
EcopConnection::~EcopConnection() = default;

const std::string_view kEcopRangeSql =
    "SELECT t.VD_ID, CAST(t.Tarih AS CHAR), CAST(t.Saat AS CHAR), COALESCE(t.IsGrup,0), t.PerID, p.AdSoyad, p.TCNo, "
    "d.DersAd, s.SnfName, v.OgrID, CONCAT(COALESCE(o.Adi,''),' ',COALESCE(o.Soyadi,'')), o.TCNo FROM dnm_trp t "
    "LEFT JOIN dersadlar d ON d.DersID = t.TrpID LEFT JOIN snfkart   s ON s.SnfID  = t.SnfID LEFT JOIN perkart   p ON "
    "p.PerID  = t.PerID LEFT JOIN ogr_vtrp  v ON v.VD_ID  = t.VD_ID LEFT JOIN ogrkart   o ON o.OgrID  = v.OgrID "
    "WHERE t.Tarih BETWEEN ? AND ? AND t.Saat IS NOT NULL ORDER BY t.Tarih, t.Saat, t.VD_ID, v.OgrID";
const std::string_view kEcopDaySql =
    "SELECT t.VD_ID, CAST(t.Tarih AS CHAR), CAST(t.Saat AS CHAR), COALESCE(t.IsGrup,0), t.PerID, p.AdSoyad, p.TCNo, "
    "d.DersAd, s.SnfName, v.OgrID, CONCAT(COALESCE(o.Adi,''),' ',COALESCE(o.Soyadi,'')), o.TCNo FROM dnm_trp t "
    "LEFT JOIN dersadlar d ON d.DersID = t.TrpID LEFT JOIN snfkart   s ON s.SnfID  = t.SnfID LEFT JOIN perkart   p ON "
    "p.PerID  = t.PerID LEFT JOIN ogr_vtrp  v ON v.VD_ID  = t.VD_ID LEFT JOIN ogrkart   o ON o.OgrID  = v.OgrID "
    "WHERE t.Tarih = ? AND t.Saat IS NOT NULL ORDER BY t.Tarih, t.Saat, t.VD_ID, v.OgrID";
const std::string_view kEcopUpdateSql = "UPDATE dnm_trp SET Saat = ? WHERE VD_ID = ?";

std::string EcopError::text() const {
  switch (kind) {
    case Kind::Connect: return "eÇop bağlantısı kurulamadı: " + message;
    case Kind::Auth: return "eÇop kimlik doğrulaması reddedildi: " + message;
    case Kind::WriteStopped: return "eÇop yazması zaman aşımında durduruldu, kayıt değişmedi: " + message;
    case Kind::WriteUnknown: return "eÇop yazmasının sonucu bilinmiyor: " + message;
    case Kind::Query: break;
  }
  return "eÇop sorgu hatası: " + message;
}

EcopConfig ecop_config_from_url(std::string_view server_url, std::string_view user, std::string_view password) {
  EcopConfig c;
  auto url = util::trim_white_space(server_url);
  std::string_view host_part = url;
  if (auto slash = url.find('/'); slash != std::string_view::npos) {
    host_part = util::trim_white_space(url.substr(0, slash));
    auto db = util::trim_white_space(url.substr(slash + 1));
    if (!db.empty()) c.database = std::string(db);
  }
  if (auto colon = host_part.rfind(':'); colon != std::string_view::npos) {
    c.host = std::string(host_part.substr(0, colon));
    auto port = wire::parse_u32_checked(util::trim_white_space(host_part.substr(colon + 1)));
    if (port && *port <= 65535) c.port = static_cast<std::uint16_t>(*port);
  } else {
    c.host = std::string(host_part);
  }
  c.user = std::string(user);
  c.password = std::string(password);
  return c;
}

EcopError ecop_error_from_driver(unsigned code, std::string_view text) {
  using K = EcopError::Kind;
  switch (code) {
    case CR_CONNECTION_ERROR:
    case CR_CONN_HOST_ERROR:
    case CR_UNKNOWN_HOST:
    case CR_SERVER_GONE_ERROR:
    case CR_SERVER_LOST: return {K::Connect, std::string(text)};
    case ER_DBACCESS_DENIED_ERROR:
    case ER_ACCESS_DENIED_ERROR:
    case 1698:  // ER_ACCESS_DENIED_NO_PASSWORD_ERROR
      return {K::Auth, std::string(text)};
    default: break;
  }
  std::string lower(text);
  std::ranges::transform(lower, lower.begin(), [](unsigned char ch) { return static_cast<char>(std::tolower(ch)); });
  if (lower.find("access denied") != std::string::npos) return {K::Auth, std::string(text)};
  for (std::string_view word : {"connect", "refused", "timed out", "os error", "dns"})
    if (lower.find(word) != std::string::npos) return {K::Connect, std::string(text)};
  return {K::Query, std::string(text)};
}

std::expected<EcopRow, EcopError> ecop_convert_row(EcopRawRow raw) {
  auto when = ecop_when(raw.tarih, raw.saat);
  if (!when) return std::unexpected(when.error());
  return EcopRow{std::move(raw), when->date, when->time};
}

std::vector<EcopLesson> ecop_group_lessons(std::vector<EcopRow> rows) {
  EcopLessonGrouper lessons;
  for (const auto& row : rows) lessons.add(ecop_view(row.raw), EcopWhen{row.date, row.time});
  return lessons.take();
}

EcopSaatRecord ecop_saat_record(EcopLesson lesson) {
  EcopSaatRecord rec;
  rec.id = lesson.external_id;
  rec.save_ref = std::move(lesson.external_id);
  if (!lesson.educators.empty()) rec.educator = std::move(lesson.educators.front());
  rec.students = std::move(lesson.students);
  rec.slot = lesson.start;
  rec.current = lesson.start;
  rec.date = lesson.date;
  rec.lesson_minutes = kEcopLessonMinutes;
  return rec;
}

namespace {

std::expected<std::unique_ptr<EcopConnection::Handle>, EcopError> ecop_open_blocking(const EcopConfig& c) {
  auto h = std::make_unique<EcopConnection::Handle>();
  h->config = c;
  h->mysql = mysql_init(nullptr);
  if (!h->mysql) return std::unexpected(EcopError{EcopError::Kind::Connect, "out of memory"});
  MYSQL* m = h->mysql;
  // Always TCP, even for "localhost": no switch to a local socket.
  unsigned protocol = MYSQL_PROTOCOL_TCP;
  mysql_optionsv(m, MYSQL_OPT_PROTOCOL, &protocol);
  unsigned connect_timeout = c.connect_timeout_seconds, rw_timeout = c.statement_timeout_seconds;
  mysql_optionsv(m, MYSQL_OPT_CONNECT_TIMEOUT, &connect_timeout);
  mysql_optionsv(m, MYSQL_OPT_READ_TIMEOUT, &rw_timeout);
  mysql_optionsv(m, MYSQL_OPT_WRITE_TIMEOUT, &rw_timeout);
  // The server may never make us send a local file.
  unsigned local_infile = 0;
  mysql_optionsv(m, MYSQL_OPT_LOCAL_INFILE, &local_infile);
  mysql_optionsv(m, MYSQL_SET_CHARSET_NAME, "utf8mb4");
  // TLS whenever the server offers it; an older server without TLS is still reached.
  mysql_ssl_set(m, nullptr, nullptr, nullptr, nullptr, nullptr);
  if (!mysql_real_connect(m, c.host.c_str(), c.user.c_str(), c.password.c_str(), c.database.c_str(), c.port, nullptr,
                          0))
    return ecop_outside(std::expected<std::unique_ptr<EcopConnection::Handle>, EcopError>(
                            std::unexpected(ecop_conn_error(m))),
                        c.password);
  h->password = c.password;
  return h;
}

std::expected<EcopConnection, EcopError> ecop_connect_blocking(const EcopConfig& c) {
  auto h = ecop_open_blocking(c);
  if (!h) return std::unexpected(h.error());
  return EcopConnection(std::move(*h));
}

// The first column of the first row of a one-parameter statement; none for no row or NULL.
std::expected<std::optional<std::string>, EcopError> ecop_single_text(MYSQL* m, std::string_view sql,
                                                                      std::int64_t param) {
  std::vector<MYSQL_BIND> params{MYSQL_BIND{}};
  params[0].buffer_type = MYSQL_TYPE_LONGLONG;
  params[0].buffer = &param;
  auto stmt = ecop_execute(m, sql, params);
  if (!stmt) return std::unexpected(stmt.error());
  if (mysql_stmt_store_result(stmt->get()) != 0) return std::unexpected(ecop_stmt_error(stmt->get()));
  std::array<char, 256> buffer{};
  unsigned long length = 0;
  my_bool null = 0;
  MYSQL_BIND out{};
  out.buffer_type = MYSQL_TYPE_STRING;
  out.buffer = buffer.data();
  out.buffer_length = static_cast<unsigned long>(buffer.size());
  out.length = &length;
  out.is_null = &null;
  if (mysql_stmt_bind_result(stmt->get(), &out)) return std::unexpected(ecop_stmt_error(stmt->get()));
  int rc = mysql_stmt_fetch(stmt->get());
  if (rc == MYSQL_NO_DATA) return std::optional<std::string>{};
  if (rc == 1) return std::unexpected(ecop_stmt_error(stmt->get()));
  if (null) return std::optional<std::string>{};
  return std::optional<std::string>{std::string(buffer.data(), std::min<std::size_t>(length, buffer.size()))};
}

constexpr std::string_view kEcopSessionCommandSql = "SELECT COMMAND FROM information_schema.PROCESSLIST WHERE ID = ?";
constexpr std::string_view kEcopSaatOfSql = "SELECT CAST(Saat AS CHAR) FROM dnm_trp WHERE VD_ID = ?";

// Ends, on a second session, the lost session `thread_id` with its statement, waits until it is
// gone, and reads the row back (see ecop_update_saat).
std::expected<void, EcopError> ecop_settle_lost_write(EcopConnection::Handle& h, unsigned long thread_id,
                                                      std::int64_t vd_id, const std::string& saat,
                                                      const EcopError& lost) {
  using K = EcopError::Kind;
  auto unknown = [&](std::string_view why) {
    return std::unexpected(EcopError{K::WriteUnknown, fmt::format("{}; {}; kayıt sonradan değişebilir", lost.message, why)});
  };
  // The lost session is no use any more.
  mysql_close(h.mysql);
  h.mysql = nullptr;
  auto second = ecop_open_blocking(h.config);
  if (!second) return unknown("sunucuya yeniden bağlanılamadı: " + second.error().message);
  MYSQL* m = (*second)->mysql;
  // The whole session, not only its statement: a statement still unread in the server's buffer
  // would otherwise run after the kill. The id is a number the server gave us, not outside input;
  // KILL takes no placeholder.
  auto kill = fmt::format("KILL CONNECTION {}", thread_id);
  if (mysql_real_query(m, kill.data(), static_cast<unsigned long>(kill.size())) != 0 &&
      mysql_errno(m) != ER_NO_SUCH_THREAD)
    return unknown(std::string("deyim durdurulamadı: ") + mysql_error(m));
  // The kill is only a request: the session may still be rolling back or committing.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(h.config.statement_timeout_seconds);
  for (;;) {
    auto command = ecop_single_text(m, kEcopSessionCommandSql, static_cast<std::int64_t>(thread_id));
    if (!command) return unknown("deyimin durumu okunamadı: " + command.error().message);
    if (!*command) break;
    if (std::chrono::steady_clock::now() >= deadline) return unknown("deyim sunucuda sürüyor");
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  auto held = ecop_single_text(m, kEcopSaatOfSql, vd_id);
  if (!held) return unknown("kayıt okunamadı: " + held.error().message);
  h.mysql = m;
  (*second)->mysql = nullptr;
  if (*held && **held == saat) return {};
  return std::unexpected(EcopError{K::WriteStopped, lost.message});
}

bool ecop_connection_lost(unsigned code) {
  return code == CR_SERVER_LOST || code == CR_SERVER_GONE_ERROR || code == CR_CONNECTION_ERROR;
}

}  // namespace

runtime::awaitable<std::expected<EcopConnection, EcopError>> ecop_connect(EcopConfig config) {
  auto job = [config = std::move(config)] { return ecop_connect_blocking(config); };
  co_return co_await runtime::spawn_blocking(std::move(job));
}

runtime::awaitable<std::expected<std::vector<EcopLesson>, EcopError>> ecop_fetch_range(EcopConnection& conn, Date start,
                                                                                        Date end) {
  MYSQL* m = conn.handle().mysql;
  std::vector<std::string> dates{util::date_text(start), util::date_text(end)};
  auto job = [m, dates = std::move(dates)]() mutable { return ecop_query_lessons(m, kEcopRangeSql, std::move(dates)); };
  co_return ecop_outside(co_await runtime::spawn_blocking(std::move(job)), conn.handle().password);
}

runtime::awaitable<std::expected<std::vector<EcopSaatRecord>, EcopError>> ecop_fetch_day(EcopConnection& conn, Date day) {
  MYSQL* m = conn.handle().mysql;
  std::vector<std::string> dates{util::date_text(day)};
  auto job = [m, dates = std::move(dates)]() mutable { return ecop_query_lessons(m, kEcopDaySql, std::move(dates)); };
  auto lessons = ecop_outside(co_await runtime::spawn_blocking(std::move(job)), conn.handle().password);
  if (!lessons) co_return std::unexpected(lessons.error());
  std::vector<EcopSaatRecord> records;
  records.reserve(lessons->size());
  for (auto& l : *lessons) records.push_back(ecop_saat_record(std::move(l)));
  co_return records;
}

runtime::awaitable<std::expected<void, EcopError>> ecop_update_saat(EcopConnection& conn, std::string save_ref,
                                                                     TimeOfDay time) {
  auto vd_id = wire::parse_i64_checked(save_ref);
  if (!vd_id) co_return std::unexpected(ecop_query_error(fmt::format("geçersiz VD_ID {}: {}", save_ref, vd_id.error())));
  EcopConnection::Handle* h = &conn.handle();
  std::string saat = ecop_hms(time);
  std::int64_t id = *vd_id;
  auto job = [h, saat = std::move(saat), id]() mutable -> std::expected<void, EcopError> {
    if (!h->mysql) return std::unexpected(EcopError{EcopError::Kind::Connect, "the session was lost"});
    unsigned long thread_id = mysql_thread_id(h->mysql);
    unsigned long saat_len = 0;
    std::vector<MYSQL_BIND> params{ecop_text_param(saat, saat_len), MYSQL_BIND{}};
    params[1].buffer_type = MYSQL_TYPE_LONGLONG;
    params[1].buffer = &id;
    unsigned code = 0;
    auto stmt = ecop_execute(h->mysql, kEcopUpdateSql, params, &code);
    if (stmt) return {};
    if (!ecop_connection_lost(code)) return std::unexpected(stmt.error());
    return ecop_settle_lost_write(*h, thread_id, id, saat, stmt.error());
  };
  co_return ecop_outside(co_await runtime::spawn_blocking(std::move(job)), conn.handle().password);
}

}  // namespace quorel::ecop
