#include "fakes/bkds_server.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <map>

namespace quorel::fakes {

namespace {

std::map<std::string, std::string> bkds_fake_query(const std::string& q) {
  std::map<std::string, std::string> out;
  std::size_t start = 0;
  while (start < q.size()) {
    auto amp = q.find('&', start);
    std::string part = q.substr(start, amp == std::string::npos ? std::string::npos : amp - start);
    auto eq = part.find('=');
    if (eq != std::string::npos) out[part.substr(0, eq)] = part.substr(eq + 1);
    if (amp == std::string::npos) break;
    start = amp + 1;
  }
  return out;
}

// The day at +03:00 of an RFC 3339 text the fixture wrote (offset +03:00 or Z).
std::string bkds_fake_local_day(const std::string& t) {
  if (t.size() >= 25 && t.compare(19, 6, "+03:00") == 0) return t.substr(0, 10);
  if (!t.empty() && t.back() == 'Z' && t.size() >= 20) {
    int hour = std::stoi(t.substr(11, 2));
    if (hour + 3 < 24) return t.substr(0, 10);
    // The next day: good enough for fixture days inside one month.
    std::string day = std::to_string(std::stoi(t.substr(8, 2)) + 1);
    return t.substr(0, 8) + (day.size() < 2 ? "0" + day : day);
  }
  return t.substr(0, 10);
}

}  // namespace

FakeBkdsServer::FakeBkdsServer(std::string refresh_token, std::string institution, std::uint16_t port)
    : http_("127.0.0.1", port), refresh_(std::move(refresh_token)), institution_(std::move(institution)) {
  http_.on("GET", "/", [](const FakeRequest&) {
    return FakeResponse{200, {{"Content-Type", "text/html; charset=utf-8"}}, "<html><body>BKDS</body></html>"};
  });
  http_.on("GET", "/auth/login", [this](const FakeRequest&) {
    std::lock_guard lk(mu_);
    // The site sets the cookie empty at once and fills it once the user has signed in.
    std::string script = "<script>document.cookie = 'auth.refresh-token=; path=/';";
    if (login_delay_ms_ >= 0)
      script += "setTimeout(() => { document.cookie = 'auth.refresh-token=" + refresh_ + "; path=/'; }, " +
                std::to_string(login_delay_ms_) + ");";
    script += "</script>";
    return FakeResponse{200, {{"Content-Type", "text/html; charset=utf-8"}}, "<html><body><form></form>" + script + "</body></html>"};
  });
  http_.on("POST", "/api/users/login/refresh/", [this](const FakeRequest& r) {
    std::lock_guard lk(mu_);
    ++refresh_calls_;
    auto body = nlohmann::json::parse(r.body, nullptr, false);
    std::string presented = body.is_object() ? body.value("refresh", "") : "";
    seen_.push_back(presented);
    if (failures_left_ > 0) {
      --failures_left_;
      return FakeResponse::json(R"({"detail":"unavailable"})", failure_status_);
    }
    if (refused_ || presented != refresh_) return FakeResponse::json(R"({"detail":"token_not_valid"})", 401);
    ++generation_;
    refresh_ = "ref-" + std::to_string(generation_);
    access_ = "acc-" + std::to_string(generation_);
    return FakeResponse::json(nlohmann::json{{"access", access_}, {"refresh", refresh_}}.dump());
  });
  http_.on("GET", "/api/users/get-data/", [this](const FakeRequest& r) {
    std::lock_guard lk(mu_);
    auto auth = r.headers.find("authorization");
    if (access_.empty() || auth == r.headers.end() || auth->second != "Bearer " + access_)
      return FakeResponse::json(R"({"detail":"not authenticated"})", 401);
    return FakeResponse::json(nlohmann::json{{"rem", {{"uuid", institution_}}}, {"username", "kurum"}}.dump());
  });
  http_.on("GET", "/api/activity/daily-activity/each-individual/", [this](const FakeRequest& r) { return daily(r); });
}

FakeResponse FakeBkdsServer::daily(const FakeRequest& r) {
  std::lock_guard lk(mu_);
  ++daily_calls_;
  auto auth = r.headers.find("authorization");
  if (access_.empty() || auth == r.headers.end() || auth->second != "Bearer " + access_)
    return FakeResponse::json(R"({"detail":"not authenticated"})", 401);
  if (daily_status_ != 0) return FakeResponse::json(R"({"detail":"yok"})", daily_status_);
  if (daily_failures_left_ > 0) {
    --daily_failures_left_;
    return FakeResponse::json(R"({"detail":"meşgul"})", daily_failure_status_);
  }
  auto q = bkds_fake_query(r.query);
  if (q["rem"] != institution_) return FakeResponse::json(R"({"detail":"rem"})", 400);
  const std::string& start = q["start_date"];
  const std::string& end = q["end_date"];
  int page = q.count("page") ? std::stoi(q["page"]) : 1;
  int size = q.count("page_size") ? std::min(std::stoi(q["page_size"]), page_cap_) : page_cap_;
  std::vector<const FakeBkdsRow*> hits;
  for (const auto& row : rows_) {
    auto day = bkds_fake_local_day(row.first_entry);
    if (day >= start && day <= end) hits.push_back(&row);
  }
  nlohmann::json results = nlohmann::json::array();
  for (std::size_t i = static_cast<std::size_t>((page - 1) * size); i < hits.size() && results.size() < static_cast<std::size_t>(size); ++i) {
    const auto& row = *hits[i];
    nlohmann::json j{{"individual_uuid", row.uuid},
                     {"individual_full_name", row.full_name},
                     {"first_entry", row.first_entry},
                     {"last_exit", row.last_exit.empty() ? nlohmann::json(nullptr) : nlohmann::json(row.last_exit)},
                     {"session_count", row.session_count}};
    if (!row.identity_number.empty()) j["individual_identity_number"] = row.identity_number;
    if (row.individual_type != 0) j["individual_type"] = row.individual_type;
    results.push_back(std::move(j));
  }
  nlohmann::json out{{"count", hits.size()}, {"next", nullptr}, {"previous", nullptr}, {"results", results}};
  FakeResponse answer = FakeResponse::json(out.dump());
  if (!slow_day_.empty() && start == slow_day_) answer.delay = std::chrono::milliseconds(slow_day_ms_);
  return answer;
}

void FakeBkdsServer::add_rows(std::vector<FakeBkdsRow> rows) {
  std::lock_guard lk(mu_);
  for (auto& r : rows) rows_.push_back(std::move(r));
}
void FakeBkdsServer::set_page_size_cap(int cap) {
  std::lock_guard lk(mu_);
  page_cap_ = cap;
}
void FakeBkdsServer::set_refresh_refused(bool refused) {
  std::lock_guard lk(mu_);
  refused_ = refused;
}
void FakeBkdsServer::set_refresh_failures(int count, int status) {
  std::lock_guard lk(mu_);
  failures_left_ = count;
  failure_status_ = status;
}
void FakeBkdsServer::set_daily_status(int status) {
  std::lock_guard lk(mu_);
  daily_status_ = status;
}
void FakeBkdsServer::set_daily_failures(int count, int status) {
  std::lock_guard lk(mu_);
  daily_failures_left_ = count;
  daily_failure_status_ = status;
}
void FakeBkdsServer::set_login_delay_ms(int ms) {
  std::lock_guard lk(mu_);
  login_delay_ms_ = ms;
}
void FakeBkdsServer::set_day_delay(std::string day, int ms) {
  std::lock_guard lk(mu_);
  slow_day_ = std::move(day);
  slow_day_ms_ = std::max(ms, 0);
}
std::string FakeBkdsServer::current_refresh_token() const {
  std::lock_guard lk(mu_);
  return refresh_;
}
std::vector<std::string> FakeBkdsServer::tokens_seen() const {
  std::lock_guard lk(mu_);
  return seen_;
}
int FakeBkdsServer::refresh_calls() const {
  std::lock_guard lk(mu_);
  return refresh_calls_;
}
int FakeBkdsServer::daily_calls() const {
  std::lock_guard lk(mu_);
  return daily_calls_;
}

}  // namespace quorel::fakes
