#include "fakes/mobile_service.hpp"

#include <nlohmann/json.hpp>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <cstdio>

namespace quorel::fakes {

namespace {

std::string mobile_fake_hex(const unsigned char* p, unsigned n) {
  std::string out;
  char b[3];
  for (unsigned i = 0; i < n; ++i) {
    std::snprintf(b, sizeof b, "%02x", p[i]);
    out += b;
  }
  return out;
}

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
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned digest_len = 0;
  EVP_Digest(r.body.data(), r.body.size(), digest, &digest_len, EVP_sha256(), nullptr);
  const std::string message = "POST\n" + r.path + "\n" + got.tenant + "\n" + mobile_fake_header(r, "x-timestamp") +
                              "\n" + mobile_fake_hex(digest, digest_len);
  unsigned char mac[EVP_MAX_MD_SIZE];
  unsigned mac_len = 0;
  HMAC(EVP_sha256(), key_.data(), static_cast<int>(key_.size()), reinterpret_cast<const unsigned char*>(message.data()),
       message.size(), mac, &mac_len);
  const std::string expected = mobile_fake_hex(mac, mac_len);
  const std::string sent = mobile_fake_header(r, "x-signature");
  got.signature_ok = sent.size() == expected.size() && CRYPTO_memcmp(sent.data(), expected.data(), sent.size()) == 0;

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
