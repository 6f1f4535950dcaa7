// The maker's mobile service on 127.0.0.1: the link registration ("/mobile/register") and the
// lesson push ("/push/notify"), each refused 401 unless its x-signature verifies under the
// service key. Registrations answer a fresh link (install code, access code, producer token)
// naming the relay and presence addresses set here, or what the test scripted.
#pragma once

#include "fakes/http_server.hpp"

#include <array>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace quorel::fakes {

class FakeMobileService {
 public:
  using Key = std::array<std::uint8_t, 32>;
  enum class Answer { link, conflict, server_error, missing_member, silence };

  // Listens on 127.0.0.1:port (0: a free port).
  explicit FakeMobileService(Key key, std::uint16_t port = 0);
  ~FakeMobileService() { http_.stop(); }

  std::string base_url() const { return http_.base_url(); }
  FakeHttpServer& http() { return http_; }

  // The addresses the next links name.
  void set_addresses(std::string relay_url, std::string presence_url);
  // The answers of the next registrations, in order; then links again.
  void script_register(std::vector<Answer> answers);
  // The status of every push from now on (200 at first).
  void set_push_status(int status);

  struct Received {
    std::string path;
    std::string tenant;  // x-tenant as sent
    std::string body;
    bool signature_ok = false;
  };
  std::vector<Received> received() const;

 private:
  FakeResponse handle(const FakeRequest& r);
  Key key_;
  mutable std::mutex mu_;
  std::string relay_url_ = "wss://relay.invalid";
  std::string presence_url_;
  std::deque<Answer> script_;
  int push_status_ = 200;
  std::uint32_t issued_ = 0;
  std::vector<Received> received_;
  // Last, so it stops first: a request still being handled never meets members already gone.
  FakeHttpServer http_;
};

}  // namespace quorel::fakes
