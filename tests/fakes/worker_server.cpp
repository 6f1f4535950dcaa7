#include "fakes/worker_server.hpp"

#include "fakes/service_signature.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>

namespace quorel::fakes {

namespace {

std::string header(const FakeRequest& r, const std::string& name) {
  auto it = r.headers.find(name);
  return it == r.headers.end() ? std::string() : it->second;
}

// "YYYY-MM-DDTHH:MM:SS+00:00" within five minutes of now.
bool recent(const std::string& ts) {
  int y, mo, d, h, mi, s;
  char tail[16] = {};
  if (std::sscanf(ts.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d%15s", &y, &mo, &d, &h, &mi, &s, tail) != 7) return false;
  if (std::string(tail) != "+00:00") return false;
  std::tm tm{};
  tm.tm_year = y - 1900;
  tm.tm_mon = mo - 1;
  tm.tm_mday = d;
  tm.tm_hour = h;
  tm.tm_min = mi;
  tm.tm_sec = s;
  auto sent = timegm(&tm);
  auto now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
  return std::abs(static_cast<long long>(now - sent)) <= 300;
}

}  // namespace

std::string FakeWorkerServer::encode(const std::string& tenant) {
  static const char* d = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : tenant) {
    bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
                 c == '_' || c == '~';
    if (plain) {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(d[c >> 4]);
      out.push_back(d[c & 15]);
    }
  }
  return out;
}

FakeWorkerServer::FakeWorkerServer(WorkerKey key, std::uint16_t port) : http_("127.0.0.1", port), key_(key) {}

void FakeWorkerServer::accept_tenant(const std::string& tenant) {
  http_.on("PUT", "/tenants/" + encode(tenant) + "/config", [this](const FakeRequest& r) { return handle(r); });
}

void FakeWorkerServer::script(std::vector<FakeResponse> answers) {
  std::lock_guard lk(mu_);
  for (auto& a : answers) script_.push_back(std::move(a));
}

std::vector<WorkerReceived> FakeWorkerServer::received() const {
  std::lock_guard lk(mu_);
  return received_;
}

FakeResponse FakeWorkerServer::handle(const FakeRequest& r) {
  WorkerReceived got;
  got.method = r.method;
  got.path = r.path;
  got.x_tenant = header(r, "x-tenant");
  got.x_timestamp = header(r, "x-timestamp");
  got.body = r.body;
  got.content_type = header(r, "content-type");

  // The tenant header must name the tenant of the path, or a signature for one tenant could
  // change another's addresses.
  bool tenant_ok = true;
  if (r.path.starts_with("/tenants/") && r.path.ends_with("/config")) {
    std::string path_tenant = r.path.substr(std::string("/tenants/").size());
    path_tenant.resize(path_tenant.size() - std::string("/config").size());
    tenant_ok = got.x_tenant == path_tenant;
  }
  got.signature_ok = service_signature_ok(key_, r.method, r.path, got.x_tenant, got.x_timestamp, r.body,
                                          header(r, "x-signature")) &&
                     recent(got.x_timestamp) && tenant_ok;

  std::lock_guard lk(mu_);
  received_.push_back(got);
  if (!got.signature_ok) return FakeResponse::json(R"({"error":"bad signature"})", 401);
  FakeResponse out;
  if (!script_.empty()) {
    out = std::move(script_.front());
    script_.pop_front();
  } else if (r.path == "/screens/register" || r.path == "/screens/rotate") {
    auto body = nlohmann::json::parse(r.body, nullptr, false);
    std::string code = body.is_object() ? body.value(r.path == "/screens/register" ? "code" : "new_code", "") : "";
    out = FakeResponse::json(nlohmann::json{{"code", code}, {"producer_jwt", "jwt-" + code},
                                            {"relay_url", relay_url_}, {"presence_url", presence_url_}}
                                 .dump(),
                             r.path == "/screens/register" ? 201 : 200);
  } else if (r.method == "DELETE") {
    out = FakeResponse{204, {}, ""};
  } else {
    out = FakeResponse::json(R"({"ok":true})");
  }
  track(r, out.status);
  return out;
}

void FakeWorkerServer::track(const FakeRequest& r, int status) {
  if (status < 200 || status >= 300) return;
  auto body = nlohmann::json::parse(r.body, nullptr, false);
  auto text = [&](const char* key) {
    return body.is_object() && body.contains(key) && body[key].is_string() ? body[key].get<std::string>() : "";
  };
  if (r.path == "/screens/register") {
    codes_.push_back(text("code"));
  } else if (r.path == "/screens/rotate") {
    std::erase(codes_, text("old_code"));
    codes_.push_back(text("new_code"));
  } else if (r.method == "DELETE" && r.path.starts_with("/screens/")) {
    std::erase(codes_, r.path.substr(std::string("/screens/").size()));
  }
}

void FakeWorkerServer::accept_screens(std::string relay_url, std::string presence_url) {
  {
    std::lock_guard lk(mu_);
    relay_url_ = std::move(relay_url);
    presence_url_ = std::move(presence_url);
  }
  auto signed_route = [this](const FakeRequest& r) { return handle(r); };
  http_.on("POST", "/screens/register", signed_route);
  http_.on("POST", "/screens/rotate", signed_route);
  http_.on("DELETE", "/screens/*", signed_route);
  // Screen pages on any LAN origin read this answer, so it allows every origin.
  http_.on("GET", "/codes/*", [this](const FakeRequest& r) {
    std::lock_guard lk(mu_);
    auto code = r.path.substr(std::string("/codes/").size());
    auto answer = std::ranges::find(codes_, code) == codes_.end()
                      ? FakeResponse::json(R"({"error":"unknown_code"})", 404)
                      : FakeResponse::json(nlohmann::json{{"relay_url", relay_url_}, {"presence_url", presence_url_}}.dump());
    answer.headers.emplace_back("Access-Control-Allow-Origin", "*");
    return answer;
  });
}

std::vector<std::string> FakeWorkerServer::codes() const {
  std::lock_guard lk(mu_);
  return codes_;
}

}  // namespace quorel::fakes
