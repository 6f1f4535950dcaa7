#include "fakes/mobile_service.hpp"

#include "fakes/service_signature.hpp"

#include <nlohmann/json.hpp>

#include <cstdio>

namespace quorel::fakes {

namespace {

std::string mobile_fake_header(const FakeRequest& r, const std::string& name) {
  auto it = r.headers.find(name);
  return it == r.headers.end() ? std::string() : it->second;
}

}  // namespace

FakeMobileService::FakeMobileService(Key key, std::uint16_t port) : key_(key), http_("127.0.0.1", port) {
  for (const char* path : {"/mobile/register", "/push/notify"}) {
    http_.on("POST", path, [this](const FakeRequest& r) { return handle(r); });
  }
}

void FakeMobileService::set_addresses(std::string relay_url, std::string presence_url) {
  std::lock_guard lk(mu_);
  relay_url_ = std::move(relay_url);
  presence_url_ = std::move(presence_url);
}

void FakeMobileService::script_register(std::vector<Answer> answers) {
  std::lock_guard lk(mu_);
  script_.assign(answers.begin(), answers.end());
}

void FakeMobileService::set_push_status(int status) {
  std::lock_guard lk(mu_);
  push_status_ = status;
}

std::vector<FakeMobileService::Received> FakeMobileService::received() const {
  std::lock_guard lk(mu_);
  return received_;
}

FakeResponse FakeMobileService::handle(const FakeRequest& r) {
  Received got{r.path, mobile_fake_header(r, "x-tenant"), r.body, false};
  got.signature_ok = service_signature_ok(key_, "POST", r.path, got.tenant, mobile_fake_header(r, "x-timestamp"), r.body,
                                          mobile_fake_header(r, "x-signature"));

  std::lock_guard lk(mu_);
  received_.push_back(got);
  if (!got.signature_ok) return FakeResponse::json(R"({"error":"bad signature"})", 401);
  if (r.path == "/push/notify") return FakeResponse::json("{}", push_status_);

  Answer answer = Answer::link;
  if (!script_.empty()) {
    answer = script_.front();
    script_.pop_front();
  }
  switch (answer) {
    case Answer::conflict:
      return FakeResponse::json(R"({"error":"conflict"})", 409);
    case Answer::server_error:
      return FakeResponse::json(R"({"error":"internal"})", 500);
    case Answer::silence: {
      FakeResponse out;
      out.hang = true;
      return out;
    }
    case Answer::link:
    case Answer::missing_member:
      break;
  }
  ++issued_;
  const std::string n = std::to_string(issued_);
  nlohmann::json link{{"code", std::to_string(100000 + issued_)},
                      // Characters the relay address must percent-encode.
                      {"access_code", "oda+" + n + "/x"},
                      {"producer_jwt", "jwt." + n + "_t="},
                      {"relay_url", relay_url_},
                      {"presence_url", presence_url_}};
  if (answer == Answer::missing_member) link.erase("presence_url");
  return FakeResponse::json(link.dump());
}

}  // namespace quorel::fakes
