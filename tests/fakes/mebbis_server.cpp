#include "fakes/mebbis_server.hpp"

namespace quorel::fakes {

namespace {

std::string mebbis_fake_escape(const std::string& s) {
  std::string out;
  for (char c : s) {
    if (c == '<') out += "&lt;";
    else if (c == '&') out += "&amp;";
    else out += c;
  }
  return out;
}

FakeResponse mebbis_fake_html(std::string body) {
  return FakeResponse{200, {{"Content-Type", "text/html; charset=utf-8"}},
                      "<!doctype html><html><head><meta charset=\"utf-8\"></head><body>" + body + "</body></html>"};
}

}  // namespace

FakeMebbisServer::FakeMebbisServer(std::uint16_t port) : http_("127.0.0.1", port) {
  http_.on("GET", "/", [this](const FakeRequest&) {
    std::lock_guard lk(mu_);
    std::string script;
    if (login_delay_ms_ >= 0)
      script = "<script>setTimeout(() => { location.href = '/main.aspx'; }, " + std::to_string(login_delay_ms_) +
               ");</script>";
    return mebbis_fake_html("<form><input name=\"kullanici\"><input name=\"sifre\" type=\"password\"></form>" + script);
  });
  http_.on("GET", "/main.aspx", [](const FakeRequest&) { return mebbis_fake_html("<h1>MEBBİS</h1>"); });
  http_.on("GET", "/kurum/personel_liste.aspx", [this](const FakeRequest&) {
    std::lock_guard lk(mu_);
    return table(teachers_);
  });
  http_.on("GET", "/kurum/ogrenci_liste.aspx", [this](const FakeRequest&) {
    std::lock_guard lk(mu_);
    return table(students_);
  });
}

FakeResponse FakeMebbisServer::table(const Rows& rows) const {
  std::string html = "<table><thead><tr><th>T.C. Kimlik No</th><th>Adı Soyadı</th><th>Görevi</th></tr></thead><tbody>";
  for (const auto& [tc, name] : rows)
    html += "<tr><td>" + mebbis_fake_escape(tc) + "</td><td>" + mebbis_fake_escape(name) + "</td><td>-</td></tr>";
  return mebbis_fake_html(html + "</tbody></table>");
}

void FakeMebbisServer::set_teachers(Rows rows) {
  std::lock_guard lk(mu_);
  teachers_ = std::move(rows);
}
void FakeMebbisServer::set_students(Rows rows) {
  std::lock_guard lk(mu_);
  students_ = std::move(rows);
}
void FakeMebbisServer::set_login_delay_ms(int ms) {
  std::lock_guard lk(mu_);
  login_delay_ms_ = ms;
}

}  // namespace quorel::fakes
