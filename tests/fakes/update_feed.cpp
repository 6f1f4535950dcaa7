#include "fakes/update_feed.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>

#include <fmt/format.h>

#include <cstdlib>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>

namespace quorel::fakes {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;

namespace {

void run_openssl(const std::string& args) {
  auto cmd = "openssl " + args + " >/dev/null 2>&1";
  if (std::system(cmd.c_str()) != 0) throw std::runtime_error("openssl failed: " + cmd);
}

}  // namespace

TlsFiles make_tls_files(const std::filesystem::path& folder) {
  std::filesystem::create_directories(folder);
  TlsFiles f{folder / "feed-ca.pem", folder / "feed-cert.pem", folder / "feed-key.pem"};
  const auto ca_key = folder / "feed-ca-key.pem";
  const auto csr = folder / "feed.csr";
  const auto ext = folder / "feed.ext";
  run_openssl(fmt::format("req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 2 -subj /CN=quorel-test-ca "
                          "-keyout '{}' -out '{}'",
                          ca_key.string(), f.ca.string()));
  run_openssl(fmt::format("req -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -subj /CN=localhost -keyout '{}' -out '{}'",
                          f.key.string(), csr.string()));
  {
    std::FILE* out = std::fopen(ext.c_str(), "w");
    if (!out) throw std::runtime_error("cannot write " + ext.string());
    std::fputs("subjectAltName=IP:127.0.0.1,DNS:localhost\nbasicConstraints=critical,CA:FALSE\n"
               "extendedKeyUsage=serverAuth\n", out);
    std::fclose(out);
  }
  run_openssl(fmt::format("x509 -req -in '{}' -CA '{}' -CAkey '{}' -CAcreateserial -days 2 -extfile '{}' -out '{}'",
                          csr.string(), f.ca.string(), ca_key.string(), ext.string(), f.cert.string()));
  return f;
}

struct FakeUpdateFeed::Impl {
  asio::io_context io;
  ssl::context tls{ssl::context::tls_server};
  tcp::acceptor acceptor{io};
  std::thread thread;
  mutable std::mutex mu;
  std::string manifest = R"({"version":"0.0.0"})";
  std::shared_ptr<const std::string> package = std::make_shared<const std::string>();
  int pieces = 0;
  std::optional<std::uint64_t> announced;
  std::vector<FakeRequest> log;

  asio::awaitable<void> serve(tcp::socket socket) {
    using asio::use_awaitable;
    try {
      ssl::stream<tcp::socket> stream(std::move(socket), tls);
      co_await stream.async_handshake(ssl::stream_base::server, use_awaitable);
      beast::flat_buffer buffer;
      beast::http::request_parser<beast::http::string_body> parser;
      parser.body_limit(std::uint64_t{600} * 1024 * 1024);
      co_await beast::http::async_read(stream, buffer, parser, use_awaitable);
      auto req = parser.release();
      FakeRequest fr;
      fr.method = std::string(req.method_string());
      fr.target = std::string(req.target());
      fr.path = fr.target.substr(0, fr.target.find('?'));
      for (const auto& f : req) {
        std::string name(f.name_string());
        for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        fr.headers[name] = std::string(f.value());
      }
      std::string manifest_now;
      std::shared_ptr<const std::string> package_now;
      int pieces_now = 0;
      std::optional<std::uint64_t> announced_now;
      {
        std::lock_guard lk(mu);
        log.push_back(fr);
        manifest_now = manifest;
        package_now = package;
        pieces_now = pieces;
        announced_now = announced;
      }
      auto head = [](std::string_view status, std::string_view type, std::string_view extra) {
        return fmt::format("HTTP/1.1 {}\r\nContent-Type: {}\r\nConnection: close\r\n{}\r\n", status, type, extra);
      };
      if (fr.method == "POST" && (fr.path == "/__control/manifest" || fr.path == "/__control/package")) {
        {
          std::lock_guard lk(mu);
          if (fr.path == "/__control/manifest") {
            manifest = req.body();
          } else {
            package = std::make_shared<const std::string>(std::move(req.body()));
            auto q = fr.target.find("pieces=");
            pieces = q == std::string::npos ? 0 : std::atoi(fr.target.c_str() + q + 7);
            announced.reset();
          }
        }
        auto out = head("200 OK", "application/json", "Content-Length: 11\r\n") + R"({"ok":true})";
        co_await asio::async_write(stream, asio::buffer(out), use_awaitable);
      } else if (fr.method == "GET" && fr.path == "/win-x64/latest.json") {
        auto out = head("200 OK", "application/json", fmt::format("Content-Length: {}\r\n", manifest_now.size())) +
                   manifest_now;
        co_await asio::async_write(stream, asio::buffer(out), use_awaitable);
      } else if (fr.method == "GET" && fr.path == "/packages/quorel.tar") {
        const auto& body = *package_now;
        if (pieces_now <= 0) {
          auto h = head("200 OK", "application/octet-stream",
                        fmt::format("Content-Length: {}\r\n", announced_now.value_or(body.size())));
          co_await asio::async_write(stream, asio::buffer(h), use_awaitable);
          co_await asio::async_write(stream, asio::buffer(body), use_awaitable);
        } else {
          auto h = head("200 OK", "application/octet-stream", "Transfer-Encoding: chunked\r\n");
          co_await asio::async_write(stream, asio::buffer(h), use_awaitable);
          const std::size_t n = static_cast<std::size_t>(pieces_now);
          for (std::size_t i = 0; i < n; ++i) {
            auto from = body.size() * i / n, to = body.size() * (i + 1) / n;
            if (to == from) continue;
            auto chunk = fmt::format("{:x}\r\n", to - from) + body.substr(from, to - from) + "\r\n";
            co_await asio::async_write(stream, asio::buffer(chunk), use_awaitable);
            // Apart in time, so the client sees each piece on its own.
            asio::steady_timer pause(io, std::chrono::milliseconds(40));
            co_await pause.async_wait(use_awaitable);
          }
          co_await asio::async_write(stream, asio::buffer(std::string_view("0\r\n\r\n")), use_awaitable);
        }
      } else {
        auto out = head("404 Not Found", "text/plain", "Content-Length: 9\r\n") + "not found";
        co_await asio::async_write(stream, asio::buffer(out), use_awaitable);
      }
      auto [ec] = co_await stream.async_shutdown(asio::as_tuple(use_awaitable));
      (void)ec;
    } catch (...) {
      // the client went away or the server stops
    }
  }

  asio::awaitable<void> accept_loop() {
    for (;;) {
      auto [ec, socket] = co_await acceptor.async_accept(asio::as_tuple(asio::use_awaitable));
      if (ec) co_return;
      asio::co_spawn(io, serve(std::move(socket)), asio::detached);
    }
  }
};

FakeUpdateFeed::FakeUpdateFeed(const TlsFiles& files, std::uint16_t port) : impl_(std::make_shared<Impl>()) {
  impl_->tls.use_certificate_chain_file(files.cert.string());
  impl_->tls.use_private_key_file(files.key.string(), ssl::context::pem);
  tcp::endpoint ep(asio::ip::make_address("127.0.0.1"), port);
  impl_->acceptor.open(ep.protocol());
  impl_->acceptor.set_option(tcp::acceptor::reuse_address(true));
  impl_->acceptor.bind(ep);
  impl_->acceptor.listen();
  asio::co_spawn(impl_->io, impl_->accept_loop(), asio::detached);
  impl_->thread = std::thread([impl = impl_] { impl->io.run(); });
}

FakeUpdateFeed::~FakeUpdateFeed() {
  impl_->io.stop();
  if (impl_->thread.joinable()) impl_->thread.join();
}

std::string FakeUpdateFeed::base_url() const {
  return "https://127.0.0.1:" + std::to_string(impl_->acceptor.local_endpoint().port());
}

std::string FakeUpdateFeed::package_url() const { return base_url() + "/packages/quorel.tar"; }

void FakeUpdateFeed::set_manifest(std::string json) {
  std::lock_guard lk(impl_->mu);
  impl_->manifest = std::move(json);
}

void FakeUpdateFeed::set_package(std::string bytes, int pieces) {
  std::lock_guard lk(impl_->mu);
  impl_->package = std::make_shared<const std::string>(std::move(bytes));
  impl_->pieces = pieces;
  impl_->announced.reset();
}

void FakeUpdateFeed::announce_length(std::uint64_t length) {
  std::lock_guard lk(impl_->mu);
  impl_->announced = length;
}

std::vector<FakeRequest> FakeUpdateFeed::requests() const {
  std::lock_guard lk(impl_->mu);
  return impl_->log;
}

}  // namespace quorel::fakes
