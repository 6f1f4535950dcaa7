// A client against a fresh loopback Zuv server.
#pragma once

#include "fakes/zuv_server.hpp"
#include "support/test_support.hpp"
#include "zuv/client.hpp"

#include <gtest/gtest.h>

namespace quorel::test {

class ZuvTest : public ::testing::Test {
 protected:
  fakes::FakeZuvServer server;
  zuv::ApiClient client = make_client(server.base_url());

  static zuv::ApiClient make_client(const std::string& base,
                                    std::chrono::milliseconds timeout = zuv::kRequestTimeout) {
    auto c = zuv::ApiClient::create(base, timeout);
    if (!c) throw std::runtime_error(c.error());
    return std::move(*c);
  }
  void hold_credentials() { client.set_credentials(server.username(), server.password()); }
  void hold_credentials(const zuv::ApiClient& c) const { c.set_credentials(server.username(), server.password()); }

  static fakes::FakeResponse status(int code, std::string body = R"({"detail":"x"})") {
    return fakes::FakeResponse::json(std::move(body), code);
  }
  static fakes::FakeResponse slow(std::chrono::milliseconds delay) {
    auto r = fakes::FakeResponse::json(R"({"id":1,"username":"kurum"})");
    r.delay = delay;
    return r;
  }
  static fakes::FakeResponse hang() {
    fakes::FakeResponse r;
    r.hang = true;
    return r;
  }
  static fakes::FakeResponse drop() {
    fakes::FakeResponse r;
    r.drop = true;
    return r;
  }
};

inline std::string text(const zuv::ApiError& e) { return zuv::to_string(e); }

}  // namespace quorel::test
