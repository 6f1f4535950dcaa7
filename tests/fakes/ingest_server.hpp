// A loopback stand-in for the crash-report ingest service: records every request it receives.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace quorel::test {

struct RecordedRequest {
  std::string method;
  std::string target;
  std::map<std::string, std::string> headers;  // names in lower case
  std::string body;
};

class IngestServer {
 public:
  // Listens on 127.0.0.1:port (0: a free port); answers every request with `status`.
  explicit IngestServer(unsigned status = 200, std::uint16_t port = 0);
  ~IngestServer();
  std::uint16_t port() const { return port_; }
  std::vector<RecordedRequest> requests() const;
  // Waits up to `ms` milliseconds for at least n requests.
  bool wait_for(std::size_t n, int ms = 10000) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  std::uint16_t port_ = 0;
};

}  // namespace quorel::test
