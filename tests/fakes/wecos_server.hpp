// A loopback WEÇOS web application for the grid reads: it checks every grid POST (query, cookie,
// content type, the XHR header and the decoded "data" body) and answers 400 on any deviation,
// serves fixture students, staff and lessons per day, and can expire the session (redirect to the
// sign-in page), fail with a status or redirect to another origin.
#pragma once

#include "fakes/http_server.hpp"

#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace quorel::fakes {

class FakeWecosServer {
 public:
  // Listens on 127.0.0.1:port (0: a free port).
  FakeWecosServer(std::string wecos_user = "u-123", std::string krm_kod = "K42", std::uint16_t port = 0);
  ~FakeWecosServer() { http_.stop(); }
  std::string base_url() const { return http_.base_url(); }
  FakeHttpServer& http() { return http_; }

  // Grid replies: the whole JSON text of each ("aaData" and, for lessons, "rowAttributes").
  void set_students(std::string reply);
  void set_staff(std::string reply);
  void set_lessons(std::string day_dmy, std::string reply);  // "05-03-2026"

  // echo: every grid request is refused 400 with a page that repeats it, session cookies included.
  enum class Mode { normal, expired, expired_body, error500, redirect_away, echo };
  // The sign-in page "/?act=login": its script sets the two cookies after `delay_ms`; `login` picks
  // a variant: "ok", "deleted" (wecos_user=deleted), "no_code" (no krm_kod) or "never".
  void set_login(std::string login, int delay_ms = 300);
  void set_mode(Mode m);
  // The grids asked for, in order: "Ogrkart", "Perkart" or "DnmTrp 05-03-2026"; a refused
  // request adds "refused: " and the reason.
  std::vector<std::string> log() const;

 private:
  FakeResponse answer(const FakeRequest& r);

  FakeHttpServer http_;
  std::string cookie_;
  mutable std::mutex mu_;
  std::string students_ = R"({"aaData":[]})";
  std::string staff_ = R"({"aaData":[]})";
  std::map<std::string, std::string> lessons_;
  Mode mode_ = Mode::normal;
  std::string login_ = "ok";
  int login_delay_ms_ = 300;
  std::string user_value_, code_value_;
  std::vector<std::string> log_;
};

}  // namespace quorel::fakes
