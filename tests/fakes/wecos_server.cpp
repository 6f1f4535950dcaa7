#include "fakes/wecos_server.hpp"

#include <nlohmann/json.hpp>

namespace quorel::fakes {

namespace {

std::string wecos_fake_decode(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size()) {
      out += static_cast<char>(std::stoi(std::string(s.substr(i + 1, 2)), nullptr, 16));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

bool wecos_fake_encoded_strictly(std::string_view s) {
  for (unsigned char c : s) {
    bool plain = std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~' || c == '%';
    if (!plain) return false;
  }
  return true;
}

}  // namespace

FakeWecosServer::FakeWecosServer(std::string wecos_user, std::string krm_kod, std::uint16_t port)
    : http_("127.0.0.1", port), cookie_("krm_kod=" + krm_kod + "; wecos_user=" + wecos_user), user_value_(wecos_user), code_value_(krm_kod) {
  http_.on("POST", "/", [this](const FakeRequest& r) { return answer(r); });
  http_.on("GET", "/", [this](const FakeRequest& r) {
    if (r.query != "act=login") return FakeResponse{404, {}, "not found"};
    std::lock_guard lk(mu_);
    std::string sets;
    if (login_ == "ok" || login_ == "no_code") sets += "document.cookie = 'wecos_user=" + user_value_ + "; path=/';";
    if (login_ == "deleted") sets += "document.cookie = 'wecos_user=deleted; path=/';";
    if (login_ != "no_code" && login_ != "never") sets += "document.cookie = 'krm_kod=" + code_value_ + "; path=/';";
    return FakeResponse{200,
                        {{"Content-Type", "text/html; charset=utf-8"}},
                        "<html><body><form action=\"/?act=login\"><input name=KimlikDogrula></form><script>setTimeout(() => {" +
                            sets + "}, " + std::to_string(login_delay_ms_) + ");</script></body></html>"};
  });
}

void FakeWecosServer::set_login(std::string login, int delay_ms) {
  std::lock_guard lk(mu_);
  login_ = std::move(login);
  login_delay_ms_ = delay_ms;
}

void FakeWecosServer::set_students(std::string reply) {
  std::lock_guard lk(mu_);
  students_ = std::move(reply);
}
void FakeWecosServer::set_staff(std::string reply) {
  std::lock_guard lk(mu_);
  staff_ = std::move(reply);
}
void FakeWecosServer::set_lessons(std::string day, std::string reply) {
  std::lock_guard lk(mu_);
  lessons_[std::move(day)] = std::move(reply);
}
void FakeWecosServer::set_mode(Mode m) {
  std::lock_guard lk(mu_);
  mode_ = m;
}
std::vector<std::string> FakeWecosServer::log() const {
  std::lock_guard lk(mu_);
  return log_;
}

FakeResponse FakeWecosServer::answer(const FakeRequest& r) {
  std::lock_guard lk(mu_);
  if (mode_ == Mode::echo) return FakeResponse::echo(r, 400);
  auto refuse = [&](std::string why) {
    log_.push_back("refused: " + why);
    return FakeResponse{400, {}, why};
  };
  auto header = [&](const std::string& name) {
    auto it = r.headers.find(name);
    return it == r.headers.end() ? std::string("<none>") : it->second;
  };
  if (header("cookie") != cookie_) return refuse("cookie " + header("cookie"));
  if (header("content-type") != "application/x-www-form-urlencoded; charset=UTF-8") return refuse("content type");
  if (header("x-requested-with") != "XMLHttpRequest") return refuse("no XHR header");
  if (!r.body.starts_with("data=") || !wecos_fake_encoded_strictly(r.body.substr(5))) return refuse("body encoding");
  nlohmann::json data;
  try {
    data = nlohmann::json::parse(wecos_fake_decode(r.body.substr(5)));
  } catch (const std::exception&) {
    return refuse("body JSON");
  }
  std::map<std::string, nlohmann::json> v;
  std::vector<std::string> names;
  for (const auto& e : data) {
    if (!e.is_object() || e.size() != 2 || !e.contains("name") || !e.contains("value")) return refuse("body entry");
    names.push_back(e["name"]);
    v[e["name"]] = e["value"];
  }
  const std::vector<std::string> common{"sEcho",      "iColumns",   "sColumns",  "iDisplayStart", "iDisplayLength", "sSearch",
                                        "iSortCol_0", "sSortDir_0", "iSortingCols", "table_id",   "selected_fields"};
  if (names.size() < common.size() || !std::equal(common.begin(), common.end(), names.begin())) return refuse("body names");
  std::string cols = v["sColumns"];
  auto count = std::count(cols.begin(), cols.end(), ',') + 1;
  if (v["sEcho"] != 1 || v["iColumns"] != count || v["selected_fields"] != cols || v["iDisplayStart"] != 0 ||
      v["iDisplayLength"] != 5000 || v["sSearch"] != "" || v["iSortCol_0"] != 1 || v["sSortDir_0"] != "ASC" ||
      v["iSortingCols"] != 1)
    return refuse("body values");

  std::string table = v["table_id"];
  std::string reply;
  if (table == "Ogrkart" && r.query == "act=staff&act2=ogr_list&DevamDurum=1&__pg_id__=P1200&Aktif=1&grid=1&table_id=Ogrkart" &&
      names.size() == common.size()) {
    log_.push_back("Ogrkart");
    reply = students_;
  } else if (table == "Perkart" &&
             r.query == "act=staff&act2=per_list&DevamDurum=1&__pg_id__=P2200&Aktif=1&grid=1&table_id=Perkart" &&
             names.size() == common.size()) {
    log_.push_back("Perkart");
    reply = staff_;
  } else if (table == "DnmTrp" && names.size() == common.size() + 4 && names[11] == "act" && v["act"] == "programlar" &&
             names[12] == "act2" && v["act2"] == "EgitmenProgramlari" && names[13] == "__pg_id__" &&
             v["__pg_id__"] == "P3220" && names[14] == "Tarih") {
    std::string day = v["Tarih"];  // dd-mm-yyyy
    std::string donem = day.size() == 10 ? day.substr(6, 4) + day.substr(3, 2) : "?";
    if (r.query != "act=programlar&act2=EgitmenProgramlari&__pg_id__=P3220&Donem=" + donem + "&grid=1&table_id=DnmTrp")
      return refuse("lesson query " + r.query);
    log_.push_back("DnmTrp " + day);
    auto it = lessons_.find(day);
    reply = it == lessons_.end() ? R"({"aaData":[]})" : it->second;
  } else {
    return refuse("grid " + table + " at " + r.query);
  }
  switch (mode_) {
    case Mode::normal: break;
    case Mode::expired: return FakeResponse{302, {{"Location", "/?act=login"}}, ""};
    case Mode::expired_body: return FakeResponse{200, {}, "<a href=\"/?act=login\">KimlikDogrula</a>"};
    case Mode::error500: return FakeResponse{500, {}, "<html>?act=login KimlikDogrula</html>"};
    case Mode::redirect_away: return FakeResponse{302, {{"Location", "http://127.0.0.2:9/steal"}}, ""};
    case Mode::echo: break;
  }
  return FakeResponse::json(reply);
}

}  // namespace quorel::fakes
