#include "fakes/lila_server.hpp"

#include <nlohmann/json.hpp>

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <regex>

namespace quorel::fakes {

namespace {

using ojson = nlohmann::ordered_json;
using Fields = std::vector<std::pair<std::string, std::string>>;

std::string lila_fake_encode(std::string_view text) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) {
    if (std::isalnum(c) || c == '*' || c == '-' || c == '.' || c == '_') out.push_back(static_cast<char>(c));
    else if (c == ' ') out.push_back('+');
    else {
      out.push_back('%');
      out.push_back(hex[c >> 4]);
      out.push_back(hex[c & 15]);
    }
  }
  return out;
}

std::string lila_fake_decode(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '+') out.push_back(' ');
    else if (text[i] == '%' && i + 2 < text.size()) {
      out.push_back(static_cast<char>(std::stoi(std::string(text.substr(i + 1, 2)), nullptr, 16)));
      i += 2;
    } else out.push_back(text[i]);
  }
  return out;
}

Fields lila_fake_form(std::string_view body) {
  Fields out;
  std::size_t pos = 0;
  while (pos <= body.size() && !body.empty()) {
    auto amp = body.find('&', pos);
    std::string_view pair = body.substr(pos, amp == std::string_view::npos ? std::string_view::npos : amp - pos);
    auto eq = pair.find('=');
    out.emplace_back(lila_fake_decode(pair.substr(0, eq)),
                     eq == std::string_view::npos ? std::string() : lila_fake_decode(pair.substr(eq + 1)));
    if (amp == std::string_view::npos) break;
    pos = amp + 1;
  }
  return out;
}

// A multipart/form-data body of text parts exactly as the client writes it; nothing on any
// deviation (boundary form, part headers, line ends, closing delimiter).
std::optional<Fields> lila_fake_multipart(const std::string& content_type, const std::string& body, std::string& why) {
  static const std::regex ct_re("multipart/form-data; boundary=([0-9a-f]{16}-[0-9a-f]{16}-[0-9a-f]{16}-[0-9a-f]{16})");
  std::smatch m;
  if (!std::regex_match(content_type, m, ct_re)) {
    why = "content type: " + content_type;
    return std::nullopt;
  }
  const std::string delim = "--" + m[1].str();
  Fields out;
  std::size_t pos = 0;
  while (true) {
    if (body.compare(pos, delim.size(), delim) != 0) {
      why = "delimiter expected at " + std::to_string(pos);
      return std::nullopt;
    }
    pos += delim.size();
    if (body.compare(pos, 4, "--\r\n") == 0 && pos + 4 == body.size()) return out;
    const std::string head = "\r\nContent-Disposition: form-data; name=\"";
    if (body.compare(pos, head.size(), head) != 0) {
      why = "part header at " + std::to_string(pos);
      return std::nullopt;
    }
    pos += head.size();
    auto q = body.find("\"\r\n\r\n", pos);
    if (q == std::string::npos) {
      why = "part name";
      return std::nullopt;
    }
    std::string name = body.substr(pos, q - pos);
    pos = q + 5;
    auto end = body.find("\r\n" + delim, pos);
    if (end == std::string::npos) {
      why = "part end";
      return std::nullopt;
    }
    out.emplace_back(name, body.substr(pos, end - pos));
    pos = end + 2;
  }
}

std::string lila_fake_dmy(const std::string& ymd) { return ymd.substr(8, 2) + "." + ymd.substr(5, 2) + "." + ymd.substr(0, 4); }

std::string lila_fake_ymd_from(std::chrono::sys_days d) {
  std::chrono::year_month_day ymd{d};
  return fmt::format("{:04}-{:02}-{:02}", static_cast<int>(ymd.year()), static_cast<unsigned>(ymd.month()),
                     static_cast<unsigned>(ymd.day()));
}

int lila_fake_minutes(const std::string& hhmm) { return std::stoi(hhmm.substr(0, 2)) * 60 + std::stoi(hhmm.substr(3, 2)); }
std::string lila_fake_hhmm(int minutes) {
  minutes = ((minutes % 1440) + 1440) % 1440;
  return fmt::format("{:02}:{:02}", minutes / 60, minutes % 60);
}

FakeResponse lila_fake_html(std::string body, int status = 200) {
  FakeResponse r;
  r.status = status;
  r.headers.emplace_back("Content-Type", "text/html; charset=utf-8");
  r.body = std::move(body);
  return r;
}

FakeResponse lila_fake_redirect(const std::string& location, int status = 302) {
  FakeResponse r;
  r.status = status;
  r.headers.emplace_back("Location", location);
  return r;
}

const char* const kLilaViewState = "dDwtMTA4+/Mz=";
const char* const kLilaGenerator = "CA0B0334";
const char* const kLilaValidation = "/wEWBAL+raD=";

}  // namespace

FakeLilaServer::FakeLilaServer(Generation generation, std::string prefix, std::string user, std::string password,
                               std::uint16_t port)
    : http_("127.0.0.1", port), generation_(generation), prefix_(std::move(prefix)), user_(std::move(user)), password_(std::move(password)) {
  v6_login_token_ = "login-token-c0ffee";
  if (generation_ == Generation::v4) {
    route("GET", "/", &FakeLilaServer::v4_root);
    route("GET", "/default.aspx", &FakeLilaServer::v4_root);
    route("POST", "/default.aspx", &FakeLilaServer::v4_login);
    route("GET", "/Anasayfa.aspx", &FakeLilaServer::v4_home);
    route("GET", "/CPanel/LisansTanim.aspx/GetPersonelTanimlari", &FakeLilaServer::v4_personnel);
    route("POST", "/CPanel/LisansTanim.aspx/GetOgrenciTanimlari", &FakeLilaServer::v4_students);
    route("POST", "/CPanel/LisansTanim.aspx/Get_Planlama_Liste", &FakeLilaServer::v4_plans);
    route("GET", "/CPanel/LisansTanim.aspx/GetDersSaatTanimlari", &FakeLilaServer::v4_hour_definitions);
    route("POST", "/CPanel/LisansTanim.aspx/Get_BKDS_OgrenciSaatGuncellemeListesi", &FakeLilaServer::v4_student_hours);
    route("GET", "/BKDS/Islemler/DersSaatGiris.aspx", &FakeLilaServer::v4_saat_page);
    route("POST", "/BKDS/Islemler/DersSaatGiris.aspx", &FakeLilaServer::v4_saat_save);
  } else {
    route("GET", "/", &FakeLilaServer::v6_root);
    route("GET", "/Account/", &FakeLilaServer::v6_account);
    route("GET", "/Account/Login", &FakeLilaServer::v6_account);
    route("POST", "/Account/Login", &FakeLilaServer::v6_login);
    route("GET", "/Ogrenci", &FakeLilaServer::v6_people);
    route("GET", "/Personel", &FakeLilaServer::v6_people);
    route("GET", "/YPlanlama", &FakeLilaServer::v6_planning);
    route("POST", "/YPlanlama/FillPersonel", &FakeLilaServer::v6_fill_personel);
    route("POST", "/YPlanlama/DataEvents", &FakeLilaServer::v6_data_events);
    route("POST", "/YPlanlama/MoveEvent", &FakeLilaServer::v6_move_event);
  }
  if (!prefix_.empty()) {
    // The bare server answers a plain page that is no sign-in page.
    http_.on("GET", "/", [](const FakeRequest&) { return lila_fake_html("<html><body>IIS</body></html>"); });
  }
}

void FakeLilaServer::route(const std::string& method, const std::string& path,
                           FakeResponse (FakeLilaServer::*fn)(const FakeRequest&)) {
  http_.on(method, prefix_ + path, [this, fn](const FakeRequest& r) { return dispatch(r, fn); });
}

FakeLilaServer::~FakeLilaServer() {
  // A held request is let go (its connection dropped) before the members it waits on end.
  std::unique_lock lk(mu_);
  closing_ = true;
  hold_cv_.notify_all();
  hold_cv_.wait(lk, [this] { return held_ == 0; });
  lk.unlock();
  http_.stop();
}

FakeResponse FakeLilaServer::dispatch(const FakeRequest& r, FakeResponse (FakeLilaServer::*fn)(const FakeRequest&)) {
  {
    std::unique_lock lk(mu_);
    if (holding_ && !closing_) {
      ++held_;
      hold_cv_.wait(lk, [this] { return !holding_ || closing_; });
      --held_;
      if (closing_) {
        hold_cv_.notify_all();
        FakeResponse gone;
        gone.drop = true;
        return gone;
      }
    }
    auto it = scripts_.find(r.path);
    if (it != scripts_.end() && !it->second.empty()) {
      FakeResponse answer = it->second.front();
      it->second.erase(it->second.begin());
      return answer;
    }
  }
  return (this->*fn)(r);
}

bool FakeLilaServer::signed_in(const FakeRequest& r) const {
  auto it = r.headers.find("cookie");
  if (it == r.headers.end()) return false;
  static const std::regex re("LilaSession=([A-Za-z0-9-]+)");
  std::smatch m;
  if (!std::regex_search(it->second, m, re)) return false;
  std::lock_guard lk(mu_);
  return sessions_.count(m[1].str()) > 0;
}

FakeResponse FakeLilaServer::refuse(const std::string& why) {
  {
    std::lock_guard lk(mu_);
    refusals_.push_back(why);
  }
  FakeResponse r;
  r.status = 400;
  r.body = "bad request: " + why;
  return r;
}

std::string FakeLilaServer::new_session() {
  std::lock_guard lk(mu_);
  std::string token = "session-" + std::to_string(++session_seq_);
  sessions_.insert(token);
  ++logins_;
  return token;
}

// ---- data and switches ------------------------------------------------------------------------

void FakeLilaServer::set_students(std::vector<LilaFakePerson> people) { store(students_, std::move(people)); }
void FakeLilaServer::set_educators(std::vector<LilaFakePerson> people) { store(educators_, std::move(people)); }
void FakeLilaServer::set_lessons(std::vector<LilaFakeLesson> lessons) { store(lessons_, std::move(lessons)); }
void FakeLilaServer::set_hour_definitions(std::vector<HourDefinition> defs) { store(hours_, std::move(defs)); }
void FakeLilaServer::set_ajax_save(bool on) { store(ajax_save_, on); }
std::optional<LilaFakeLesson> FakeLilaServer::lesson(std::int64_t id) const {
  std::lock_guard lk(mu_);
  for (const auto& l : lessons_)
    if (l.id == id) return l;
  return std::nullopt;
}
std::optional<std::string> FakeLilaServer::recorded_hour(std::int64_t plan_ogrenci_id) const {
  std::lock_guard lk(mu_);
  auto it = recorded_.find(plan_ogrenci_id);
  if (it == recorded_.end()) return std::nullopt;
  return it->second;
}
std::vector<FakeLilaServer::RecordedHour> FakeLilaServer::recorded_hours() const {
  std::lock_guard lk(mu_);
  std::vector<RecordedHour> out;
  for (const auto& [place, hour] : recorded_) {
    RecordedHour h{place / 100, place, 0, "", hour};
    for (const auto& l : lessons_) {
      if (l.id != h.plan_id) continue;
      h.date = l.date;
      auto k = static_cast<std::size_t>(place % 100);
      if (k < l.students.size()) h.student = l.students[k];
    }
    out.push_back(std::move(h));
  }
  return out;
}
void FakeLilaServer::hold(bool on) {
  std::lock_guard lk(mu_);
  holding_ = on;
  hold_cv_.notify_all();
}
std::size_t FakeLilaServer::held() const {
  std::lock_guard lk(mu_);
  return held_;
}
void FakeLilaServer::echo_at(const std::string& method, const std::string& path, int status) {
  http_.on(method, prefix_ + path, [this, status](const FakeRequest& r) {
    std::string sign_in;
    for (const auto& q : http_.requests())
      if (q.method == "POST" && (q.path.ends_with("/default.aspx") || q.path.ends_with("/Account/Login"))) sign_in = q.body;
    auto page = FakeResponse::echo(r, status);
    page.body = "<!-- sign-in: " + sign_in + " -->\n" + page.body;
    return page;
  });
}

void FakeLilaServer::lapse_sessions() {
  std::lock_guard lk(mu_);
  sessions_.clear();
}
void FakeLilaServer::script(const std::string& path, std::vector<FakeResponse> answers) {
  std::lock_guard lk(mu_);
  auto& q = scripts_[prefix_ + path];
  for (auto& a : answers) q.push_back(std::move(a));
}
void FakeLilaServer::set_login_redirect(std::optional<std::string> url) {
  std::lock_guard lk(mu_);
  login_redirect_ = std::move(url);
}
void FakeLilaServer::set_form_action(std::optional<std::string> action) {
  std::lock_guard lk(mu_);
  form_action_ = std::move(action);
}
void FakeLilaServer::ignore_page_number(bool on) {
  std::lock_guard lk(mu_);
  ignore_page_number_ = on;
}
std::size_t FakeLilaServer::count(const std::string& method, const std::string& path) const {
  std::size_t n = 0;
  for (const auto& r : http_.requests())
    if (r.method == method && r.path == prefix_ + path) ++n;
  return n;
}
std::size_t FakeLilaServer::login_count() const {
  std::lock_guard lk(mu_);
  return logins_;
}
std::vector<std::string> FakeLilaServer::refusals() const {
  std::lock_guard lk(mu_);
  return refusals_;
}

// ---- v4 ---------------------------------------------------------------------------------------

std::string FakeLilaServer::v4_login_page() const {
  return fmt::format(
      "<html><head><title>Lila Giriş</title></head><body>\n<form method=\"post\" action=\"./default.aspx\" id=\"form1\">\n"
      "<input type=\"hidden\" name=\"__VIEWSTATE\" id=\"__VIEWSTATE\" value=\"{}\" />\n"
      "<input type=\"hidden\" name=\"__VIEWSTATEGENERATOR\" id=\"__VIEWSTATEGENERATOR\" value=\"{}\" />\n"
      "<input type=\"hidden\" name=\"__EVENTVALIDATION\" id=\"__EVENTVALIDATION\" value=\"{}\" />\n"
      "<input name=\"txtUsrName_a1\" type=\"text\" id=\"txtUsrName_a1\" />\n"
      "<input name=\"txtPass_b2\" type=\"password\" id=\"txtPass_b2\" />\n"
      "<input type=\"image\" name=\"btnGiris_c3\" id=\"btnGiris_c3\" src=\"giris.png\" />\n</form></body></html>",
      kLilaViewState, kLilaGenerator, kLilaValidation);
}

FakeResponse FakeLilaServer::v4_root(const FakeRequest&) { return lila_fake_html(v4_login_page()); }

FakeResponse FakeLilaServer::v4_home(const FakeRequest& r) {
  if (!signed_in(r)) return lila_fake_html(v4_login_page());
  return lila_fake_html("<html><body>Hoş geldiniz</body></html>");
}

FakeResponse FakeLilaServer::v4_login(const FakeRequest& r) {
  {
    std::lock_guard lk(mu_);
    if (login_redirect_) return lila_fake_redirect(*login_redirect_, 307);
  }
  auto f = lila_fake_form(r.body);
  const std::vector<std::string> names = {"__VIEWSTATE", "__VIEWSTATEGENERATOR", "__EVENTVALIDATION", "txtUsrName_a1",
                                          "txtPass_b2", "btnGiris_c3.x", "btnGiris_c3.y"};
  if (f.size() != names.size()) return refuse("v4 login: " + std::to_string(f.size()) + " fields");
  for (std::size_t i = 0; i < names.size(); ++i)
    if (f[i].first != names[i]) return refuse("v4 login field " + std::to_string(i) + ": " + f[i].first);
  if (f[0].second != kLilaViewState || f[1].second != kLilaGenerator || f[2].second != kLilaValidation ||
      f[5].second != "1" || f[6].second != "1")
    return refuse("v4 login hidden values");
  if (r.headers.count("content-type") == 0 || r.headers.at("content-type") != "application/x-www-form-urlencoded")
    return refuse("v4 login content type");
  if (f[3].second != user_ || f[4].second != password_) return lila_fake_html(v4_login_page());
  std::string token = new_session();
  FakeResponse resp = lila_fake_redirect(prefix_ + "/Anasayfa.aspx");
  resp.headers.emplace_back("Set-Cookie", "LilaSession=" + token + "; Path=/; HttpOnly");
  return resp;
}

namespace {

// Reads "selector" and "filter" of a v4 GET; the page and rows of the selector.
bool lila_fake_v4_query(const std::string& query, const std::string& filter, std::int64_t& page, std::int64_t& rows,
                        std::string& why) {
  auto amp = query.find("&filter=");
  if (!query.starts_with("selector=") || amp == std::string::npos) {
    why = "query " + query;
    return false;
  }
  try {
    auto sel = nlohmann::json::parse(lila_fake_decode(query.substr(9, amp - 9)));
    page = sel.at("page").get<std::int64_t>();
    rows = sel.at("rows").get<std::int64_t>();
  } catch (const std::exception& e) {
    why = std::string("selector: ") + e.what();
    return false;
  }
  std::string want = "selector=" + lila_fake_encode(fmt::format("{{\"page\":{},\"rows\":{}}}", page, rows)) +
                     "&filter=" + lila_fake_encode(filter);
  if (query != want) {
    why = "query " + query + " != " + want;
    return false;
  }
  return true;
}

template <class Make>
FakeResponse lila_fake_envelope(std::size_t total, std::int64_t page, std::int64_t rows, Make make) {
  ojson arr = ojson::array();
  std::size_t from = static_cast<std::size_t>(std::max<std::int64_t>(0, (page - 1) * rows));
  for (std::size_t i = from; i < total && i < from + static_cast<std::size_t>(rows); ++i) arr.push_back(make(i));
  ojson d;
  d["__type"] = "Lila.Sonuc";
  d["total"] = total;
  d["rows"] = std::move(arr);
  d["Error"] = false;
  d["ErrorMessage"] = "";
  ojson env;
  env["d"] = std::move(d);
  return FakeResponse::json(env.dump());
}

}  // namespace

FakeResponse FakeLilaServer::v4_personnel(const FakeRequest& r) {
  if (!signed_in(r)) return lila_fake_html(v4_login_page());
  if (r.headers.count("content-type") == 0 || r.headers.at("content-type") != "application/json; charset=utf-8")
    return refuse("personnel content type");
  std::int64_t page = 0, rows = 0;
  std::string why;
  if (!lila_fake_v4_query(r.query,
                          R"({"Ad":"","AdSoyad":"","AyrilanGoster":true,"SNO":0,"Soyad":"","TcKimlikNo":"","Tipi":1,"UnvanID":"0"})",
                          page, rows, why))
    return refuse("personnel " + why);
  std::lock_guard lk(mu_);
  return lila_fake_envelope(educators_.size(), page, rows, [&](std::size_t i) {
    const auto& p = educators_[i];
    ojson o;
    o["SNO"] = p.sno;
    o["PersonelNo"] = p.sno + 1000;
    o["TcKimlikNo"] = p.identity_number;
    o["Ad"] = p.name;
    o["Soyad"] = "";
    o["AdSoyad"] = p.name;
    o["Cinsiyeti"] = 1;
    o["CinsiyetiAd"] = "Kadın";
    o["UnvanAd"] = "Öğretmen";
    o["DogumTarihi"] = "/Date(315532800000)/";
    return o;
  });
}

FakeResponse FakeLilaServer::v4_students(const FakeRequest& r) {
  if (!signed_in(r)) return lila_fake_html(v4_login_page());
  if (r.headers.count("content-type") == 0 || r.headers.at("content-type") != "application/json")
    return refuse("students content type");
  std::int64_t page = 0, rows = 0;
  std::string tarih;
  try {
    auto j = nlohmann::json::parse(r.body);
    page = j.at("selector").at("page").get<std::int64_t>();
    rows = j.at("selector").at("rows").get<std::int64_t>();
    tarih = j.at("filter").at("Tarih").get<std::string>();
  } catch (const std::exception& e) {
    return refuse(std::string("students body: ") + e.what());
  }
  std::string want = fmt::format(
      R"({{"filter":{{"Ad":"","AdSoyad":"","AyrilanGoster":true,"FirmaID":0,"OgrenciNo":0,"OzurTipiID":"0","SNO":[],"Soyad":"","Tarih":"{}","TcKimlikNo":"","Tipi":1,"UcretTipi":"0"}},"selector":{{"page":{},"rows":{}}}}})",
      tarih, page, rows);
  if (r.body != want) return refuse("students body " + r.body);
  static const std::regex dmy(R"(\d\d\.\d\d\.\d{4})");
  if (!std::regex_match(tarih, dmy)) return refuse("students Tarih " + tarih);
  std::lock_guard lk(mu_);
  return lila_fake_envelope(students_.size(), page, rows, [&](std::size_t i) {
    const auto& p = students_[i];
    ojson o;
    o["SNO"] = p.sno;
    o["OgrenciNo"] = p.sno;
    o["TcKimlikNo"] = p.identity_number;
    o["Ad"] = p.name;
    o["Soyad"] = "";
    o["AdSoyad"] = p.name;
    o["Cinsiyeti"] = 2;
    o["DogumTarihi"] = "";
    return o;
  });
}

FakeResponse FakeLilaServer::v4_plans(const FakeRequest& r) {
  if (!signed_in(r)) return lila_fake_html(v4_login_page());
  std::string ay, yil;
  std::vector<std::string> ids;
  try {
    auto j = nlohmann::json::parse(r.body);
    ay = j.at("filter").at("Ay").get<std::string>();
    yil = j.at("filter").at("Yil").get<std::string>();
    ids = j.at("filter").at("PersonelID").get<std::vector<std::string>>();
  } catch (const std::exception& e) {
    return refuse(std::string("plans body: ") + e.what());
  }
  std::string list;
  for (const auto& id : ids) list += (list.empty() ? "\"" : ",\"") + id + "\"";
  std::string want = fmt::format(R"({{"filter":{{"Ay":"{}","DerslikID":[],"OgrenciID":[],"PersonelID":[{}],"Yil":"{}"}}}})",
                                 ay, list, yil);
  if (r.body != want) return refuse("plans body " + r.body);
  std::lock_guard lk(mu_);
  std::vector<std::string> expected;
  for (const auto& e : educators_) expected.push_back(std::to_string(e.sno));
  if (ids != expected) return refuse("plans PersonelID");
  std::string month = fmt::format("{}-{:02}", yil, std::stoi(ay));
  ojson arr = ojson::array();
  for (const auto& l : lessons_) {
    if (!l.date.starts_with(month)) continue;
    ojson item;
    item["SNO"] = l.id;
    item["SaatAd"] = l.saat_ad;
    item["Tarih"] = lila_fake_dmy(l.date);
    item["SeansAd"] = "Bireysel";
    item["DerslikAd"] = "Derslik 1";
    item["ProgramAd"] = "Program";
    item["ModulAd"] = "Modül";
    item["BolumAd"] = "Bölüm";
    ojson st = ojson::array();
    for (auto sno : l.students) {
      std::string name;
      for (const auto& s : students_)
        if (s.sno == sno) name = s.name;
      st.push_back(ojson{{"AdSoyad", name}, {"OgrenciID", sno}});
    }
    item["Ogrenciler"] = std::move(st);
    std::string ename;
    for (const auto& e : educators_)
      if (e.sno == l.educator) ename = e.name;
    item["Personeller"] = ojson::array({ojson{{"AdSoyad", ename}, {"PersonelID", l.educator}}});
    arr.push_back(ojson{{"cssClass", l.css_class}, {"data_item", std::move(item)}});
  }
  ojson env;
  env["d"] = ojson{{"total", arr.size()}, {"rows", std::move(arr)}, {"Error", false}, {"ErrorMessage", ""}};
  return FakeResponse::json(env.dump());
}

FakeResponse FakeLilaServer::v4_hour_definitions(const FakeRequest& r) {
  if (!signed_in(r)) return lila_fake_html(v4_login_page());
  std::int64_t page = 0, rows = 0;
  std::string why;
  if (!lila_fake_v4_query(r.query, R"({"Ad":"","FirmaID":0,"SNO":0})", page, rows, why)) return refuse("hours " + why);
  std::lock_guard lk(mu_);
  return lila_fake_envelope(hours_.size(), page, rows, [&](std::size_t i) {
    const auto& h = hours_[i];
    ojson o;
    o["SNO"] = static_cast<std::int64_t>(i + 1);
    o["Ad"] = h.ad;
    o["MebbisSaat"] = h.hour;
    // One of the two as a JSON number, as some servers send it.
    if (!h.minute.empty() && std::all_of(h.minute.begin(), h.minute.end(), ::isdigit)) o["MebbisDakika"] = std::stoi(h.minute);
    else o["MebbisDakika"] = h.minute;
    o["MebbisAd"] = h.mebbis_ad;
    o["Sira"] = static_cast<std::int64_t>(i);
    o["Durum"] = 1;
    return o;
  });
}

FakeResponse FakeLilaServer::v4_student_hours(const FakeRequest& r) {
  if (!signed_in(r)) return lila_fake_html(v4_login_page());
  std::string bas;
  int ay = 0, yil = 0;
  std::int64_t page = 0;
  try {
    auto j = nlohmann::json::parse(r.body);
    bas = j.at("filter").at("BasTarih").get<std::string>();
    ay = j.at("filter").at("Ay").get<int>();
    yil = j.at("filter").at("Yil").get<int>();
    page = j.at("selector").at("page").get<std::int64_t>();
  } catch (const std::exception& e) {
    return refuse(std::string("hours body: ") + e.what());
  }
  std::string want = fmt::format(
      R"({{"filter":{{"Ay":{},"BasTarih":"{}","BitTarih":"{}","DersSure":40,"DerslikAd":null,"FirmaID":0,"OgrenciAdSoyad":null,"PersonelAdSoyad":null,"Yil":{}}},"selector":{{"order":"asc","page":{},"rows":500,"sort":null}}}})",
      ay, bas, bas, yil, page);
  if (r.body != want) return refuse("student hours body " + r.body);
  std::lock_guard lk(mu_);
  std::vector<ojson> all;
  for (const auto& l : lessons_) {
    if (lila_fake_dmy(l.date) != bas) continue;
    std::string ename;
    for (const auto& e : educators_)
      if (e.sno == l.educator) ename = e.name;
    for (std::size_t k = 0; k < l.students.size(); ++k) {
      std::int64_t place = l.id * 100 + static_cast<std::int64_t>(k);
      ojson o;
      o["PlanID"] = l.id;
      o["PlanOgrenciID"] = place;
      o["OgrenciID"] = l.students[k];
      o["Tarih"] = bas;
      o["SaatAd"] = l.saat_ad;
      o["DersSaatAd"] = l.saat_ad;
      auto rec = recorded_.find(place);
      if (rec != recorded_.end()) {
        o["DersSaat"] = rec->second.substr(0, 2);
        o["DersDakika"] = rec->second.substr(3, 2);
      } else {
        o["DersSaat"] = nullptr;
        o["DersDakika"] = nullptr;
      }
      std::string sname, tc;
      for (const auto& s : students_)
        if (s.sno == l.students[k]) sname = s.name, tc = s.identity_number;
      o["OgrenciAdSoyad"] = sname;
      o["TcKimlikNo"] = tc;
      o["PersonelAdSoyad"] = ename;
      o["SeansAd"] = "Bireysel";
      o["DerslikAd"] = nullptr;
      o["CameraGirisTarih"] = "";
      all.push_back(std::move(o));
    }
  }
  return lila_fake_envelope(all.size(), page, 500, [&](std::size_t i) { return all[i]; });
}

FakeResponse FakeLilaServer::v4_saat_page(const FakeRequest& r) {
  if (r.query != "PID=35201") return refuse("saat page query " + r.query);
  if (!signed_in(r)) return lila_fake_html(v4_login_page());
  std::lock_guard lk(mu_);
  std::string script = ajax_save_ ? "<script>function kaydet(){ $.BKDSSaatUpdate (veri); }</script>" : "";
  return lila_fake_html(fmt::format(
      "<html><body><form method=\"post\" action=\"./DersSaatGiris.aspx?PID=35201\" id=\"DersSaatGiris\">\n"
      "<input type=\"hidden\" name=\"__VIEWSTATE\" value=\"{}\" />\n<input type=\"hidden\" name=\"__VIEWSTATEGENERATOR\" value=\"{}\" />\n"
      "<input type=\"hidden\" name=\"__EVENTVALIDATION\" value=\"{}\" />\n{}</form></body></html>",
      kLilaViewState, kLilaGenerator, kLilaValidation, script));
}

FakeResponse FakeLilaServer::v4_saat_save(const FakeRequest& r) {
  if (r.query != "PID=35201") return refuse("saat save query " + r.query);
  if (!signed_in(r)) return lila_fake_html(v4_login_page());
  auto f = lila_fake_form(r.body);
  bool ajax;
  {
    std::lock_guard lk(mu_);
    ajax = ajax_save_;
  }
  std::vector<std::string> names = {"__VIEWSTATE", "__VIEWSTATEGENERATOR", "__EVENTVALIDATION", "Ay", "Yil", "txtBasTar",
                                    "txtBitTar", "txtOgrenci", "txtPersonel", "txtDerslik", "ddlDersSure", "ctl16",
                                    "ctl17", "ctl18"};
  if (ajax) names.push_back("post_Item");
  else names.insert(names.end(), {"post_PlanID", "post_PlanOgrenciID", "post_OgrenciID"});
  if (f.size() != names.size()) return refuse("saat save: " + std::to_string(f.size()) + " fields");
  for (std::size_t i = 0; i < names.size(); ++i)
    if (f[i].first != names[i]) return refuse("saat save field " + f[i].first);
  if (f[0].second != kLilaViewState || f[1].second != kLilaGenerator || f[2].second != kLilaValidation)
    return refuse("saat save hidden values");
  static const std::regex two(R"(\d\d)");
  if (f[10].second != "40" || f[13].second != "Kayit" || !std::regex_match(f[11].second, two) ||
      !std::regex_match(f[12].second, two) || f[5].second != f[6].second || !f[7].second.empty())
    return refuse("saat save values");
  std::int64_t plan = 0, place = 0, student = 0;
  if (ajax) {
    if (r.headers.count("x-requested-with") == 0 || r.headers.at("x-requested-with") != "XMLHttpRequest")
      return refuse("saat save header");
    static const std::regex item(R"(\[\{"OgrenciID":(-?\d+),"PlanID":(-?\d+),"PlanOgrenciID":(-?\d+)\}\])");
    std::smatch m;
    if (!std::regex_match(f[14].second, m, item)) return refuse("post_Item " + f[14].second);
    student = std::stoll(m[1].str());
    plan = std::stoll(m[2].str());
    place = std::stoll(m[3].str());
  } else {
    plan = std::stoll(f[14].second);
    place = std::stoll(f[15].second);
    student = std::stoll(f[16].second);
  }
  std::lock_guard lk(mu_);
  bool found = false;
  for (const auto& l : lessons_) {
    if (l.id != plan) continue;
    std::size_t k = static_cast<std::size_t>(place - plan * 100);
    if (k < l.students.size() && l.students[k] == student && lila_fake_dmy(l.date) == f[5].second &&
        f[3].second == std::to_string(std::stoi(l.date.substr(5, 2))) && f[4].second == l.date.substr(0, 4))
      found = true;
  }
  if (!found) {
    if (ajax) return FakeResponse::json(R"({"Error":true,"ErrorMessage":"Kayıt bulunamadı"})");
    return lila_fake_html("<html><body>DersSaatGiris: kayıt bulunamadı</body></html>");
  }
  recorded_[place] = f[11].second + ":" + f[12].second;
  if (ajax) return FakeResponse::json(R"({"Error":false,"ErrorMessage":""})");
  return lila_fake_html("<html><body>DersSaatGiris kaydedildi</body></html>");
}

// ---- v6 ---------------------------------------------------------------------------------------

std::string FakeLilaServer::v6_login_page() const {
  std::string action;
  {
    std::lock_guard lk(mu_);
    action = form_action_.value_or(prefix_ + "/Account/Login");
  }
  return fmt::format(
      "<html><body><h1>Giriş</h1>\n<form action=\"{}\" method=\"post\">\n"
      "<input name=\"__RequestVerificationToken\" type=\"hidden\" value=\"{}\" />\n"
      "<input name=\"UserName\" type=\"text\" />\n<input name=\"Password\" type=\"password\" />\n"
      "<input name=\"RememberMe\" type=\"checkbox\" value=\"true\" />\n</form></body></html>",
      action, v6_login_token_);
}

FakeResponse FakeLilaServer::v6_root(const FakeRequest& r) {
  if (!signed_in(r)) return lila_fake_redirect(prefix_ + "/Account/Login?ReturnUrl=%2F");
  return lila_fake_html("<html><body>Lila 6 Ana Sayfa</body></html>");
}

FakeResponse FakeLilaServer::v6_account(const FakeRequest&) { return lila_fake_html(v6_login_page()); }

FakeResponse FakeLilaServer::v6_login(const FakeRequest& r) {
  {
    std::lock_guard lk(mu_);
    if (login_redirect_) return lila_fake_redirect(*login_redirect_, 307);
  }
  auto f = lila_fake_form(r.body);
  if (f.size() != 4 || f[0].first != "UserName" || f[1].first != "Password" || f[2].first != "RememberMe" ||
      f[3].first != "__RequestVerificationToken")
    return refuse("v6 login fields " + r.body);
  if (f[2].second != "false" || f[3].second != v6_login_token_) return refuse("v6 login values");
  if (f[0].second != user_ || f[1].second != password_) return lila_fake_html(v6_login_page());
  std::string token = new_session();
  FakeResponse resp = lila_fake_redirect(prefix_ + "/");
  resp.headers.emplace_back("Set-Cookie", "LilaSession=" + token + "; Path=/; HttpOnly");
  return resp;
}

FakeResponse FakeLilaServer::v6_people(const FakeRequest& r) {
  if (!signed_in(r)) return lila_fake_redirect(prefix_ + "/Account/Login?ReturnUrl=%2F");
  static const std::regex q(R"(PageSize=(\d+)&PageNumber=(\d+)&AyrilanGoster=false)");
  std::smatch m;
  if (!std::regex_match(r.query, m, q)) return refuse("people query " + r.query);
  std::size_t size = std::stoul(m[1].str());
  std::size_t page = std::stoul(m[2].str());
  bool students = r.path.ends_with("/Ogrenci");
  std::string controller = students ? "Ogrenci" : "Personel";
  std::lock_guard lk(mu_);
  if (ignore_page_number_) page = 1;
  const auto& list = students ? students_ : educators_;
  std::string html = "<html><body><table class=\"table\">\n<tr><th>İşlem</th><th>TC Kimlik</th><th>Adı</th><th>Soyadı</th><th>Sınıf</th></tr>\n";
  for (std::size_t i = (page - 1) * size; i < list.size() && i < page * size; ++i) {
    const auto& p = list[i];
    auto space = p.name.rfind(' ');
    std::string first = space == std::string::npos ? p.name : p.name.substr(0, space);
    std::string last = space == std::string::npos ? "" : p.name.substr(space + 1);
    html += fmt::format(
        "<tr>\n  <td><a href=\"{}/{}/Edit/{}\">Düzenle</a></td>\n  <td>{}</td>\n  <td><span>{}</span></td>\n  <td>{}</td>\n  <td>5-A</td>\n</tr>\n",
        prefix_, controller, p.guid, p.identity_number, first, last);
  }
  html += "</table></body></html>";
  return lila_fake_html(std::move(html));
}

FakeResponse FakeLilaServer::v6_planning(const FakeRequest& r) {
  if (!signed_in(r)) return lila_fake_redirect(prefix_ + "/Account/Login?ReturnUrl=%2FYPlanlama");
  return lila_fake_html(fmt::format(
      "<html><body><form id=\"planlama\"><input name=\"__RequestVerificationToken\" type=\"hidden\" value=\"{}\" />\n"
      "<select id=\"EgitimTuruID\" name=\"EgitimTuruID\"><option value=\"\">Seçiniz</option><option value=\"{}\">Bireysel Eğitim</option></select>\n"
      "<select id=\"SeansTipi\" name=\"SeansTipi\"><option value=\"\">Seçiniz</option><option value=\"1\">Normal</option><option value=\"2\">Telafi</option></select>\n"
      "</form></body></html>",
      kPlanningToken, kEgitimTuruId));
}

namespace {

// Checks the ten leading fields of a planning form; the start and end dates on success.
bool lila_fake_planning_head(const Fields& f, std::string& start, std::string& end, std::string& why) {
  const char* names[] = {"Donem", "Start", "End", "EgitimTuruID", "SeansTipi", "ProgramID", "EgitimGrupID",
                         "EgitimSekliID", "SemtID", "__RequestVerificationToken"};
  if (f.size() < 10) {
    why = "planning form: " + std::to_string(f.size()) + " parts";
    return false;
  }
  for (std::size_t i = 0; i < 10; ++i)
    if (f[i].first != names[i]) {
      why = "planning part " + std::to_string(i) + ": " + f[i].first;
      return false;
    }
  static const std::regex ymd(R"(\d{4}-\d\d-\d\d)");
  start = f[1].second;
  end = f[2].second;
  if (!std::regex_match(start, ymd) || !std::regex_match(end, ymd) || f[0].second != start.substr(0, 7) ||
      f[3].second != FakeLilaServer::kEgitimTuruId || f[4].second != "1" || !f[5].second.empty() ||
      !f[6].second.empty() || !f[7].second.empty() || !f[8].second.empty() ||
      f[9].second != FakeLilaServer::kPlanningToken) {
    why = "planning values";
    return false;
  }
  return true;
}

}  // namespace

FakeResponse FakeLilaServer::v6_fill_personel(const FakeRequest& r) {
  if (!signed_in(r)) return lila_fake_redirect(prefix_ + "/Account/Login");
  std::string why, start, end;
  auto ct = r.headers.count("content-type") ? r.headers.at("content-type") : std::string();
  auto f = lila_fake_multipart(ct, r.body, why);
  if (!f) return refuse("FillPersonel " + why);
  if (!lila_fake_planning_head(*f, start, end, why) || f->size() != 10) return refuse("FillPersonel " + why);
  std::lock_guard lk(mu_);
  std::set<std::int64_t> busy;
  for (const auto& l : lessons_)
    if (l.date >= start && l.date < end) busy.insert(l.educator);
  std::string html = "<div class=\"personel-list\">\n";
  for (const auto& e : educators_) {
    if (!busy.count(e.sno)) continue;
    html += fmt::format(
        "<div><input type=\"checkbox\" name=\"PersonelID\" id=\"chbPer_{0}\" value=\"{0}\" />"
        "<label class=\"lbl\" for=\"chbPer_{0}\"> <b>{1}</b> </label></div>\n",
        e.guid, e.name);
  }
  html += "</div>";
  return lila_fake_html(std::move(html));
}

FakeResponse FakeLilaServer::v6_data_events(const FakeRequest& r) {
  if (!signed_in(r)) return lila_fake_redirect(prefix_ + "/Account/Login");
  std::string why, start, end;
  auto ct = r.headers.count("content-type") ? r.headers.at("content-type") : std::string();
  auto f = lila_fake_multipart(ct, r.body, why);
  if (!f) return refuse("DataEvents " + why);
  if (!lila_fake_planning_head(*f, start, end, why)) return refuse("DataEvents " + why);
  std::set<std::string> guids;
  for (std::size_t i = 10; i < f->size(); ++i) {
    if ((*f)[i].first != "PersonelID") return refuse("DataEvents part " + (*f)[i].first);
    guids.insert((*f)[i].second);
  }
  std::lock_guard lk(mu_);
  std::map<std::int64_t, const LilaFakePerson*> by_sno;
  for (const auto& e : educators_) by_sno[e.sno] = &e;
  std::map<std::int64_t, const LilaFakePerson*> student_by_sno;
  for (const auto& p : students_) student_by_sno[p.sno] = &p;
  ojson rows = ojson::array();
  for (const auto& l : lessons_) {
    if (l.date < start || l.date >= end) continue;
    auto found = by_sno.find(l.educator);
    const LilaFakePerson* educator = found == by_sno.end() ? nullptr : found->second;
    if (!educator || !guids.count(educator->guid)) continue;
    ojson ev;
    ev["id"] = "ev-" + std::to_string(l.id);
    ev["title"] = "Bireysel";
    ev["start"] = l.date + " " + l.start + ":00";
    int s = lila_fake_minutes(l.start), e = lila_fake_minutes(l.end);
    std::string end_date = e < s ? lila_fake_ymd_from(std::chrono::sys_days{std::chrono::year_month_day{
                                       std::chrono::year{std::stoi(l.date.substr(0, 4))},
                                       std::chrono::month{static_cast<unsigned>(std::stoi(l.date.substr(5, 2)))},
                                       std::chrono::day{static_cast<unsigned>(std::stoi(l.date.substr(8, 2)))}}} +
                                   std::chrono::days{1})
                             : l.date;
    ev["end"] = end_date + " " + l.end;
    ev["personelAd"] = educator->name;
    ev["derslikAd"] = "Derslik 1";
    ev["programAd"] = "Program";
    ev["modulAd"] = "Modül";
    ev["egitimTuruAd"] = "Bireysel Eğitim";
    ojson st = ojson::array();
    for (auto sno : l.students)
      if (auto p = student_by_sno.find(sno); p != student_by_sno.end())
        st.push_back(ojson{{"OgrenciAdSoyad", p->second->name}, {"OgrenciID", p->second->guid}});
    ev["ogrenci"] = std::move(st);
    ev["type"] = l.type;
    rows.push_back(std::move(ev));
  }
  ojson out;
  out["Rows"] = std::move(rows);
  out["Error"] = false;
  out["ErrorMessage"] = ojson::array();
  return FakeResponse::json(out.dump());
}

FakeResponse FakeLilaServer::v6_move_event(const FakeRequest& r) {
  if (!signed_in(r)) return lila_fake_redirect(prefix_ + "/Account/Login");
  std::string why;
  auto ct = r.headers.count("content-type") ? r.headers.at("content-type") : std::string();
  auto f = lila_fake_multipart(ct, r.body, why);
  if (!f) return refuse("MoveEvent " + why);
  const char* names[] = {"Donem", "Start", "End", "EgitimTuruID", "SeansTipi", "ProgramID", "EgitimGrupID",
                         "EgitimSekliID", "SemtID", "PersonelID", "__RequestVerificationToken", "Tarih", "ID"};
  if (f->size() != 13) return refuse("MoveEvent parts " + std::to_string(f->size()));
  for (std::size_t i = 0; i < 13; ++i)
    if ((*f)[i].first != names[i]) return refuse("MoveEvent part " + (*f)[i].first);
  const auto& v = *f;
  static const std::regex tarih_re(R"((\d{4}-\d\d)-\d\d \d\d:\d\d)");
  std::smatch m;
  if (!std::regex_match(v[11].second, m, tarih_re) || v[0].second != m[1].str() || v[1].second != m[1].str() + "-01" ||
      v[3].second != kEgitimTuruId || v[4].second != "1" || v[10].second != kPlanningToken)
    return refuse("MoveEvent values");
  int y = std::stoi(v[0].second.substr(0, 4)), mo = std::stoi(v[0].second.substr(5, 2));
  std::string next = mo == 12 ? fmt::format("{:04}-01-01", y + 1) : fmt::format("{:04}-{:02}-01", y, mo + 1);
  if (v[2].second != next) return refuse("MoveEvent End " + v[2].second);
  std::lock_guard lk(mu_);
  for (auto& l : lessons_) {
    if ("ev-" + std::to_string(l.id) != v[12].second) continue;
    const LilaFakePerson* educator = nullptr;
    for (const auto& e : educators_)
      if (e.sno == l.educator) educator = &e;
    if (!educator || educator->guid != v[9].second)
      return FakeResponse::json(R"({"Error":true,"ErrorMessage":["Eğitmen uyuşmuyor"]})");
    int duration = lila_fake_minutes(l.end) - lila_fake_minutes(l.start);
    l.date = v[11].second.substr(0, 10);
    l.start = v[11].second.substr(11, 5);
    l.end = lila_fake_hhmm(lila_fake_minutes(l.start) + duration);
    return FakeResponse::json(R"({"Error":false,"ErrorMessage":[]})");
  }
  return FakeResponse::json(R"({"Error":true,"ErrorMessage":["Etkinlik bulunamadı"]})");
}

std::string lila_fixture_guid(int kind, int n) { return fmt::format("{:08x}-0000-4000-8000-{:012x}", kind, n); }

std::vector<LilaFakePerson> lila_fixture_people(int kind, int count, const char* stem) {
  std::vector<LilaFakePerson> out;
  for (int i = 1; i <= count; ++i)
    out.push_back({kind * 1000 + i, lila_fixture_guid(kind, i), fmt::format("{} K{}", stem, i),
                   fmt::format("{:011}", 10000000000LL + kind * 1000 + i)});
  return out;
}

void seed_lila_fixture(FakeLilaServer& fake) {
  auto students = lila_fixture_people(1, 3, "Öğrenci");
  students[0].name = "Ayşe Işık";
  fake.set_students(students);
  fake.set_educators(lila_fixture_people(2, 2, "Eğitmen"));
  fake.set_hour_definitions({{"1. Ders", "9", "00", "Birinci"}, {"2. Ders", "10", "00", ""}});
  fake.set_lessons({
      {1, "2025-01-29", "09:00", "09:40", "1. Ders", 2001, {1001}, ""},
      {2, "2025-02-02", "10:00", "10:40", "2. Ders", 2002, {1002, 1003}, ""},
      {3, "2025-01-30", "11:00", "11:40", "11:00-11:40", 2001, {1001}, "Grup"},
      {4, "2025-01-30", "09:00", "09:40", "1. Ders", 2002, {1003}, ""},
      {5, "2025-02-03", "09:00", "09:40", "1. Ders", 2001, {1002}, ""},
  });
}

}  // namespace quorel::fakes
