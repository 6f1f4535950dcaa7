// A loopback BKDS: the site ("/" and the sign-in page "/auth/login", whose script sets the
// "auth.refresh-token" cookie empty at once and with the token after a delay) and, on the same origin under "/api", the API: token
// refresh with rotation, the signed-in account's institution and the paged daily activity. Modes
// make the refresh refuse (401), the daily activity answer 404, or the refresh fail with 503 a
// number of times; one day's daily activity can answer late.
#pragma once

#include "fakes/http_server.hpp"

#include <mutex>
#include <string>
#include <vector>

namespace quorel::fakes {

struct FakeBkdsRow {
  std::string uuid;
  std::string full_name;
  std::string identity_number;  // empty: left out
  int individual_type = 0;      // 0: left out
  std::string first_entry;      // RFC 3339
  std::string last_exit;        // empty: none
  int session_count = 1;
};

class FakeBkdsServer {
 public:
  // Accepts `refresh_token` at first; every refresh hands out a new one and retires the old.
  // Listens on 127.0.0.1:port (0: a free port).
  explicit FakeBkdsServer(std::string refresh_token = "ref-1", std::string institution = "rem-42",
                          std::uint16_t port = 0);
  ~FakeBkdsServer() { http_.stop(); }
  std::string site_url() const { return http_.base_url(); }
  std::string api_url() const { return http_.base_url() + "/api"; }
  FakeHttpServer& http() { return http_; }

  void add_rows(std::vector<FakeBkdsRow> rows);
  void set_page_size_cap(int cap);               // the server's own page limit (default 100)
  void set_refresh_refused(bool refused);        // 401 on every refresh
  void set_refresh_failures(int count, int status = 503);  // the next `count` refreshes fail
  void set_daily_status(int status);             // 0: normal; else that status with a body
  void set_daily_failures(int count, int status);  // the next `count` daily reads fail
  void set_login_delay_ms(int ms);               // the sign-in page's cookie; -1: never set
  void set_day_delay(std::string day, int ms);   // the daily activity of `day` (YYYY-MM-DD) answers ms late
  std::string current_refresh_token() const;
  std::vector<std::string> tokens_seen() const;  // every refresh token presented, in order
  int refresh_calls() const;
  int daily_calls() const;

 private:
  FakeResponse daily(const FakeRequest& r);

  FakeHttpServer http_;
  mutable std::mutex mu_;
  std::string refresh_;
  std::string access_;
  std::string institution_;
  int generation_ = 1;
  std::vector<FakeBkdsRow> rows_;
  int page_cap_ = 100;
  bool refused_ = false;
  int failures_left_ = 0;
  int failure_status_ = 503;
  int daily_status_ = 0;
  int daily_failures_left_ = 0;
  int daily_failure_status_ = 503;
  int login_delay_ms_ = 300;
  std::string slow_day_;  // the day whose daily activity answers late; empty: none
  int slow_day_ms_ = 0;
  std::vector<std::string> seen_;
  int refresh_calls_ = 0;
  int daily_calls_ = 0;
};

}  // namespace quorel::fakes
