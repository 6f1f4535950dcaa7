#include "fakes/http_server.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <mutex>
#include <thread>

namespace quorel::fakes {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

FakeResponse FakeResponse::echo(const FakeRequest& request, int status) {
  std::string page = "<html><body><h1>" + std::to_string(status) + " Hata</h1><pre>\n" + request.method + " " +
                     request.target + "\n";
  // The headers that carry credentials first, as the pages that dump a session do.
  auto credential = [](const std::string& name) { return name == "cookie" || name == "authorization" || name.starts_with("x-"); };
  for (bool first : {true, false}) {
    for (const auto& [name, value] : request.headers) {
      if (credential(name) != first) continue;
      std::string upper = "HTTP_";
      for (char c : name) upper += c == '-' ? '_' : static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      page += upper + " => " + value + "\n";
      if (name == "authorization") {
        auto space = value.find(' ');
        page += "credential => " + (space == std::string::npos ? value : value.substr(space + 1)) + "\n";
      }
    }
  }
  page += "body => " + request.body + "\n</pre>\n2026-03-05T09:00:00.000+03:00  INFO quorel: yankı satırı\n</body></html>";
  return FakeResponse{status, {{"Content-Type", "text/html; charset=utf-8"}}, std::move(page)};
}

FakeResponse FakeResponse::json(std::string body, int status) {
  FakeResponse r;
  r.status = status;
  r.headers.emplace_back("Content-Type", "application/json");
  r.body = std::move(body);
  return r;
}

struct FakeHttpServer::Impl : std::enable_shared_from_this<Impl> {
  asio::io_context ctx;
  tcp::acceptor acceptor{ctx};
  std::string address;
  std::thread thread;
  mutable std::mutex mu;
  std::map<std::pair<std::string, std::string>, Handler> handlers;
  std::vector<FakeRequest> log;

  asio::awaitable<void> serve(tcp::socket socket) {
    beast::flat_buffer buffer;
    try {
      for (;;) {
        // Tests load whole populations through the control routes (ten thousand people is over a
        // megabyte, Beast's default limit).
        http::request_parser<http::string_body> parser;
        parser.body_limit(std::uint64_t{64} * 1024 * 1024);
        co_await http::async_read(socket, buffer, parser, asio::use_awaitable);
        http::request<http::string_body> req = parser.release();
        FakeRequest fr;
        fr.method = std::string(req.method_string());
        fr.target = std::string(req.target());
        auto q = fr.target.find('?');
        fr.path = fr.target.substr(0, q);
        fr.query = q == std::string::npos ? "" : fr.target.substr(q + 1);
        for (const auto& f : req) {
          std::string name(f.name_string());
          for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
          fr.headers[name] = std::string(f.value());
        }
        fr.body = req.body();
        Handler h;
        {
          std::lock_guard lk(mu);
          log.push_back(fr);
          auto it = handlers.find({fr.method, fr.path});
          if (it != handlers.end()) {
            h = it->second;
          } else {
            // "/prefix/*" routes: the longest prefix that matches serves.
            std::size_t best = 0;
            for (const auto& [key, handler] : handlers) {
              const auto& [m, p] = key;
              if (m != fr.method || !p.ends_with("/*")) continue;
              auto prefix = p.substr(0, p.size() - 1);
              if (fr.path.starts_with(prefix) && prefix.size() > best) {
                best = prefix.size();
                h = handler;
              }
            }
          }
        }
        FakeResponse out = h ? h(fr) : FakeResponse{404, {}, "not found"};
        if (out.drop) break;
        if (out.hang) {
          asio::steady_timer forever(co_await asio::this_coro::executor, std::chrono::hours(24));
          co_await forever.async_wait(asio::use_awaitable);
          co_return;
        }
        if (out.delay.count() > 0) {
          asio::steady_timer t(co_await asio::this_coro::executor, out.delay);
          co_await t.async_wait(asio::use_awaitable);
        }
        http::response<http::string_body> res{static_cast<http::status>(out.status), req.version()};
        // A name given once replaces the default; given again it is sent again (Set-Cookie).
        std::vector<std::string> named;
        for (const auto& [k, v] : out.headers) {
          if (std::find(named.begin(), named.end(), k) != named.end()) {
            res.insert(k, v);
          } else {
            res.set(k, v);
            named.push_back(k);
          }
        }
        res.body() = out.body;
        res.keep_alive(req.keep_alive());
        res.prepare_payload();
        co_await http::async_write(socket, res, asio::use_awaitable);
        if (!req.keep_alive()) break;
      }
    } catch (...) {
      // the client went away or the server stops
    }
    beast::error_code ec;
    socket.shutdown(tcp::socket::shutdown_both, ec);
  }

  asio::awaitable<void> accept_loop() {
    for (;;) {
      auto [ec, socket] = co_await acceptor.async_accept(asio::as_tuple(asio::use_awaitable));
      if (ec) co_return;
      asio::co_spawn(ctx, serve(std::move(socket)), asio::detached);
    }
  }
};

FakeHttpServer::FakeHttpServer(std::string address, std::uint16_t port) : impl_(std::make_shared<Impl>()) {
  impl_->address = address;
  tcp::endpoint ep(asio::ip::make_address(address), port);
  impl_->acceptor.open(ep.protocol());
  impl_->acceptor.set_option(tcp::acceptor::reuse_address(true));
  impl_->acceptor.bind(ep);
  impl_->acceptor.listen();
  asio::co_spawn(impl_->ctx, impl_->accept_loop(), asio::detached);
  impl_->thread = std::thread([impl = impl_] { impl->ctx.run(); });
}

FakeHttpServer::~FakeHttpServer() { stop(); }

void FakeHttpServer::stop() {
  impl_->ctx.stop();
  if (impl_->thread.joinable()) impl_->thread.join();
}

std::uint16_t FakeHttpServer::port() const { return impl_->acceptor.local_endpoint().port(); }

std::string FakeHttpServer::base_url() const {
  return "http://" + impl_->address + ":" + std::to_string(port());
}

void FakeHttpServer::on(std::string method, std::string path, Handler handler) {
  std::lock_guard lk(impl_->mu);
  impl_->handlers[{std::move(method), std::move(path)}] = std::move(handler);
}

std::vector<FakeRequest> FakeHttpServer::requests() const {
  std::lock_guard lk(impl_->mu);
  return impl_->log;
}

std::size_t FakeHttpServer::request_count() const {
  std::lock_guard lk(impl_->mu);
  return impl_->log.size();
}

void FakeHttpServer::clear_requests() {
  std::lock_guard lk(impl_->mu);
  impl_->log.clear();
}

}  // namespace quorel::fakes
