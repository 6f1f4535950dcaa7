#include "libs/lila/v4.hpp"

#include "util/outside_text.hpp"

#include "util/regex.hpp"
#include "util/utf8.hpp"
#include "wire/text.hpp"
#include "wire/writer.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <ctime>
#include <set>

namespace quorel::lila {

namespace {

using wire::Style;
using wire::Writer;

std::string v4_method_url(std::string_view base, std::string_view method) {
  return std::string(base) + "/" + std::string(kV4DataPage) + std::string(method);
}

net::HttpRequest v4_json_post(std::string url, std::string body) {
  net::HttpRequest r;
  r.method = "POST";
  r.url = std::move(url);
  r.headers = {{"Content-Type", "application/json"}};
  r.body = std::move(body);
  return r;
}

net::HttpRequest v4_json_get(std::string url, const std::string& selector, const std::string& filter) {
  net::HttpRequest r;
  r.method = "GET";
  r.url = std::move(url) + "?selector=" + net::form_urlencode(selector) + "&filter=" + net::form_urlencode(filter);
  r.headers = {{"Content-Type", "application/json; charset=utf-8"}};
  return r;
}

std::string page_selector(std::int64_t page, std::int64_t rows) {
  Writer w(Style::sorted);
  w.begin_object();
  w.key("page");
  w.integer(page);
  w.key("rows");
  w.integer(rows);
  w.end_object();
  return w.take();
}

Date today_local() {
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  return Date{std::chrono::year{tm.tm_year + 1900}, std::chrono::month{static_cast<unsigned>(tm.tm_mon + 1)},
              std::chrono::day{static_cast<unsigned>(tm.tm_mday)}};
}

bool starts_json_object(std::string_view body) {
  auto rest = skip_leading_white_space(body);
  return !rest.empty() && rest.front() == '{';
}

bool has_text(std::string_view hay, std::string_view needle) { return hay.find(needle) != std::string_view::npos; }

}  // namespace

// ---- requests -------------------------------------------------------------------------------

net::HttpRequest student_list_request(std::string_view base, std::int64_t page, std::int64_t rows, Date date) {
  Writer w(Style::sorted);
  w.begin_object();
  w.key("filter");
  w.begin_object();
  w.key("Ad"), w.string("");
  w.key("AdSoyad"), w.string("");
  w.key("AyrilanGoster"), w.boolean(true);
  w.key("FirmaID"), w.integer(0);
  w.key("OgrenciNo"), w.integer(0);
  w.key("OzurTipiID"), w.string("0");
  w.key("SNO"), w.begin_array(), w.end_array();
  w.key("Soyad"), w.string("");
  w.key("Tarih"), w.string(date_dmy(date));
  w.key("TcKimlikNo"), w.string("");
  w.key("Tipi"), w.integer(1);
  w.key("UcretTipi"), w.string("0");
  w.end_object();
  w.key("selector");
  w.begin_object();
  w.key("page"), w.integer(page);
  w.key("rows"), w.integer(rows);
  w.end_object();
  w.end_object();
  return v4_json_post(v4_method_url(base, "/GetOgrenciTanimlari"), w.take());
}

net::HttpRequest personnel_list_request(std::string_view base, std::int64_t page, std::int64_t rows) {
  Writer f(Style::sorted);
  f.begin_object();
  f.key("Ad"), f.string("");
  f.key("AdSoyad"), f.string("");
  f.key("AyrilanGoster"), f.boolean(true);
  f.key("SNO"), f.integer(0);
  f.key("Soyad"), f.string("");
  f.key("TcKimlikNo"), f.string("");
  f.key("Tipi"), f.integer(1);
  f.key("UnvanID"), f.string("0");
  f.end_object();
  return v4_json_get(v4_method_url(base, "/GetPersonelTanimlari"), page_selector(page, rows), f.take());
}

net::HttpRequest plan_list_request(std::string_view base, std::int32_t year, std::int32_t month,
                                   const std::vector<std::int64_t>& personnel_numbers) {
  Writer w(Style::sorted);
  w.begin_object();
  w.key("filter");
  w.begin_object();
  w.key("Ay"), w.string(std::to_string(month));
  w.key("DerslikID"), w.begin_array(), w.end_array();
  w.key("OgrenciID"), w.begin_array(), w.end_array();
  w.key("PersonelID");
  w.begin_array();
  for (auto n : personnel_numbers) w.string(wire::i64_to_string(n));
  w.end_array();
  w.key("Yil"), w.string(std::to_string(year));
  w.end_object();
  w.end_object();
  return v4_json_post(v4_method_url(base, "/Get_Planlama_Liste"), w.take());
}

net::HttpRequest lesson_hour_definitions_request(std::string_view base, std::int64_t rows) {
  Writer f(Style::sorted);
  f.begin_object();
  f.key("Ad"), f.string("");
  f.key("FirmaID"), f.integer(0);
  f.key("SNO"), f.integer(0);
  f.end_object();
  return v4_json_get(v4_method_url(base, "/GetDersSaatTanimlari"), page_selector(1, rows), f.take());
}

net::HttpRequest student_hours_request(std::string_view base, Date date, std::int64_t page) {
  Writer w(Style::sorted);
  w.begin_object();
  w.key("filter");
  w.begin_object();
  w.key("Ay"), w.integer(static_cast<unsigned>(date.month()));
  w.key("BasTarih"), w.string(date_dmy(date));
  w.key("BitTarih"), w.string(date_dmy(date));
  w.key("DersSure"), w.integer(40);
  w.key("DerslikAd"), w.null();
  w.key("FirmaID"), w.integer(0);
  w.key("OgrenciAdSoyad"), w.null();
  w.key("PersonelAdSoyad"), w.null();
  w.key("Yil"), w.integer(static_cast<int>(date.year()));
  w.end_object();
  w.key("selector");
  w.begin_object();
  w.key("order"), w.string("asc");
  w.key("page"), w.integer(page);
  w.key("rows"), w.integer(kV4PageRows);
  w.key("sort"), w.null();
  w.end_object();
  w.end_object();
  return v4_json_post(v4_method_url(base, "/Get_BKDS_OgrenciSaatGuncellemeListesi"), w.take());
}

// ---- sign-in --------------------------------------------------------------------------------

runtime::awaitable<LilaResult<std::string>> lila_v4_login(LilaHttp& http, std::string base, std::string user_name,
                                                          std::string password) {
  auto candidates = lila_normalize_base_url(base);
  if (!candidates) co_return std::unexpected(candidates.error());
  std::optional<V4LoginForm> form;
  std::string final_url;
  for (const auto& candidate : *candidates) {
    net::HttpRequest get;
    get.url = candidate + "/";
    auto reply = co_await http.send(std::move(get));
    if (!reply) continue;
    auto f = lila_v4_login_form(reply->body);
    if (!f) continue;
    form = std::move(*f);
    final_url = std::move(reply->final_url);
    break;
  }
  if (!form) {
    std::string tried;
    for (const auto& c : *candidates) tried += (tried.empty() ? "" : ", ") + c;
    co_return std::unexpected(LilaError::login_parse("Lila login page not found (tried: " + tried + ")"));
  }
  auto parsed = parse_url(final_url);
  if (!parsed)
    co_return std::unexpected(
        LilaError::login_parse("login page address '" + util::outside_text(final_url) + "': " + parsed.error()));
  std::string app_base = lila_v4_base_from_url(*parsed);
  // The password goes only to the server the user named.
  if (parsed->origin() != http.origin())
    co_return std::unexpected(
        LilaError::login_parse("login page of another origin refused: " + util::outside_text(parsed->origin())));
  net::HttpRequest post;
  post.method = "POST";
  post.url = app_base + "/default.aspx";
  post.headers = {{"Content-Type", "application/x-www-form-urlencoded"}};
  post.body = form_body({{"__VIEWSTATE", form->viewstate},
                         {"__VIEWSTATEGENERATOR", form->viewstate_generator},
                         {"__EVENTVALIDATION", form->event_validation},
                         {form->user_field, user_name},
                         {form->password_field, password},
                         {form->button_field + ".x", "1"},
                         {form->button_field + ".y", "1"}});
  auto reply = co_await http.send(std::move(post));
  if (!reply) co_return std::unexpected(reply.error());
  auto final_parsed = parse_url(reply->final_url);
  std::string final_path = final_parsed ? final_parsed->path : reply->final_url;
  if (final_path.ends_with("default.aspx"))
    co_return std::unexpected(
        LilaError::login_failed("login rejected — still on the login page (" + util::outside_text(reply->final_url) + ")"));
  co_return app_base;
}

LilaResult<std::string> lila_v4_reply_text(const LilaReply& reply) {
  if (reply.status >= 500 && reply.status <= 599)
    return std::unexpected(LilaError::unexpected(fmt::format("Lila server error (HTTP {}): {}", reply.status,
                                                             util::outside_text(util::trim_white_space(reply.body)))));
  return reply.body;
}

// ---- session --------------------------------------------------------------------------------

LilaV4Session::LilaV4Session(std::shared_ptr<LilaHttp> http, std::string base, std::string user_name,
                             std::string password)
    : http_(std::move(http)), base_(std::move(base)), user_name_(std::move(user_name)), password_(std::move(password)) {}

runtime::awaitable<LilaResult<std::string>> LilaV4Session::call(net::HttpRequest request) {
  net::HttpRequest kept = request;
  auto reply = co_await http_->send(std::move(request));
  if (!reply) co_return std::unexpected(reply.error());
  auto text = lila_v4_reply_text(*reply);
  if (!text) co_return std::unexpected(text.error());
  if (starts_json_object(*text)) co_return std::move(*text);
  // A page instead of JSON: the server dropped the sign-in.
  auto login = co_await lila_v4_login(*http_, base_, user_name_, password_);
  if (!login) co_return std::unexpected(login.error());
  auto again = co_await http_->send(std::move(kept));
  if (!again) co_return std::unexpected(again.error());
  auto text2 = lila_v4_reply_text(*again);
  if (!text2) co_return std::unexpected(text2.error());
  if (!starts_json_object(*text2)) co_return std::unexpected(LilaError::login_failed("session not restored after relogin"));
  co_return std::move(*text2);
}

runtime::awaitable<HourTable> LilaV4Session::hour_table() {
  auto guard = co_await hour_mutex_.lock();
  if (!hour_cache_.empty()) co_return hour_cache_;
  auto body = co_await call(lesson_hour_definitions_request(base_, kV4PageRows));
  if (!body) co_return HourTable{};
  auto page = decode_envelope<DersSaatRow>(*body);
  if (!page) co_return HourTable{};
  hour_cache_ = lila_build_hour_table(page->rows);
  co_return hour_cache_;
}

net::HttpRequest LilaV4Session::PagedList::request(std::int64_t page) const {
  switch (kind) {
    case Kind::personnel: return personnel_list_request(base, page, kV4PageRows);
    case Kind::students: return student_list_request(base, page, kV4PageRows, date);
    case Kind::day_hours: break;
  }
  return student_hours_request(base, date, page);
}

template <class Row>
runtime::awaitable<LilaResult<std::vector<Row>>> LilaV4Session::all_pages(PagedList list) {
  std::vector<Row> rows;
  for (std::int64_t page = 1;; ++page) {
    auto body = co_await call(list.request(page));
    if (!body) co_return std::unexpected(body.error());
    auto decoded = decode_envelope<Row>(*body);
    if (!decoded) co_return std::unexpected(decoded.error());
    bool got = !decoded->rows.empty();
    std::move(decoded->rows.begin(), decoded->rows.end(), std::back_inserter(rows));
    if (!got || static_cast<std::int64_t>(rows.size()) >= decoded->total) break;
  }
  co_return rows;
}

runtime::awaitable<LilaResult<LilaV4Session::People>> LilaV4Session::people() {
  auto guard = co_await people_mutex_.lock();
  if (!people_cache_) {
    // Named first: g++ 12 destroys a braced temporary of a co_await expression twice.
    PagedList personnel_list{PagedList::Kind::personnel, base_, Date{}};
    auto personnel = co_await all_pages<PersonnelRow>(personnel_list);
    if (!personnel) co_return std::unexpected(personnel.error());
    PagedList student_list{PagedList::Kind::students, base_, today_local()};
    auto students = co_await all_pages<StudentRow>(student_list);
    if (!students) co_return std::unexpected(students.error());
    people_cache_ = People{std::move(*personnel), std::move(*students)};
  }
  co_return *people_cache_;
}

runtime::awaitable<LilaResult<LilaPlanList>> LilaV4Session::fetch_plans(Date first, Date last) {
  auto lists = co_await people();
  if (!lists) co_return std::unexpected(lists.error());
  HourTable hours = co_await hour_table();
  if (lists->personnel.empty())
    co_return std::unexpected(LilaError::unexpected("Lila returned no personnel; cannot query the plan list"));
  std::vector<std::int64_t> educators;
  for (const auto& p : lists->personnel) educators.push_back(p.SNO);
  LilaPlanList out;
  std::set<std::pair<int, unsigned>> months;
  for (auto day = std::chrono::sys_days{first}; day <= std::chrono::sys_days{last}; day += std::chrono::days{1}) {
    Date d{day};
    std::pair<int, unsigned> ym{static_cast<int>(d.year()), static_cast<unsigned>(d.month())};
    if (!months.insert(ym).second) continue;
    auto body = co_await call(plan_list_request(base_, ym.first, static_cast<std::int32_t>(ym.second), educators));
    if (!body) co_return std::unexpected(body.error());
    auto page = decode_envelope<PlanRow>(*body);
    if (!page) co_return std::unexpected(page.error());
    auto [lessons, warnings] = convert_v4_plan_rows(page->rows, lists->students, lists->personnel, hours);
    for (auto& l : lessons)
      if (l.date >= first && l.date <= last) out.lessons.push_back(std::move(l));
    warnings_in_range(out.warnings, std::move(warnings), first, last);
  }
  std::stable_sort(out.lessons.begin(), out.lessons.end(), [](const auto& a, const auto& b) { return a.date < b.date; });
  co_return out;
}

runtime::awaitable<LilaResult<std::vector<LilaSaatEntry>>> LilaV4Session::fetch_saat_day(Date date) {
  // Every page of the day: a busy day holds more than one page of rows.
  PagedList day_list{PagedList::Kind::day_hours, base_, date};
  auto rows = co_await all_pages<SaatRow>(day_list);
  if (!rows) co_return std::unexpected(rows.error());
  HourTable hours = co_await hour_table();
  std::vector<LilaSaatEntry> out;
  for (const auto& row : *rows) {
    std::optional<TimeOfDay> start = lila_hour_table_lookup(hours, row.DersSaatAd);
    if (!start) start = lila_hour_table_lookup(hours, row.SaatAd.value);
    if (!start) {
      auto parsed = lila_v4_parse_time(row.DersSaatAd);
      if (!parsed) co_return std::unexpected(parsed.error());
      start = *parsed;
    }
    std::optional<TimeOfDay> current;
    if (row.DersSaat && row.DersDakika) {
      auto h = wire::parse_u32_checked(util::trim_white_space(*row.DersSaat));
      auto m = wire::parse_u32_checked(util::trim_white_space(*row.DersDakika));
      if (h && m && *h < 24 && *m < 60) current = TimeOfDay{*h * 3600 + *m * 60};
    }
    LilaSaatEntry e;
    e.id = wire::i64_to_string(row.PlanOgrenciID);
    e.educator.name = row.PersonelAdSoyad;
    std::string tc(util::trim_white_space(row.TcKimlikNo));
    e.students.push_back(LilaPerson{wire::i64_to_string(row.OgrenciID), row.OgrenciAdSoyad,
                                    tc.empty() ? std::nullopt : std::optional<std::string>(tc)});
    e.save_ref = wire::i64_to_string(row.PlanID) + "|" + wire::i64_to_string(row.PlanOgrenciID) + "|" +
                 wire::i64_to_string(row.OgrenciID);
    e.slot_start = *start;
    e.current_start = current;
    e.date = date;
    e.minutes = 40;
    out.push_back(std::move(e));
  }
  co_return out;
}

runtime::awaitable<LilaResult<std::string>> LilaV4Session::saat_page() {
  net::HttpRequest get;
  get.url = base_ + std::string(kV4SaatPage);
  auto reply = co_await http_->send(get);
  if (!reply) co_return std::unexpected(reply.error());
  auto page = lila_v4_reply_text(*reply);
  if (!page) co_return std::unexpected(page.error());
  if (has_text(*page, "DersSaatGiris")) co_return std::move(*page);
  if (has_text(*page, "txtUsrName") || has_text(*page, "txtPass")) {
    auto login = co_await lila_v4_login(*http_, base_, user_name_, password_);
    if (!login) co_return std::unexpected(login.error());
  }
  auto again = co_await http_->send(get);
  if (!again) co_return std::unexpected(again.error());
  auto page2 = lila_v4_reply_text(*again);
  if (!page2) co_return std::unexpected(page2.error());
  if (!has_text(*page2, "DersSaatGiris"))
    co_return std::unexpected(LilaError::login_failed("DersSaatGiris page not served after retry"));
  co_return std::move(*page2);
}

runtime::awaitable<LilaResult<void>> LilaV4Session::save_saat(const LilaSaatEntry& entry, TimeOfDay time) {
  std::vector<std::string> parts;
  for (std::size_t start = 0;;) {
    auto bar = entry.save_ref.find('|', start);
    parts.push_back(entry.save_ref.substr(start, bar == std::string::npos ? std::string::npos : bar - start));
    if (bar == std::string::npos) break;
    start = bar + 1;
  }
  if (parts.size() != 3) co_return std::unexpected(LilaError::unexpected("v4 save_ref biçimi hatalı"));
  static constexpr const char* kPieceNames[] = {"save_ref plan_id", "save_ref plan_ogrenci_id", "save_ref ogrenci_id"};
  std::int64_t ids[3];
  for (int i = 0; i < 3; ++i) {
    auto v = wire::parse_i64_checked(parts[static_cast<std::size_t>(i)]);
    if (!v) co_return std::unexpected(LilaError::unexpected(kPieceNames[i]));
    ids[i] = *v;
  }
  const Date date = entry.date;
  auto page = co_await saat_page();
  if (!page) co_return std::unexpected(page.error());
  auto hidden = lila_v4_hidden_fields(*page);
  if (!hidden) co_return std::unexpected(hidden.error());
  static const auto ajax_re = util::Regex::fixed("\\.BKDSSaatUpdate\\s*\\(");
  const bool ajax = ajax_re->contains(*page);
  auto secs = time.count();
  std::vector<std::pair<std::string, std::string>> fields = {
      {"__VIEWSTATE", hidden->viewstate},
      {"__VIEWSTATEGENERATOR", hidden->viewstate_generator},
      {"__EVENTVALIDATION", hidden->event_validation},
      {"Ay", std::to_string(static_cast<unsigned>(date.month()))},
      {"Yil", std::to_string(static_cast<int>(date.year()))},
      {"txtBasTar", date_dmy(date)},
      {"txtBitTar", date_dmy(date)},
      {"txtOgrenci", ""},
      {"txtPersonel", ""},
      {"txtDerslik", ""},
      {"ddlDersSure", "40"},
      {"ctl16", fmt::format("{:02}", secs / 3600 % 24)},
      {"ctl17", fmt::format("{:02}", secs / 60 % 60)},
      {"ctl18", "Kayit"}};
  if (ajax) {
    Writer w(Style::sorted);
    w.begin_array();
    w.begin_object();
    w.key("OgrenciID"), w.integer(ids[2]);
    w.key("PlanID"), w.integer(ids[0]);
    w.key("PlanOgrenciID"), w.integer(ids[1]);
    w.end_object();
    w.end_array();
    fields.emplace_back("post_Item", w.take());
  } else {
    fields.emplace_back("post_PlanID", wire::i64_to_string(ids[0]));
    fields.emplace_back("post_PlanOgrenciID", wire::i64_to_string(ids[1]));
    fields.emplace_back("post_OgrenciID", wire::i64_to_string(ids[2]));
  }
  net::HttpRequest post;
  post.method = "POST";
  post.url = base_ + std::string(kV4SaatPage);
  post.headers = {{"Content-Type", "application/x-www-form-urlencoded"}};
  if (ajax) {
    post.headers.emplace_back("X-Requested-With", "XMLHttpRequest");
    post.headers.emplace_back("Accept", "application/json, text/javascript, */*; q=0.01");
  }
  post.body = form_body(fields);
  auto reply = co_await http_->send(std::move(post));
  if (!reply) co_return std::unexpected(reply.error());
  if (reply->status < 200 || reply->status > 299)
    co_return std::unexpected(LilaError::unexpected("DersSaatGiris save HTTP " + std::to_string(reply->status)));
  if (has_text(reply->body, "txtUsrName") || has_text(reply->body, "txtPass"))
    co_return std::unexpected(LilaError::login_failed("DersSaatGiris save returned the login page"));
  if (ajax || starts_json_object(reply->body)) {
    auto result = lila_v4_decode_save_result(reply->body);
    if (!result)
      co_return std::unexpected(
          LilaError::unexpected("DersSaatGiris save response decode failed: " + util::outside_text(result.error())));
    if (result->Error) {
      if (util::trim_white_space(result->ErrorMessage).empty())
        co_return std::unexpected(LilaError::api("Lila ders saati güncellemesini reddetti"));
      co_return std::unexpected(LilaError::api(util::outside_text(result->ErrorMessage)));
    }
  }
  co_return LilaResult<void>{};
}

runtime::awaitable<void> LilaV4Session::reset_cache() {
  {
    auto guard = co_await people_mutex_.lock();
    people_cache_.reset();
  }
  auto guard = co_await hour_mutex_.lock();
  hour_cache_.clear();
}

}  // namespace quorel::lila
