// A loopback MEBBİS fixture site following the program's recorded contract: the sign-in page "/"
// whose script moves on to "/main.aspx" after a delay (the finished sign-in), and the educator and
// student list pages, each a table of "T.C. Kimlik No" and "Adı Soyadı" rows.
#pragma once

#include "fakes/http_server.hpp"

#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace quorel::fakes {

class FakeMebbisServer {
 public:
  using Rows = std::vector<std::pair<std::string, std::string>>;  // (identity number, name)
  // Listens on 127.0.0.1:port (0: a free port).
  explicit FakeMebbisServer(std::uint16_t port = 0);
  ~FakeMebbisServer() { http_.stop(); }
  std::string base_url() const { return http_.base_url(); }
  FakeHttpServer& http() { return http_; }
  void set_teachers(Rows rows);
  void set_students(Rows rows);
  void set_login_delay_ms(int ms);  // -1: the sign-in never finishes

 private:
  FakeResponse table(const Rows& rows) const;
  FakeHttpServer http_;
  mutable std::mutex mu_;
  Rows teachers_, students_;
  int login_delay_ms_ = 300;
};

}  // namespace quorel::fakes
