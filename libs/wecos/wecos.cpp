#include "libs/wecos/wecos.hpp"

#include "log/log.hpp"
#include "net/http_client.hpp"
#include "runtime/runtime.hpp"
#include "util/name_key.hpp"
#include "util/outside_text.hpp"
#include "util/utf8.hpp"
#include "util/calendar.hpp"
#include "wire/text.hpp"
#include "net/credentials.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <unordered_set>

namespace quorel::wecos {

namespace {

constexpr std::chrono::seconds kWecosConnectTimeout{10};
constexpr std::chrono::seconds kWecosRequestTimeout{60};
constexpr int kWecosMaxRedirects = 10;

const std::string& wecos_log_target() {
  static const std::string t = log::target("wecos");
  return t;
}

WecosError wecos_parse(std::string m) { return {WecosError::Kind::Parse, 0, std::move(m)}; }
WecosError wecos_http(std::string m) { return {WecosError::Kind::Http, 0, std::move(m)}; }

// RFC 6265 cookie-octet: no control, blank, double quote, comma, semicolon or backslash, ASCII only.
bool wecos_cookie_octets(std::string_view v) {
  for (unsigned char c : v) {
    if (c < 0x21 || c > 0x7E || c == '"' || c == ',' || c == ';' || c == '\\') return false;
  }
  return true;
}

// Scheme and authority of an absolute address, lower-cased scheme; empty when not absolute.
std::pair<std::string, std::string> wecos_origin(std::string_view url) {
  auto colon = url.find("://");
  if (colon == std::string_view::npos) return {};
  std::string scheme(url.substr(0, colon));
  for (auto& c : scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  auto rest = url.substr(colon + 3);
  auto end = rest.find_first_of("/?#");
  std::string authority(rest.substr(0, end));
  for (auto& c : authority) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return {scheme, authority};
}

std::string wecos_resolve(const std::string& base, const std::string& location) {
  if (location.find("://") != std::string::npos) return location;
  auto [scheme, authority] = wecos_origin(base);
  if (location.starts_with("//")) return scheme + ":" + location;
  if (location.starts_with("/")) return scheme + "://" + authority + location;
  auto q = base.find_first_of("?#", base.find("://") + 3);
  auto path_end = base.rfind('/', q == std::string::npos ? std::string::npos : q);
  auto prefix_len = base.find('/', base.find("://") + 3);
  if (path_end == std::string::npos || path_end < prefix_len || prefix_len == std::string::npos)
    return scheme + "://" + authority + "/" + location;
  return base.substr(0, path_end + 1) + location;
}

bool wecos_query_has_login(const std::string& url) {
  auto q = url.find('?');
  if (q == std::string::npos) return false;
  auto hash = url.find('#', q);
  return url.substr(q + 1, hash == std::string::npos ? std::string::npos : hash - q - 1).find("act=login") !=
         std::string::npos;
}

std::string wecos_first_chars(std::string_view s, std::size_t n) {
  std::size_t i = 0, count = 0;
  while (i < s.size() && count < n) {
    auto c = static_cast<unsigned char>(s[i]);
    i += c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : 4;
    ++count;
  }
  return std::string(s.substr(0, std::min(i, s.size())));
}

std::string wecos_date(ecop::Date d, std::string_view form) {
  auto y = static_cast<int>(d.year());
  auto m = static_cast<unsigned>(d.month());
  auto dd = static_cast<unsigned>(d.day());
  if (form == "ym") return fmt::format("{:04}{:02}", y, m);
  return fmt::format("{:02}-{:02}-{:04}", dd, m, y);
}

std::vector<std::string_view> wecos_columns(std::string_view columns) {
  std::vector<std::string_view> out;
  std::size_t at = 0;
  for (;;) {
    auto comma = columns.find(',', at);
    out.push_back(columns.substr(at, comma == std::string_view::npos ? std::string_view::npos : comma - at));
    if (comma == std::string_view::npos) break;
    at = comma + 1;
  }
  return out;
}

std::optional<std::size_t> wecos_position(const std::vector<std::string_view>& cols, std::string_view name) {
  for (std::size_t i = 0; i < cols.size(); ++i)
    if (cols[i] == name) return i;
  return std::nullopt;
}

const nlohmann::json* wecos_cell(const nlohmann::json& row, std::optional<std::size_t> pos) {
  if (!pos || *pos >= row.size()) return nullptr;
  return &row[*pos];
}

std::string wecos_trimmed_cell(const nlohmann::json& row, std::optional<std::size_t> pos) {
  auto* c = wecos_cell(row, pos);
  if (!c) return {};
  auto t = cell_text(*c);
  return t ? std::string(util::trim_white_space(*t)) : std::string();
}

// A day grid of exactly one page may have had more rows than were sent.
void wecos_warn_full_page(std::size_t rows, std::string_view grid) {
  if (rows == static_cast<std::size_t>(kWecosPageLength))
    log::warn(wecos_log_target(), fmt::format("WEÇOS {} tablosu {} satırla tam sayfa döndü; fazlası okunmadı", grid, rows));
}

}  // namespace

std::string display_wecos_error(const WecosError& e) {
  switch (e.kind) {
    case WecosError::Kind::SessionExpired: return "WEÇOS oturumu doldu";
    case WecosError::Kind::Api: return fmt::format("WEÇOS API hatası {}: {}", e.status, e.text);
    case WecosError::Kind::Parse: return "WEÇOS yanıtı ayrıştırılamadı: " + e.text;
    case WecosError::Kind::Http: break;
  }
  return e.text;
}

WecosClient::WecosClient(std::string base_url, std::string cookie_header)
    : base_url_(std::move(base_url)), cookie_(std::move(cookie_header)) {
  net::HttpClientOptions options;
  options.user_agent = std::string(kWecosUserAgent);
  options.cookies = false;
  options.connect_timeout = kWecosConnectTimeout;
  options.timeout = kWecosRequestTimeout;
  http_ = std::make_unique<net::HttpClient>(options);
}
WecosClient::~WecosClient() = default;
WecosClient::WecosClient(WecosClient&&) noexcept = default;
WecosClient& WecosClient::operator=(WecosClient&&) noexcept = default;

std::expected<WecosClient, WecosError> wecos_client_new(std::string_view base_url, std::string_view wecos_user,
                                                        std::string_view krm_kod) {
  // Only cookie octets: a pushed session must not be able to add header lines or cookies.
  if (!wecos_cookie_octets(wecos_user) || !wecos_cookie_octets(krm_kod))
    return std::unexpected(wecos_parse("cookie: failed to parse header value"));
  std::string base(base_url);
  while (!base.empty() && base.back() == '/') base.pop_back();
  try {
    return WecosClient(std::move(base), fmt::format("krm_kod={}; wecos_user={}", krm_kod, wecos_user));
  } catch (const std::exception& e) {
    return std::unexpected(wecos_http(e.what()));
  }
}

std::expected<std::string, WecosError> post_form_blocking(const WecosClient& client, const std::string& url,
                                                          std::string body, bool xhr) {
  auto [scheme, authority] = wecos_origin(client.base_url());
  std::string at = url;
  std::string method = "POST";
  for (int hop = 0;; ++hop) {
    net::HttpRequest req;
    req.method = method;
    req.url = at;
    req.headers.emplace_back("cookie", client.cookie_header());
    if (method == "POST") {
      req.headers.emplace_back("Content-Type", "application/x-www-form-urlencoded; charset=UTF-8");
      if (xhr) req.headers.emplace_back("X-Requested-With", "XMLHttpRequest");
      req.body = body;
    }
    auto r = client.http().send(req);
    if (!r) return std::unexpected(wecos_http(r.error().message));
    auto location = r->header("Location");
    if (r->status >= 300 && r->status < 400 && location && !location->empty()) {
      if (hop >= kWecosMaxRedirects) return std::unexpected(wecos_http("too many redirects"));
      auto next = wecos_resolve(at, *location);
      auto [next_scheme, next_authority] = wecos_origin(next);
      // The cookie header goes with every request: it never follows a redirect off the WEÇOS origin.
      if (next_authority != authority || next_scheme != scheme)
        return std::unexpected(
            wecos_http(fmt::format("redirect to another origin refused: {}", util::outside_text(next_authority))));
      at = next;
      if (r->status == 301 || r->status == 302 || r->status == 303) method = "GET";
      continue;
    }
    if (wecos_query_has_login(at)) return std::unexpected(WecosError{WecosError::Kind::SessionExpired, 0, {}});
    if (r->status >= 200 && r->status <= 299) {
      if (r->body.find("act=login") != std::string::npos && r->body.find("KimlikDogrula") != std::string::npos)
        return std::unexpected(WecosError{WecosError::Kind::SessionExpired, 0, {}});
      return std::move(r->body);
    }
    // A refusal page may echo the request, session cookies included: they are taken out before the
    // head of the page goes into the error (and so into logs, answers, audit and the job summary).
    const auto head = util::outside_text(r->body, net::sent_credentials(req.headers));
    return std::unexpected(
        WecosError{WecosError::Kind::Api, static_cast<std::uint16_t>(r->status), wecos_first_chars(head, 300)});
  }
}

std::string datatables_form_body(std::string_view table_id, std::string_view columns, std::int64_t page_length,
                                 const std::vector<std::pair<std::string, std::string>>& extra) {
  auto entry = [](std::string_view name, nlohmann::ordered_json value) {
    nlohmann::ordered_json o;
    o["name"] = name;
    o["value"] = std::move(value);
    return o;
  };
  auto count = static_cast<std::int64_t>(std::ranges::count(columns, ',')) + 1;
  nlohmann::ordered_json a = nlohmann::ordered_json::array();
  a.push_back(entry("sEcho", 1));
  a.push_back(entry("iColumns", count));
  a.push_back(entry("sColumns", std::string(columns)));
  a.push_back(entry("iDisplayStart", 0));
  a.push_back(entry("iDisplayLength", page_length));
  a.push_back(entry("sSearch", ""));
  a.push_back(entry("iSortCol_0", 1));
  a.push_back(entry("sSortDir_0", "ASC"));
  a.push_back(entry("iSortingCols", 1));
  a.push_back(entry("table_id", std::string(table_id)));
  a.push_back(entry("selected_fields", std::string(columns)));
  for (const auto& [n, v] : extra) a.push_back(entry(n, v));
  return "data=" + net::url_encode(a.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

std::string wecos_lesson_query(ecop::Date day) {
  return "/?act=programlar&act2=EgitmenProgramlari&__pg_id__=P3220&Donem=" + wecos_date(day, "ym") +
         "&grid=1&table_id=DnmTrp";
}

std::vector<std::pair<std::string, std::string>> wecos_lesson_extra(ecop::Date day) {
  return {{"act", "programlar"}, {"act2", "EgitmenProgramlari"}, {"__pg_id__", "P3220"}, {"Tarih", wecos_date(day, "dmy")}};
}

std::optional<std::string> cell_text(const nlohmann::json& v) {
  if (v.is_number()) return v.dump();
  if (!v.is_string()) return std::nullopt;
  const auto& s = v.get_ref<const std::string&>();
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '<') {
      auto close = s.find('>', i);
      if (close == std::string::npos) break;
      i = close;
      continue;
    }
    if (s[i] == '>') continue;
    out += s[i];
  }
  return out;
}

std::string value_text(const nlohmann::json& v) {
  if (v.is_string()) return v.get<std::string>();
  std::string t = v.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  std::size_t b = 0, e = t.size();
  while (b < e && t[b] == '"') ++b;
  while (e > b && t[e - 1] == '"') --e;
  return t.substr(b, e - b);
}

std::expected<std::vector<ecop::EcopPerson>, WecosError> parse_people_rows(std::string_view body,
                                                                            std::string_view columns) {
  nlohmann::json j;
  try {
    j = nlohmann::json::parse(body);
  } catch (const nlohmann::json::exception& e) {
    return std::unexpected(wecos_parse(fmt::format("people grid JSON: {}", util::outside_text(e.what()))));
  }
  auto cols = wecos_columns(columns);
  auto name_at = wecos_position(cols, "AdSoyad");
  if (!name_at) return std::unexpected(wecos_parse("AdSoyad sütunu yok"));
  auto tc_at = wecos_position(cols, "TCNo");
  if (!tc_at) return std::unexpected(wecos_parse("TCNo sütunu yok"));
  if (!j.is_object() || !j.contains("aaData") || !j["aaData"].is_array()) return std::unexpected(wecos_parse("aaData yok"));
  const auto& data = j["aaData"];
  std::vector<ecop::EcopPerson> people;
  people.reserve(data.size());
  for (const auto& row : data) {
    if (!row.is_array()) continue;
    auto name = wecos_trimmed_cell(row, name_at);
    if (name.empty()) continue;
    auto tc = wecos_trimmed_cell(row, tc_at);
    std::optional<std::string> identity;
    if (std::ranges::count_if(tc, [](char c) { return c >= '0' && c <= '9'; }) == 11) identity = tc;
    people.push_back({"", std::move(name), std::move(identity)});
  }
  wecos_warn_full_page(data.size(), "kişi");
  return people;
}

std::expected<std::vector<WecosLessonRow>, WecosError> parse_lesson_rows(std::string_view body,
                                                                          std::string_view columns) {
  nlohmann::json j;
  try {
    j = nlohmann::json::parse(body);
  } catch (const nlohmann::json::exception& e) {
    return std::unexpected(wecos_parse(fmt::format("lesson grid JSON: {}", util::outside_text(e.what()))));
  }
  auto cols = wecos_columns(columns);
  auto tarih = wecos_position(cols, "Tarih"), saat = wecos_position(cols, "Saat"),
       grup = wecos_position(cols, "IsGrup"), per = wecos_position(cols, "PerAdi"),
       ogr = wecos_position(cols, "OgrAdlari"), snf = wecos_position(cols, "SnfID"),
       mdl = wecos_position(cols, "MdlNames"), idenc = wecos_position(cols, "IdEncoded");
  if (!j.is_object() || !j.contains("aaData") || !j["aaData"].is_array()) return std::unexpected(wecos_parse("aaData yok"));
  const auto& data = j["aaData"];
  const nlohmann::json* attrs = j.contains("rowAttributes") && j["rowAttributes"].is_array() ? &j["rowAttributes"] : nullptr;
  std::vector<WecosLessonRow> rows;
  rows.reserve(data.size());
  for (std::size_t i = 0; i < data.size(); ++i) {
    const auto& row = data[i];
    if (!row.is_array()) continue;
    const nlohmann::json* attr = attrs && i < attrs->size() && (*attrs)[i].is_object() ? &(*attrs)[i] : nullptr;
    WecosLessonRow r;
    if (auto* c = wecos_cell(row, idenc)) r.id = value_text(*c);
    else if (attr && attr->contains("row_id")) r.id = value_text((*attr)["row_id"]);
    if (attr && attr->contains("PerID")) r.per_id = value_text((*attr)["PerID"]);
    else if (attr && attr->contains("perid")) r.per_id = value_text((*attr)["perid"]);
    r.educator_name = wecos_trimmed_cell(row, per);
    r.class_id = wecos_trimmed_cell(row, snf);
    r.module_names = wecos_trimmed_cell(row, mdl);
    if (auto* c = wecos_cell(row, ogr); c && c->is_array()) {
      for (const auto& s : *c) {
        if (!s.is_object() || !s.contains("OgrAdi") || !s["OgrAdi"].is_string()) continue;
        auto name = std::string(util::trim_white_space(s["OgrAdi"].get_ref<const std::string&>()));
        if (!name.empty()) r.student_names.push_back(std::move(name));
      }
    }
    if (auto* c = wecos_cell(row, saat)) {
      if (auto t = cell_text(*c)) {
        auto text = util::trim_white_space(*t);
        auto hm = util::parse_time_hm_checked(text);
        if (!hm) hm = util::parse_time_hms_checked(text);
        if (hm) r.time = *hm;
      }
    }
    if (auto* c = wecos_cell(row, tarih)) {
      if (auto t = cell_text(*c)) {
        auto text = std::string(util::trim_white_space(*t));
        // "%d-%m-%Y": the dotted reader takes the same fields in the same order.
        std::replace(text.begin(), text.end(), '-', '.');
        if ((*t).find('.') == std::string::npos) {
          if (auto d = util::parse_date_dmy_checked(text)) r.date = *d;
        }
      }
    }
    if (auto* c = wecos_cell(row, grup)) r.is_group = (c->is_number_integer() && c->get<std::int64_t>() == 1) ||
                                                      (c->is_string() && c->get_ref<const std::string&>() == "1");
    rows.push_back(std::move(r));
  }
  wecos_warn_full_page(data.size(), "ders");
  return rows;
}

IdentityLookup build_identity_lookup(const std::vector<ecop::EcopPerson>& people) {
  IdentityLookup map;
  std::unordered_set<std::string> barred;
  for (const auto& p : people) {
    auto key = util::upper_name_key(p.full_name);
    if (barred.contains(key)) continue;
    auto it = map.find(key);
    if (it == map.end()) {
      map.emplace(std::move(key), p.identity_number);
    } else if (it->second != p.identity_number) {
      map.erase(it);
      barred.insert(std::move(key));
    }
  }
  return map;
}

std::optional<std::string> lookup_identity(const IdentityLookup& lookup, std::string_view name) {
  auto it = lookup.find(util::upper_name_key(name));
  return it == lookup.end() ? std::nullopt : it->second;
}

std::optional<ecop::EcopLesson> lesson_from_row(const WecosLessonRow& row, const IdentityLookup& lookup,
                                                ecop::Date requested_day) {
  if (!row.time) return std::nullopt;
  ecop::EcopLesson l;
  l.external_id = row.id;
  l.educators.push_back({row.per_id, row.educator_name, lookup_identity(lookup, row.educator_name)});
  for (const auto& s : row.student_names) l.students.push_back({"", s, lookup_identity(lookup, s)});
  l.lesson_name = row.module_names;
  l.class_name = row.class_id;
  l.start = *row.time;
  l.end = ecop::TimeOfDay{(row.time->count() + 2400) % 86400};
  l.date = row.date.value_or(requested_day);
  l.is_group = row.is_group;
  return l;
}

namespace {

std::expected<std::vector<ecop::EcopLesson>, WecosError> wecos_fetch_blocking(const WecosClient& client,
                                                                               ecop::Date first, ecop::Date last) {
  std::vector<ecop::EcopPerson> people;
  for (auto [query, table, columns] : {std::tuple{kWecosStudentQuery, "Ogrkart", kWecosStudentColumns},
                                       std::tuple{kWecosStaffQuery, "Perkart", kWecosStaffColumns}}) {
    auto body = post_form_blocking(client, client.base_url() + std::string(query),
                                   datatables_form_body(table, columns, kWecosPageLength, {}), true);
    if (!body) return std::unexpected(body.error());
    auto found = parse_people_rows(*body, columns);
    if (!found) return std::unexpected(found.error());
    people.insert(people.end(), std::make_move_iterator(found->begin()), std::make_move_iterator(found->end()));
  }
  auto lookup = build_identity_lookup(people);
  std::vector<ecop::EcopLesson> lessons;
  for (auto day = std::chrono::sys_days{first}; day <= std::chrono::sys_days{last}; day += std::chrono::days{1}) {
    ecop::Date d{day};
    auto body = post_form_blocking(client, client.base_url() + wecos_lesson_query(d),
                                   datatables_form_body("DnmTrp", kWecosLessonColumns, kWecosPageLength,
                                                        wecos_lesson_extra(d)),
                                   true);
    if (!body) return std::unexpected(body.error());
    auto rows = parse_lesson_rows(*body, kWecosLessonColumns);
    if (!rows) return std::unexpected(rows.error());
    for (const auto& row : *rows) {
      auto lesson = lesson_from_row(row, lookup, d);
      if (!lesson) {
        log::warn(wecos_log_target(), fmt::format("WEÇOS ders satırı saatsiz, atlandı: {} ({})", row.id, util::date_text(d)));
        continue;
      }
      lessons.push_back(std::move(*lesson));
    }
  }
  return lessons;
}

}  // namespace

runtime::awaitable<std::expected<std::vector<ecop::EcopLesson>, WecosError>> wecos_fetch_lessons(
    const WecosClient& client, ecop::Date first, ecop::Date last) {
  const WecosClient* c = &client;
  auto job = [c, first, last] { return wecos_fetch_blocking(*c, first, last); };
  co_return co_await runtime::spawn_blocking(std::move(job));
}

runtime::awaitable<std::expected<std::vector<ecop::EcopSaatRecord>, WecosError>> wecos_fetch_day_records(
    const WecosClient& client, ecop::Date day) {
  auto lessons = co_await wecos_fetch_lessons(client, day, day);
  if (!lessons) co_return std::unexpected(lessons.error());
  std::vector<ecop::EcopSaatRecord> records;
  records.reserve(lessons->size());
  for (auto& l : *lessons) records.push_back(ecop::ecop_saat_record(std::move(l)));
  co_return records;
}

}  // namespace quorel::wecos
