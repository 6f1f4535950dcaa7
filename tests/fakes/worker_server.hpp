// A loopback worker service: accepts the signed PUT of a tenant's relay and presence addresses
// only when the signature, made with its own copy of the service key, checks out and the
// timestamp is recent; refuses others with 401. Answers may be scripted.
#pragma once

#include "fakes/http_server.hpp"

#include <array>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

namespace quorel::fakes {

using WorkerKey = std::array<std::uint8_t, 32>;

struct WorkerReceived {
  std::string method;
  std::string path;  // as sent, still percent-encoded
  std::string x_tenant;
  std::string x_timestamp;
  std::string body;
  std::string content_type;
  bool signature_ok = false;
};

class FakeWorkerServer {
 public:
  // Listens on 127.0.0.1:port (0: any free port).
  explicit FakeWorkerServer(WorkerKey key, std::uint16_t port = 0);
  ~FakeWorkerServer() { http_.stop(); }

  std::string base_url() const { return http_.base_url(); }
  FakeHttpServer& http() { return http_; }

  // Serves PUT "/tenants/<tenant percent-encoded>/config" for this tenant.
  void accept_tenant(const std::string& tenant);
  // Serves the screen routes: POST "/screens/register" and "/screens/rotate", DELETE
  // "/screens/<code>" (signed), and GET "/codes/<code>" (unsigned, as the screen app asks), which
  // answers the relay and presence addresses for a code registered or rotated in here, else 404.
  void accept_screens(std::string relay_url = "wss://relay.test/ws", std::string presence_url = "wss://presence.test/ws");
  // The codes the fake holds as registered now.
  std::vector<std::string> codes() const;
  // The next correctly signed requests get these answers, one each, in order (default 200).
  void script(std::vector<FakeResponse> answers);

  std::vector<WorkerReceived> received() const;
  // Checks, journals and answers one request as the signed routes do.
  FakeResponse handle_signed(const FakeRequest& r) { return handle(r); }
  std::size_t count() const { return http_.request_count(); }

  // The tenant as the worker expects it in its paths and headers.
  static std::string encode(const std::string& tenant);

 private:
  FakeResponse handle(const FakeRequest& r);
  void track(const FakeRequest& r, int status);

  FakeHttpServer http_;
  WorkerKey key_;
  mutable std::mutex mu_;
  std::deque<FakeResponse> script_;
  std::vector<WorkerReceived> received_;
  std::vector<std::string> codes_;
  std::string relay_url_;
  std::string presence_url_;
};

}  // namespace quorel::fakes
