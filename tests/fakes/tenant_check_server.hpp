// A loopback tenant-check service: GET on one path, answers from a script, then a default
// answer; records each query with its pairs form-decoded.
#pragma once

#include "fakes/http_server.hpp"

#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace quorel::fakes {

using QueryPairs = std::vector<std::pair<std::string, std::string>>;

class FakeTenantCheckServer {
 public:
  // Listens on 127.0.0.1:port (0: any free port).
  explicit FakeTenantCheckServer(std::uint16_t port = 0);
  ~FakeTenantCheckServer() { http_.stop(); }

  // The address to configure as the tenant-check URL.
  std::string url() const { return http_.base_url() + "/check"; }
  FakeHttpServer& http() { return http_; }

  // The answer once the script is used up (default: "no_match").
  void set_answer(FakeResponse answer);
  // The next requests get these answers, one each, in order.
  void script(std::vector<FakeResponse> answers);

  std::size_t count() const { return http_.request_count(); }
  // The query pairs of each request, decoded ("+" is a space, %XX a byte).
  std::vector<QueryPairs> queries() const;

  static FakeResponse no_match();
  static FakeResponse single(const std::string& kurum_adi, const std::string& mernis_kodu);
  static FakeResponse kurum_kodu_match(const std::string& kurum_adi, const std::string& mernis_kodu);
  // `candidates` is the JSON array text.
  static FakeResponse ambiguous(const std::string& candidates);

 private:
  FakeHttpServer http_;
  mutable std::mutex mu_;
  FakeResponse answer_;
  std::deque<FakeResponse> script_;
};

std::string form_decode(const std::string& text);

}  // namespace quorel::fakes
