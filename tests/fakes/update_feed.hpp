// A loopback HTTPS update feed for tests: the manifest at "/win-x64/latest.json", the package at
// "/packages/quorel.tar", sent whole with its Content-Length or in pieces without one. The
// certificates come from the openssl program, made at test time. From outside the process:
// POST /__control/manifest (the manifest's text) and POST /__control/package?pieces=N (the bytes).
#pragma once

#include "fakes/http_server.hpp"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace quorel::fakes {

struct TlsFiles {
  std::filesystem::path ca;    // the authority's certificate (PEM), to trust
  std::filesystem::path cert;  // the server's, for 127.0.0.1 and localhost
  std::filesystem::path key;
};

// Runs `openssl` to make an authority and a server certificate signed by it in `folder`;
// throws when openssl fails.
TlsFiles make_tls_files(const std::filesystem::path& folder);

class FakeUpdateFeed {
 public:
  // Listens on 127.0.0.1:port (0: a free port).
  explicit FakeUpdateFeed(const TlsFiles& tls, std::uint16_t port = 0);
  ~FakeUpdateFeed();
  FakeUpdateFeed(const FakeUpdateFeed&) = delete;
  FakeUpdateFeed& operator=(const FakeUpdateFeed&) = delete;

  std::string base_url() const;     // "https://127.0.0.1:port"
  std::string package_url() const;  // base_url() + "/packages/quorel.tar"
  void set_manifest(std::string json);
  // `pieces` 0: one reply with Content-Length; n: chunked, n writes a few milliseconds apart.
  void set_package(std::string bytes, int pieces = 0);
  // A Content-Length announced in place of the true one (with `pieces` 0).
  void announce_length(std::uint64_t length);
  std::vector<FakeRequest> requests() const;

 private:
  struct Impl;
  std::shared_ptr<Impl> impl_;
};

}  // namespace quorel::fakes
