#include "fakes/loopback_clients.hpp"

#include "fakes/ws_link.hpp"
#include "support/time_scale.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/buffers_to_string.hpp>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

namespace quorel::fakes {

namespace asio = boost::asio;
namespace beast = boost::beast;

// ---- raw connection ---------------------------------------------------------------------------

RawConnection::RawConnection(std::uint16_t port) {
  fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) throw std::runtime_error("connect failed");
}

RawConnection::~RawConnection() {
  if (fd_ >= 0) ::close(fd_);
}

bool RawConnection::send(std::string_view bytes) {
  while (!bytes.empty()) {
    auto n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

std::string RawConnection::read_until(std::string_view needle, std::chrono::milliseconds limit) {
  std::string got;
  auto deadline = std::chrono::steady_clock::now() + test::scaled(limit);
  while (got.find(needle) == std::string::npos) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
    char buf[4096];
    auto n = ::recv(fd_, buf, sizeof buf, 0);
    if (n <= 0) break;
    got.append(buf, static_cast<std::size_t>(n));
  }
  return got;
}

bool RawConnection::closed_within(std::chrono::milliseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + test::scaled(limit);
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
    char buf[4096];
    auto n = ::recv(fd_, buf, sizeof buf, 0);
    if (n <= 0) return true;
  }
}

// ---- WebSocket client -------------------------------------------------------------------------

struct WsClient::Impl {
  asio::io_context ioc;
  WsLink ws{beast::tcp_stream(ioc)};

  // Runs one of the link's operations to its end.
  beast::error_code finish(asio::awaitable<beast::error_code> op) {
    beast::error_code result;
    asio::co_spawn(ioc, std::move(op), [&](std::exception_ptr e, beast::error_code ec) {
      if (e) std::rethrow_exception(e);
      result = ec;
    });
    ioc.restart();
    ioc.run();
    return result;
  }
};

WsClient::WsClient() : impl_(std::make_unique<Impl>()) {}
WsClient::~WsClient() = default;

int WsClient::connect(std::uint16_t port, const std::string& target,
                      const std::vector<std::pair<std::string, std::string>>& headers) {
  return connect_from("127.0.0.1", port, target, headers);
}

int WsClient::connect_from(const std::string& source, std::uint16_t port, const std::string& target,
                           const std::vector<std::pair<std::string, std::string>>& headers) {
  auto& ws = impl_->ws;
  ws.socket().open(asio::ip::tcp::v4());
  ws.socket().bind(asio::ip::tcp::endpoint(asio::ip::make_address(source), 0));
  ws.socket().connect(asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
  WsLink::Response res;
  // Host as browsers send it: with the port.
  impl_->finish(ws.handshake(res, "127.0.0.1:" + std::to_string(port), target, headers));
  return static_cast<int>(res.result_int());
}

std::optional<std::string> WsClient::read(std::chrono::milliseconds limit) {
  auto& ws = impl_->ws;
  beast::flat_buffer buffer;
  bool done = false;
  beast::error_code result;
  asio::co_spawn(impl_->ioc, ws.read(buffer), [&](std::exception_ptr e, beast::error_code ec) {
    if (e) std::rethrow_exception(e);
    done = true;
    result = ec;
  });
  impl_->ioc.restart();
  impl_->ioc.run_for(test::scaled(limit));
  if (!done) {
    // Nothing came: the connection is given up.
    ws.close_transport();
    impl_->ioc.restart();
    impl_->ioc.run();
    return std::nullopt;
  }
  if (result) {
    ended_ = true;
    return std::nullopt;
  }
  return beast::buffers_to_string(buffer.data());
}

bool WsClient::write(const std::string& text) {
  impl_->ws.text(true);
  return !impl_->finish(impl_->ws.write(asio::buffer(text)));
}

void WsClient::close() { impl_->finish(impl_->ws.close(boost::beast::websocket::close_code::normal)); }

}  // namespace quorel::fakes
