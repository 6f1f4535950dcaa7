#include "fakes/ingest_server.hpp"

#include "support/time_scale.hpp"

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <algorithm>
#include <cctype>

namespace quorel::test {

namespace asio = boost::asio;
namespace http = boost::beast::http;
using tcp = asio::ip::tcp;

struct IngestServer::Impl {
  asio::io_context ctx;
  tcp::acceptor acceptor{ctx};
  unsigned status = 200;
  mutable std::mutex mu;
  mutable std::condition_variable cv;
  std::vector<RecordedRequest> requests;
  std::thread thread;

  void serve() {
    for (;;) {
      boost::system::error_code ec;
      tcp::socket sock(ctx);
      acceptor.accept(sock, ec);
      if (ec) return;  // closed
      boost::beast::flat_buffer buf;
      http::request<http::string_body> req;
      http::read(sock, buf, req, ec);
      if (ec) continue;
      RecordedRequest r;
      r.method = std::string(req.method_string());
      r.target = std::string(req.target());
      for (const auto& f : req) {
        std::string name(f.name_string());
        std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
        r.headers[name] = std::string(f.value());
      }
      r.body = req.body();
      {
        std::lock_guard lk(mu);
        requests.push_back(std::move(r));
      }
      cv.notify_all();
      http::response<http::string_body> res{static_cast<http::status>(status), 11};
      res.set(http::field::content_type, "application/json");
      res.body() = R"({"id":"0"})";
      res.prepare_payload();
      http::write(sock, res, ec);
      sock.shutdown(tcp::socket::shutdown_both, ec);
    }
  }
};

IngestServer::IngestServer(unsigned status, std::uint16_t port) : impl_(std::make_unique<Impl>()) {
  impl_->status = status;
  tcp::endpoint ep(asio::ip::make_address("127.0.0.1"), port);
  impl_->acceptor.open(ep.protocol());
  impl_->acceptor.bind(ep);
  impl_->acceptor.listen();
  port_ = impl_->acceptor.local_endpoint().port();
  impl_->thread = std::thread([this] { impl_->serve(); });
}

IngestServer::~IngestServer() {
  boost::system::error_code ec;
  // Unblocks the accept: shutting the listening socket down makes accept fail at once.
  ::shutdown(impl_->acceptor.native_handle(), SHUT_RDWR);
  impl_->acceptor.close(ec);
  impl_->thread.join();
}

std::vector<RecordedRequest> IngestServer::requests() const {
  std::lock_guard lk(impl_->mu);
  return impl_->requests;
}

bool IngestServer::wait_for(std::size_t n, int ms) const {
  std::unique_lock lk(impl_->mu);
  return impl_->cv.wait_for(lk, test::scaled(std::chrono::milliseconds(ms)), [&] { return impl_->requests.size() >= n; });
}

}  // namespace quorel::test
