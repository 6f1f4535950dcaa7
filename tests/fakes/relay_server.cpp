#include "fakes/relay_server.hpp"

#include "fakes/ws_names.hpp"
#include "fakes/ws_link.hpp"
#include "fakes/update_feed.hpp"
#include "support/time_scale.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/http/rfc7230.hpp>
#include <boost/beast/websocket/rfc6455.hpp>
#include <nlohmann/json.hpp>

#include <condition_variable>
#include <deque>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <array>
#include <cstdio>
#include <random>
#include <thread>
#include <variant>

namespace quorel::fakes {

namespace {

using namespace ws_names;

std::string relay_decode(std::string_view v) {
  std::string out;
  for (std::size_t i = 0; i < v.size(); ++i) {
    if (v[i] == '%' && i + 2 < v.size()) {
      unsigned x = 0;
      if (std::sscanf(std::string(v.substr(i + 1, 2)).c_str(), "%2x", &x) == 1) {
        out += static_cast<char>(x);
        i += 2;
        continue;
      }
    }
    out += v[i];
  }
  return out;
}

// A version 4 UUID, lower-case and hyphenated.
std::string relay_uuid() {
  static std::mt19937_64 rng{std::random_device{}()};
  std::array<unsigned char, 16> b{};
  for (auto& c : b) c = static_cast<unsigned char>(rng());
  b[6] = static_cast<unsigned char>((b[6] & 0x0F) | 0x40);
  b[8] = static_cast<unsigned char>((b[8] & 0x3F) | 0x80);
  char out[37];
  std::snprintf(out, sizeof out, "%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x", b[0], b[1],
                b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14], b[15]);
  return out;
}

std::map<std::string, std::string> relay_query(std::string_view target) {
  std::map<std::string, std::string> out;
  auto q = target.find('?');
  if (q == std::string_view::npos) return out;
  std::string_view rest = target.substr(q + 1);
  while (!rest.empty()) {
    auto amp = rest.find('&');
    auto pair = rest.substr(0, amp);
    auto eq = pair.find('=');
    out[std::string(pair.substr(0, eq))] = eq == std::string_view::npos ? "" : relay_decode(pair.substr(eq + 1));
    if (amp == std::string_view::npos) break;
    rest = rest.substr(amp + 1);
  }
  return out;
}

struct RelayClose {
  std::uint16_t code;
  std::string reason;
};
using RelayOut = std::variant<std::string, RelayClose>;

// One upgraded connection; its writes go through a queue served on the relay's thread.
struct RelayLink {
  virtual ~RelayLink() = default;
  virtual void push(RelayOut out) = 0;
  std::string code;
  std::string peer_id;  // viewers
  bool producer = false;
};

}  // namespace

struct FakeRelay::Impl : std::enable_shared_from_this<FakeRelay::Impl> {
  asio::io_context io;
  tcp::acceptor acceptor{io};
  std::optional<ssl::context> tls;
  std::filesystem::path ca_path;
  bool never_upgrade = false;
  bool phones = false;
  std::thread thread;

  mutable std::mutex mu;
  mutable std::condition_variable cv;
  Journal journal;
  bool silence = false;
  std::function<void(const Journal&)> changed;
  // Touched on the relay's thread only.
  std::map<std::string, std::shared_ptr<RelayLink>> producers;                     // by code
  std::map<std::string, std::map<std::string, std::shared_ptr<RelayLink>>> viewers;  // code → peer → link
  std::map<std::string, std::vector<std::shared_ptr<RelayLink>>> subscribers;        // presence: code → links
  std::shared_ptr<RelayLink> newest_producer;
  // Texts a test sent before any producer link was registered: a producer that counts itself
  // online may be a moment ahead of this side's accept, and they go to the first link instead.
  std::vector<std::string> early_to_producer;
  std::uint64_t next_peer = 0;

  template <class F>
  void note(F f) {
    std::function<void(const Journal&)> cb;
    Journal copy;
    {
      std::lock_guard lk(mu);
      f(journal);
      cb = changed;
      if (cb) copy = journal;
    }
    cv.notify_all();
    if (cb) cb(copy);
  }

  void from_producer(const std::shared_ptr<RelayLink>& link, const std::string& text) {
    note([&](Journal& j) { j.producer_texts.push_back(text); });
    auto j = nlohmann::json::parse(text, nullptr, false);
    auto& room = viewers[link->code];
    if (j.is_object() && j.contains("peer_id") && j["peer_id"].is_string()) {
      auto it = room.find(j["peer_id"].get<std::string>());
      if (it != room.end()) it->second->push(text);
      return;
    }
    for (auto& [peer, v] : room) v->push(text);
  }

  void from_viewer(const std::shared_ptr<RelayLink>& link, const std::string& text) {
    auto j = nlohmann::json::parse(text, nullptr, false);
    if (phones) {
      // A phone speaks only for itself: the relay names the sender.
      if (!j.is_object()) return;
      j["peer_id"] = link->peer_id;
      if (auto p = producers.find(link->code); p != producers.end()) p->second->push(j.dump());
      return;
    }
    if (!j.is_object() || j.value("t", "") != "ready") return;
    if (auto p = producers.find(link->code); p != producers.end()) {
      p->second->push(nlohmann::json{{"t", "ready"}, {"peer_id", link->peer_id}}.dump());
    }
  }

  struct Link final : RelayLink, std::enable_shared_from_this<Link> {
    Link(Impl& r, std::unique_ptr<WsLink> s) : relay(r), ws(std::move(s)), wake(r.io) {}
    Impl& relay;
    std::unique_ptr<WsLink> ws;
    asio::steady_timer wake;
    std::deque<RelayOut> out;
    bool done = false;

    void push(RelayOut o) override {
      out.push_back(std::move(o));
      wake.cancel();
    }

    asio::awaitable<void> writer() {
      auto self = this->shared_from_this();
      while (!done) {
        if (out.empty()) {
          wake.expires_at(asio::steady_timer::time_point::max());
          co_await wake.async_wait(kTuple);
          continue;
        }
        auto next = std::move(out.front());
        out.pop_front();
        if (auto* text = std::get_if<std::string>(&next)) {
          ws->text(true);
          if (co_await ws->write(asio::buffer(*text))) done = true;
        } else {
          auto& c = std::get<RelayClose>(next);
          websocket::close_reason cr;
          cr.code = static_cast<websocket::close_code>(c.code);
          cr.reason = c.reason.c_str();
          co_await ws->close(cr);
          done = true;
        }
      }
    }

    asio::awaitable<void> reader(bool silent) {
      auto self = this->shared_from_this();
      if (silent) {
        // Reads nothing: pings go unanswered and the link falls silent.
        asio::steady_timer never(relay.io, std::chrono::hours(1));
        co_await never.async_wait(kTuple);
        co_return;
      }
      beast::flat_buffer buffer;
      for (;;) {
        buffer.clear();
        if (co_await ws->read(buffer)) break;
        auto text = beast::buffers_to_string(buffer.data());
        if (producer) {
          relay.from_producer(self, text);
        } else if (!code.empty()) {
          relay.from_viewer(self, text);
        }
      }
      done = true;
      wake.cancel();
      relay.gone(self);
    }
  };

  void gone(const std::shared_ptr<RelayLink>& link) {
    if (link->producer) {
      auto it = producers.find(link->code);
      if (it != producers.end() && it->second == link) producers.erase(it);
      note([](Journal& j) { --j.producers_open; });
      return;
    }
    auto& room = viewers[link->code];
    room.erase(link->peer_id);
    if (phones) return;
    if (auto p = producers.find(link->code); p != producers.end()) {
      p->second->push(nlohmann::json{{"t", "peer_left"}, {"peer_id", link->peer_id}}.dump());
    }
  }

  std::size_t send_to_subscribers(const std::string& code, const std::string& text) {
    auto it = subscribers.find(code);
    if (it == subscribers.end()) return 0;
    for (auto& link : it->second) link->push(text);
    return it->second.size();
  }

  asio::awaitable<void> serve(std::unique_ptr<WsLink> stream, beast::flat_buffer buffer) {
    WsLink::Request req;
    if (co_await stream->read_request(buffer, req)) co_return;
    const std::string target(req.target());
    auto query = relay_query(target);
    const std::string path = target.substr(0, target.find('?'));
    if (!websocket::is_upgrade(req)) {
      // The presence control: plain HTTP on the same port.
      WsLink::Response res;
      res.version(req.version());
      res.keep_alive(false);
      res.set(beast::http::field::content_type, "application/json");
      if (path == "/__control/send" && req.method() == beast::http::verb::post) {
        res.result(beast::http::status::ok);
        res.body() = nlohmann::json{{"sent", send_to_subscribers(query["code"], req.body())}}.dump();
      } else {
        res.result(beast::http::status::not_found);
        res.body() = R"({"error":"not found"})";
      }
      res.prepare_payload();
      co_await stream->write_response(res);
      co_return;
    }
    auto link = std::make_shared<Link>(*this, std::move(stream));
    link->ws->suggested_server_timeouts();
    auto& self = *link->ws;
    link->ws->on_control([this, l = link.get()](WsLink::Frame kind) {
      if (!l->producer) return;
      note([kind](Journal& j) {
        if (kind == WsLink::Frame::ping) ++j.producer_pings;
        if (kind == WsLink::Frame::close) ++j.producer_closes;
      });
    });
    if (co_await self.accept(req)) co_return;
    const std::string query_text = target.find('?') == std::string::npos ? "" : target.substr(target.find('?') + 1);
    bool silent = false;
    if (path == "/publish") {
      note([&](Journal& j) {
        j.presence_queries.push_back(query_text);
        ++j.presence_open;
      });
      beast::flat_buffer b;
      for (;;) {
        b.clear();
        if (co_await self.read(b)) {
          note([](Journal& j) { --j.presence_open; });
          co_return;
        }
        auto text = beast::buffers_to_string(b.data());
        note([&](Journal& j) { j.presence_texts.push_back(text); });
      }
    }
    link->code = query["code"];
    if (path == "/subscribe") {
      subscribers[link->code].push_back(link);
      note([](Journal& j) { ++j.subscribers_open; });
      asio::co_spawn(io, link->writer(), asio::detached);
      beast::flat_buffer b;
      for (;;) {
        b.clear();
        if (co_await self.read(b)) break;
      }
      link->done = true;
      link->wake.cancel();
      std::erase(subscribers[link->code], std::static_pointer_cast<RelayLink>(link));
      note([](Journal& j) { --j.subscribers_open; });
      co_return;
    }
    if (query["role"] == "producer") {
      link->producer = true;
      {
        std::lock_guard lk(mu);
        silent = silence;
      }
      note([&](Journal& j) {
        j.producer_queries.push_back(query_text);
        ++j.producers_open;
      });
      if (auto old = producers.find(link->code); old != producers.end()) {
        old->second->push(RelayClose{4000, "replaced"});
      }
      producers[link->code] = link;
      newest_producer = link;
      for (auto& text : early_to_producer) link->push(std::move(text));
      early_to_producer.clear();
      // Viewers already waiting are announced to the new producer.
      for (auto& [peer, v] : viewers[link->code]) {
        if (!phones) link->push(nlohmann::json{{"t", "peer_joined"}, {"peer_id", peer}}.dump());
      }
    } else if (phones) {
      link->peer_id = relay_uuid();
      viewers[link->code][link->peer_id] = link;
      note([&](Journal& j) { j.phone_peers.push_back(link->peer_id); });
    } else {
      link->peer_id = "p" + std::to_string(++next_peer);
      viewers[link->code][link->peer_id] = link;
      if (auto p = producers.find(link->code); p != producers.end()) {
        p->second->push(nlohmann::json{{"t", "peer_joined"}, {"peer_id", link->peer_id}}.dump());
      }
    }
    asio::co_spawn(io, link->writer(), asio::detached);
    co_await link->reader(silent);
  }

  asio::awaitable<void> connection(tcp::socket socket) {
    if (never_upgrade) {
      asio::steady_timer never(io, std::chrono::hours(1));
      co_await never.async_wait(kTuple);
      co_return;
    }
    if (!tls) {
      co_await serve(std::make_unique<WsLink>(beast::tcp_stream(std::move(socket))), beast::flat_buffer());
      co_return;
    }
    beast::ssl_stream<beast::tcp_stream> stream(beast::tcp_stream(std::move(socket)), *tls);
    if (co_await WsLink::tls_handshake(stream)) co_return;
    co_await serve(std::make_unique<WsLink>(std::move(stream)), beast::flat_buffer());
  }

  asio::awaitable<void> accept_loop() {
    for (;;) {
      auto [ec, socket] = co_await acceptor.async_accept(kTuple);
      if (ec) co_return;
      asio::co_spawn(io, connection(std::move(socket)), asio::detached);
    }
  }
};

FakeRelay::FakeRelay(Options options) : impl_(std::make_shared<Impl>()) {
  impl_->never_upgrade = options.never_upgrade;
  impl_->phones = options.phones;
  if (options.tls) {
    auto files = make_tls_files(options.folder);
    impl_->ca_path = files.ca;
    impl_->tls.emplace(ssl::context::tls_server);
    impl_->tls->use_certificate_chain_file(files.cert.string());
    impl_->tls->use_private_key_file(files.key.string(), ssl::context::pem);
  }
  tcp::endpoint ep(asio::ip::make_address("127.0.0.1"), options.port);
  impl_->acceptor.open(ep.protocol());
  // A relay brought back on the same port while the old links linger.
  impl_->acceptor.set_option(asio::socket_base::reuse_address(true));
  impl_->acceptor.bind(ep);
  impl_->acceptor.listen();
  asio::co_spawn(impl_->io, impl_->accept_loop(), asio::detached);
  impl_->thread = std::thread([impl = impl_] { impl->io.run(); });
}

FakeRelay::~FakeRelay() {
  impl_->io.stop();
  impl_->thread.join();
  // The links' coroutines die with the loop: their sockets close here.
  impl_->producers.clear();
  impl_->viewers.clear();
  impl_->newest_producer.reset();
}

std::uint16_t FakeRelay::port() const { return impl_->acceptor.local_endpoint().port(); }

std::string FakeRelay::url() const {
  return (impl_->tls ? "wss://localhost:" : "ws://127.0.0.1:") + std::to_string(port());
}

std::filesystem::path FakeRelay::ca_file() const { return impl_->ca_path; }

FakeRelay::Journal FakeRelay::journal() const {
  std::lock_guard lk(impl_->mu);
  return impl_->journal;
}

bool FakeRelay::wait(const std::function<bool(const Journal&)>& pred, std::chrono::milliseconds limit) const {
  std::unique_lock lk(impl_->mu);
  return impl_->cv.wait_for(lk, test::scaled(limit), [&] { return pred(impl_->journal); });
}

void FakeRelay::on_change(std::function<void(const Journal&)> callback) {
  std::lock_guard lk(impl_->mu);
  impl_->changed = std::move(callback);
}

// What the test hands the relay's loop holds the relay by a plain pointer: the loop runs only while
// the relay exists (its end stops and joins the loop first), and a handler still queued when the
// loop stops stays in the loop, so a shared pointer in it would keep the loop, and itself, for good.
void FakeRelay::to_producer(std::string text) {
  asio::post(impl_->io, [impl = impl_.get(), text = std::move(text)]() mutable {
    if (impl->newest_producer) {
      impl->newest_producer->push(std::move(text));
    } else {
      impl->early_to_producer.push_back(std::move(text));
    }
  });
}

void FakeRelay::close_producer(std::uint16_t code, std::string reason) {
  asio::post(impl_->io, [impl = impl_.get(), code, reason = std::move(reason)]() mutable {
    if (impl->newest_producer) impl->newest_producer->push(RelayClose{code, std::move(reason)});
  });
}

std::size_t FakeRelay::to_subscribers(const std::string& code, std::string text) {
  std::promise<std::size_t> sent;
  auto done = sent.get_future();
  asio::post(impl_->io, [impl = impl_.get(), code, text = std::move(text), &sent] { sent.set_value(impl->send_to_subscribers(code, text)); });
  return done.get();
}

void FakeRelay::silence_new_producers(bool silent) {
  std::lock_guard lk(impl_->mu);
  impl_->silence = silent;
}

}  // namespace quorel::fakes
