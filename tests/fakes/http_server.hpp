// A loopback HTTP/1.1 server for tests: handlers by method and exact path, a record of every
// request, and responses that can be delayed or never sent. Beast stays in the .cpp.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace quorel::fakes {

struct FakeRequest {
  std::string method;
  std::string target;  // path and query as sent
  std::string path;
  std::string query;   // without the "?"
  std::map<std::string, std::string> headers;  // names in lower case
  std::string body;
};

struct FakeResponse {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  std::chrono::milliseconds delay{0};  // wait before answering
  bool hang = false;                   // never answer; the connection stays open until the server stops
  bool drop = false;                   // close the connection without answering

  static FakeResponse json(std::string body, int status = 200);
  // `status` with an error page that repeats the request as the debug pages of some servers do:
  // the request line, every header as "HTTP_NAME => value" (so "HTTP_COOKIE => a=1; b=2"; Cookie,
  // Authorization and X- headers first), the credential of an Authorization header alone, the
  // body, and a line that reads like one of the program's own log entries.
  static FakeResponse echo(const FakeRequest& request, int status);
};

class FakeHttpServer {
 public:
  using Handler = std::function<FakeResponse(const FakeRequest&)>;

  // Listens on address:port (port 0: any free port) at once, serving on its own thread.
  explicit FakeHttpServer(std::string address = "127.0.0.1", std::uint16_t port = 0);
  ~FakeHttpServer();
  // Ends serving and joins the thread; a fake whose handlers use its own members calls it first
  // in its destructor, since those members end before this server would.
  void stop();
  FakeHttpServer(const FakeHttpServer&) = delete;
  FakeHttpServer& operator=(const FakeHttpServer&) = delete;

  std::uint16_t port() const;
  std::string base_url() const;  // "http://address:port"

  // Replaces any handler of that method and path; a path ending in "/*" serves every path under
  // it that no exact route takes. Unknown routes answer 404.
  void on(std::string method, std::string path, Handler handler);
  std::vector<FakeRequest> requests() const;
  std::size_t request_count() const;
  void clear_requests();

 private:
  struct Impl;
  std::shared_ptr<Impl> impl_;
};

}  // namespace quorel::fakes
