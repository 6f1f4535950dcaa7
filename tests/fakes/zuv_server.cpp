#include "fakes/zuv_server.hpp"

#include "wire/json.hpp"
#include "zuv/records.hpp"

#include <algorithm>
#include <functional>

namespace quorel::fakes {

namespace {

constexpr const char* kLogin = "/api/users/login/";
constexpr const char* kRefresh = "/api/users/login/refresh/";
constexpr const char* kAccount = "/api/users/get-data/";
constexpr const char* kPeople = "/api/activities/bkmsy-individuals/";
constexpr const char* kActivities = "/api/activities/individual-activity/";

FakeResponse detail(int status, const std::string& text) {
  return FakeResponse::json(R"({"detail":")" + text + R"("})", status);
}

std::vector<std::pair<std::string, std::string>> query_params(const std::string& query) {
  std::vector<std::pair<std::string, std::string>> out;
  std::size_t at = 0;
  while (at <= query.size() && !query.empty()) {
    auto amp = query.find('&', at);
    auto part = query.substr(at, amp == std::string::npos ? std::string::npos : amp - at);
    auto eq = part.find('=');
    if (!part.empty()) out.emplace_back(part.substr(0, eq), eq == std::string::npos ? "" : part.substr(eq + 1));
    if (amp == std::string::npos) break;
    at = amp + 1;
  }
  return out;
}

std::optional<std::string> param(const std::vector<std::pair<std::string, std::string>>& params, const std::string& name) {
  for (const auto& [k, v] : params)
    if (k == name) return v;
  return std::nullopt;
}

std::optional<std::size_t> positive(const std::optional<std::string>& text) {
  auto digit = [](char c) { return c >= '0' && c <= '9'; };
  if (!text || text->empty() || text->size() > 9 || !std::all_of(text->begin(), text->end(), digit)) return std::nullopt;
  auto n = std::stoul(*text);
  return n == 0 ? std::nullopt : std::optional<std::size_t>(n);
}

}  // namespace

FakeZuvServer::FakeZuvServer(std::string username, std::string password, std::string address, std::uint16_t port)
    : http_(std::move(address), port), username_(std::move(username)), password_(std::move(password)) {
  http_.on("POST", kLogin, [this](const FakeRequest& r) { return login(r); });
  http_.on("POST", kRefresh, [this](const FakeRequest& r) { return refresh(r); });
  http_.on("GET", kAccount, [this](const FakeRequest& r) { return authorized(r, &FakeZuvServer::account); });
  http_.on("GET", kPeople, [this](const FakeRequest& r) { return authorized(r, &FakeZuvServer::individuals); });
  http_.on("GET", kActivities, [this](const FakeRequest& r) { return authorized(r, &FakeZuvServer::activities); });
}

void FakeZuvServer::set_individuals(std::vector<db::Individual> people) {
  std::lock_guard lk(mu_);
  people_ = std::move(people);
  page_cache_.clear();
}

void FakeZuvServer::set_activities(std::vector<db::Activity> activities) {
  std::lock_guard lk(mu_);
  arrived_ = std::move(activities);
  index_activities();
}

void FakeZuvServer::index_activities() {
  // Caller holds mu_.
  activities_ = arrived_;
  std::stable_sort(activities_.begin(), activities_.end(),
                   [](const db::Activity& a, const db::Activity& b) { return a.activity_time > b.activity_time; });
  for (auto& f : by_flag_) f.clear();
  for (auto& f : arrived_by_flag_) f.clear();
  for (std::size_t i = 0; i < activities_.size(); ++i) by_flag_[activities_[i].is_matched_manually ? 1 : 0].push_back(i);
  for (std::size_t i = 0; i < arrived_.size(); ++i) arrived_by_flag_[arrived_[i].is_matched_manually ? 1 : 0].push_back(i);
  page_cache_.clear();
}

void FakeZuvServer::set_account(std::int64_t id, std::optional<std::string> rem_name) {
  std::lock_guard lk(mu_);
  account_id_ = id;
  rem_name_ = std::move(rem_name);
}

std::vector<std::string> FakeZuvServer::issued_tokens() const {
  std::lock_guard lk(mu_);
  return issued_;
}

void FakeZuvServer::expire_access_tokens() {
  std::lock_guard lk(mu_);
  for (auto& [token, ok] : access_) ok = false;
}

void FakeZuvServer::expire_refresh_tokens() {
  std::lock_guard lk(mu_);
  for (auto& [token, ok] : refresh_) ok = false;
}

void FakeZuvServer::refuse_every_token(bool on) {
  std::lock_guard lk(mu_);
  refuse_all_ = on;
}

void FakeZuvServer::set_login_status(std::optional<int> status) {
  std::lock_guard lk(mu_);
  login_status_ = status;
}

void FakeZuvServer::script(const std::string& path, std::vector<FakeResponse> answers) {
  std::lock_guard lk(mu_);
  auto& q = scripts_[path];
  for (auto& a : answers) q.push_back(std::move(a));
}

void FakeZuvServer::refuse_ordering(std::optional<std::string> ordering, std::size_t from_page) {
  std::lock_guard lk(mu_);
  refused_ordering_ = std::move(ordering);
  refused_from_page_ = from_page;
  page_cache_.clear();
}

void FakeZuvServer::arrive_after_page(std::size_t page, std::vector<db::Activity> readings) {
  std::lock_guard lk(mu_);
  auto& q = arriving_[page];
  for (auto& a : readings) q.push_back(std::move(a));
}

void FakeZuvServer::set_link_base(std::string base) {
  std::lock_guard lk(mu_);
  link_base_ = std::move(base);
  page_cache_.clear();
}

std::size_t FakeZuvServer::count(const std::string& method, const std::string& path) const {
  std::size_t n = 0;
  for (const auto& r : http_.requests()) n += r.method == method && r.path == path;
  return n;
}

std::size_t FakeZuvServer::login_count() const { return count("POST", kLogin); }
std::size_t FakeZuvServer::refresh_count() const { return count("POST", kRefresh); }

std::optional<FakeResponse> FakeZuvServer::scripted(const std::string& path) {
  std::lock_guard lk(mu_);
  auto it = scripts_.find(path);
  if (it == scripts_.end() || it->second.empty()) return std::nullopt;
  auto answer = std::move(it->second.front());
  it->second.pop_front();
  return answer;
}

std::string FakeZuvServer::issue(const char* kind) {
  // Caller holds mu_.
  auto token = std::string(kind) + "-token-" + std::to_string(++next_token_) + "-zq7";
  issued_.push_back(token);
  return token;
}

FakeResponse FakeZuvServer::login(const FakeRequest& r) {
  if (auto s = scripted(r.path)) return *s;
  auto body = wire::read_text<zuv::ZuvLoginRequest>(r.body);
  if (!body) return detail(400, "bad request");
  std::lock_guard lk(mu_);
  if (login_status_) return FakeResponse{*login_status_, {}, ""};
  if (body->username != username_ || body->password != password_)
    return detail(401, "No active account found with the given credentials");
  zuv::LoginResponse out{issue("access"), issue("refresh")};
  access_[out.access] = true;
  refresh_[out.refresh] = true;
  return FakeResponse::json(wire::write(out));
}

FakeResponse FakeZuvServer::refresh(const FakeRequest& r) {
  if (auto s = scripted(r.path)) return *s;
  auto body = wire::read_text<zuv::ZuvRefreshRequest>(r.body);
  if (!body) return detail(400, "bad request");
  std::lock_guard lk(mu_);
  auto it = refresh_.find(body->refresh);
  if (it == refresh_.end() || !it->second) return detail(401, "Token is invalid or expired");
  zuv::ZuvRefreshResponse out{issue("access")};
  access_[out.access] = true;
  return FakeResponse::json(wire::write(out));
}

FakeResponse FakeZuvServer::authorized(const FakeRequest& r, FakeResponse (FakeZuvServer::*answer)(const FakeRequest&)) {
  if (auto s = scripted(r.path)) return *s;
  {
    std::lock_guard lk(mu_);
    auto h = r.headers.find("authorization");
    std::string token = h != r.headers.end() && h->second.starts_with("Bearer ") ? h->second.substr(7) : "";
    auto it = access_.find(token);
    if (refuse_all_ || it == access_.end() || !it->second) return detail(401, "Given token not valid for any token type");
  }
  return (this->*answer)(r);
}

FakeResponse FakeZuvServer::account(const FakeRequest&) {
  std::lock_guard lk(mu_);
  return FakeResponse::json(wire::write(zuv::UserData{account_id_, username_, rem_name_}));
}

FakeResponse FakeZuvServer::page(const FakeRequest& r, std::size_t total,
                                 const std::function<void(std::string&, std::size_t)>& item) {
  // Caller holds mu_.
  if (auto cached = page_cache_.find(r.target); cached != page_cache_.end()) return FakeResponse::json(cached->second);
  auto params = query_params(r.query);
  auto number = param(params, "page") ? positive(param(params, "page")) : std::optional<std::size_t>(1);
  auto size = param(params, "page_size") ? positive(param(params, "page_size")) : std::optional<std::size_t>(100);
  if (!number || !size) return detail(404, "Invalid page.");
  std::size_t first = (*number - 1) * *size;
  if (first >= total && !(total == 0 && *number == 1)) return detail(404, "Invalid page.");
  std::size_t last = std::min(total, first + *size);

  auto link = [&](std::size_t n) {
    std::string out = (link_base_.empty() ? http_.base_url() : link_base_) + r.path + "?";
    bool set = false;
    bool first_param = true;
    for (const auto& [k, v] : params) {
      out += first_param ? "" : "&";
      first_param = false;
      if (k == "page") {
        out += "page=" + std::to_string(n);
        set = true;
      } else {
        out += k + "=" + v;
      }
    }
    if (!set) out += std::string(first_param ? "" : "&") + "page=" + std::to_string(n);
    return wire::write(out);
  };
  std::string body = R"({"count":)" + std::to_string(total) + R"(,"next":)" +
                     (last < total ? link(*number + 1) : "null") + R"(,"previous":)" +
                     (*number > 1 ? link(*number - 1) : "null") + R"(,"results":[)";
  for (std::size_t i = first; i < last; ++i) {
    if (i > first) body += ',';
    item(body, i);
  }
  body += "]}";
  page_cache_[r.target] = body;
  return FakeResponse::json(std::move(body));
}

FakeResponse FakeZuvServer::individuals(const FakeRequest& r) {
  std::lock_guard lk(mu_);
  return page(r, people_.size(), [&](std::string& out, std::size_t i) { out += wire::write(people_[i]); });
}

FakeResponse FakeZuvServer::activities(const FakeRequest& r) {
  std::lock_guard lk(mu_);
  auto answer = activity_page(r);
  // Readings that come in while a walk pages through the list.
  auto params = query_params(r.query);
  auto number = param(params, "page") ? positive(param(params, "page")) : std::optional<std::size_t>(1);
  if (auto due = number ? arriving_.find(*number) : arriving_.end(); due != arriving_.end() && answer.status == 200) {
    for (auto& a : due->second) arrived_.push_back(std::move(a));
    arriving_.erase(due);
    index_activities();
  }
  return answer;
}

FakeResponse FakeZuvServer::activity_page(const FakeRequest& r) {
  // Caller holds mu_.
  if (auto cached = page_cache_.find(r.target); cached != page_cache_.end()) return FakeResponse::json(cached->second);
  auto params = query_params(r.query);
  auto flag = param(params, "is_matched_manually");
  auto ordering = param(params, "ordering");
  if (ordering && ordering == refused_ordering_) {
    auto number = param(params, "page") ? positive(param(params, "page")) : std::optional<std::size_t>(1);
    if (number.value_or(1) >= refused_from_page_) return FakeResponse::json(R"({"ordering":["Invalid ordering field."]})", 400);
  }
  if (ordering == "-id") {
    // Newest record first: the reverse of the order of arrival.
    if (!flag) {
      return page(r, arrived_.size(), [&](std::string& out, std::size_t i) { out += wire::write(arrived_[arrived_.size() - 1 - i]); });
    }
    const auto& chosen = arrived_by_flag_[*flag == "true" ? 1 : 0];
    return page(r, chosen.size(), [&](std::string& out, std::size_t i) {
      out += wire::write(arrived_[chosen[chosen.size() - 1 - i]]);
    });
  }
  if (!flag) {
    return page(r, activities_.size(), [&](std::string& out, std::size_t i) { out += wire::write(activities_[i]); });
  }
  // Filtered by the manual-match flag, newest activity time first.
  const auto& chosen = by_flag_[*flag == "true" ? 1 : 0];
  return page(r, chosen.size(), [&](std::string& out, std::size_t i) { out += wire::write(activities_[chosen[i]]); });
}

}  // namespace quorel::fakes
