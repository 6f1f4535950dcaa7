// The HTTP/1.1 and WebSocket machinery of the transport, on Boost.Beast. The acceptor runs on a
// strand of its own and every connection as one coroutine on one of the runtime's connection
// loops (or a strand of its own); handlers run through the router, whose plain handlers go to the
// blocking pool.
#include "http/server.hpp"

#include "http/message.hpp"
#include "http/router.hpp"
#include "log/log.hpp"
#include "runtime/loops.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
// Asio's read operation, which a read of a connection's request specialises below.
#include <boost/asio/detail/reactive_socket_recv_op.hpp>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <iterator>
#include <memory>
#include <string_view>
#include <vector>

namespace quorel::http {
namespace {
// The room a connection reads its next request into. Passed as its own type so that its read
// tells the reactor when it drained the socket (below).
struct RequestRoom : boost::asio::mutable_buffer {
  explicit RequestRoom(boost::asio::mutable_buffer room) : boost::asio::mutable_buffer(room) {}
};
}  // namespace
}  // namespace quorel::http

// A read into a RequestRoom that took less than the room had drained the socket: it reports so
// ("exhausted"), and the reactor then waits for the socket's next readiness before it reads
// again. Asio's own read reports that only at the end of the stream, so the next read of a
// kept-alive connection, started right after its answer, first tries the empty socket (a failed
// receive: one system call in three of a short request's). The rest is Asio's own read.
namespace boost::asio::detail {
template <>
class reactive_socket_recv_op_base<quorel::http::RequestRoom> : public reactor_op {
 public:
  reactive_socket_recv_op_base(const boost::system::error_code& success_ec, socket_type socket,
                               socket_ops::state_type state, const quorel::http::RequestRoom& room,
                               socket_base::message_flags flags, func_type complete_func)
      : reactor_op(success_ec, &reactive_socket_recv_op_base::do_perform, complete_func),
        socket_(socket),
        state_(state),
        room_(room),
        flags_(flags) {}

  static status do_perform(reactor_op* base) {
    auto* o = static_cast<reactive_socket_recv_op_base*>(base);
    if (!socket_ops::non_blocking_recv1(o->socket_, o->room_.data(), o->room_.size(), o->flags_,
                                        (o->state_ & socket_ops::stream_oriented) != 0, o->ec_,
                                        o->bytes_transferred_)) {
      return not_done;
    }
    if (o->ec_) return done;
    return o->bytes_transferred_ < o->room_.size() ? done_and_exhausted : done;
  }

 private:
  socket_type socket_;
  socket_ops::state_type state_;
  boost::asio::mutable_buffer room_;
  socket_base::message_flags flags_;
};
}  // namespace boost::asio::detail

namespace quorel::http {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

// ---- WebSocket --------------------------------------------------------------------------------

namespace {
constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);
constexpr std::size_t kWsMessageLimit = 64 * 1024 * 1024;
constexpr std::size_t kWsWriteBuffer = 128 * 1024;
constexpr std::chrono::seconds kWsHandshakeTimeout{30};

using BeastRequest = bhttp::request<bhttp::string_body>;
using WsStream = websocket::stream<beast::tcp_stream>;

}  // namespace

struct WebSocket::Impl {
  Impl(beast::tcp_stream stream, const ServerLimits& limits) : ws(std::move(stream)) {
    ws.read_message_max(kWsMessageLimit);
    ws.write_buffer_bytes(kWsWriteBuffer);
    // A message leaves as one frame, however long: one write and one header for the reader to
    // parse, where the write buffer's size would otherwise cut it into several.
    ws.auto_fragment(false);
    websocket::stream_base::timeout opt{};
    opt.handshake_timeout = kWsHandshakeTimeout;
    if (limits.websocket_idle_timeout.count() > 0) {
      opt.idle_timeout = limits.websocket_idle_timeout;
      opt.keep_alive_pings = true;
    } else {
      opt.idle_timeout = websocket::stream_base::none();
      opt.keep_alive_pings = false;
    }
    ws.set_option(opt);
  }

  asio::awaitable<void> accept(BeastRequest& req) {
    auto [ec] = co_await ws.async_accept(req, kTuple);
    accepted = !ec;
  }

  WsStream ws;
  beast::flat_buffer read_buffer;
  bool accepted = false;
};

namespace {

const std::string& transport_target() {
  static const std::string t = log::target("http");
  return t;
}

// The client ended or broke the connection: nothing to answer.
bool is_disconnect(const beast::error_code& ec) {
  return ec == bhttp::error::end_of_stream || ec == bhttp::error::partial_message || ec == beast::error::timeout ||
         ec == asio::error::eof || ec == asio::error::connection_reset || ec == asio::error::connection_aborted ||
         ec == asio::error::broken_pipe || ec == asio::error::operation_aborted || ec == asio::error::not_connected;
}

// Accept failures that concern one connection or a passing shortage, not the listener.
bool is_transient_accept_error(const beast::error_code& ec) {
  return ec == asio::error::connection_aborted || ec == asio::error::no_descriptors ||
         ec == asio::error::no_buffer_space || ec == asio::error::no_memory || ec == asio::error::try_again ||
         ec == asio::error::interrupted || ec == asio::error::connection_reset ||
         ec.value() == ENFILE || ec.value() == EPROTO || ec.value() == EPERM;
}

void split_target(std::string_view target, Request& out) {
  std::string_view rest = target;
  // The absolute form (scheme://authority/path) names the same path as the origin form.
  if (!rest.starts_with('/')) {
    if (auto scheme = rest.find("://"); scheme != std::string_view::npos) {
      rest.remove_prefix(scheme + 3);
      auto slash = rest.find_first_of("/?");
      rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash);
    }
  }
  auto q = rest.find('?');
  out.path.assign(rest.substr(0, q));
  if (q != std::string_view::npos) out.query.assign(rest.substr(q + 1));
  else out.query.clear();
  if (out.path.empty()) out.path = "/";
}

// The two ends of the connection, read once per connection.
struct Peers {
  std::string local;
  std::string remote;
};

Peers peers_of(const tcp::socket& socket) {
  Peers p;
  beast::error_code ec;
  auto local = socket.local_endpoint(ec);
  if (!ec) p.local = local.address().to_string();
  auto remote = socket.remote_endpoint(ec);
  if (!ec) p.remote = remote.address().to_string();
  return p;
}

// The request as handlers see it, written over the connection's previous one: its texts and its
// header list keep their room, so a request of the same shape allocates nothing here.
void fill_request(Request& r, BeastRequest& req, bool too_large, const Peers& peers) {
  r.local_address.assign(peers.local);
  r.remote_address.assign(peers.remote);
  r.method.assign(req.method_string());
  r.target.assign(req.target());
  split_target(r.target, r);
  r.version = req.version();
  r.headers.resize(static_cast<std::size_t>(std::distance(req.begin(), req.end())));
  auto header = r.headers.begin();
  for (const auto& f : req) {
    header->first.assign(f.name_string());
    header->second.assign(f.value());
    ++header;
  }
  r.body_too_large = too_large;
  if (too_large) {
    r.body.clear();
  } else {
    r.body = std::move(req.body());
  }
}

// The status line and the headers of an answer, written here rather than by Beast's serializer,
// whose buffer sequences cost every answer more than the formatting does. The rules are the
// serializer's: no length for 1xx, 204 and 304, "Connection: close" when an HTTP/1.1 connection
// ends and "Connection: keep-alive" when an HTTP/1.0 one goes on. Written into `head`, whose room
// a connection keeps from one answer to the next.
void answer_head(std::string& head, const Response& resp, unsigned version, bool keep_alive) {
  using namespace std::string_view_literals;
  constexpr std::string_view kNosniff = "X-Content-Type-Options: nosniff\r\n"sv;
  const std::string_view reason = bhttp::obsolete_reason(static_cast<bhttp::status>(resp.status));
  char status[16];
  const std::size_t status_size =
      static_cast<std::size_t>(std::to_chars(status, status + sizeof status, resp.status).ptr - status);
  char length[24];
  std::size_t length_size = 0;
  if (resp.status / 100 != 1 && resp.status != 204 && resp.status != 304) {
    length_size = static_cast<std::size_t>(std::to_chars(length, length + sizeof length, resp.body.size()).ptr - length);
  }
  std::string_view connection;
  if (version >= 11 && !keep_alive) connection = "Connection: close\r\n"sv;
  if (version < 11 && keep_alive) connection = "Connection: keep-alive\r\n"sv;
  // Measured first, then written in one pass into the room the connection keeps.
  std::size_t size = 9 + status_size + 1 + reason.size() + 2 + kNosniff.size() + connection.size() + 2;
  if (length_size != 0) size += 16 + length_size + 2;
  for (const auto& [name, value] : resp.headers) size += name.size() + 2 + value.size() + 2;
  head.resize(size);
  char* out = head.data();
  auto put = [&out](std::string_view text) {
    if (text.empty()) return;  // an empty view may have no data to copy from
    std::memcpy(out, text.data(), text.size());
    out += text.size();
  };
  put(version == 10 ? "HTTP/1.0 "sv : "HTTP/1.1 "sv);
  put({status, status_size});
  put(" "sv);
  put(reason);
  put("\r\n"sv);
  for (const auto& [name, value] : resp.headers) {
    if (beast::iequals(name, "x-content-type-options"sv)) continue;
    put(name);
    put(": "sv);
    put(value);
    put("\r\n"sv);
  }
  // No answer of any server is read as another type than it says (a JSON answer as a script).
  put(kNosniff);
  if (length_size != 0) {
    put("Content-Length: "sv);
    put({length, length_size});
    put("\r\n"sv);
  }
  put(connection);
  put("\r\n"sv);
  head.resize(static_cast<std::size_t>(out - head.data()));
}

// A connection's socket and the time limit of its current step. One timer per connection looks
// at the deadline a few times per shortest limit and closes the socket once it has passed: a
// timer armed and cancelled around every read and write (as Beast's tcp_stream does) costs each
// answer two timer-queue updates, a timerfd call and a cancelled wait's completion, which came to
// a tenth of a short answer's time.
struct Watched {
  Watched(tcp::socket s, std::chrono::milliseconds tick_every)
      : socket(std::move(s)), timer(socket.get_executor()), tick(tick_every) {}
  tcp::socket socket;
  asio::steady_timer timer;
  std::chrono::milliseconds tick;  // how often the deadline is looked at
  std::chrono::steady_clock::time_point deadline = std::chrono::steady_clock::time_point::max();
  bool expired = false;  // the socket was closed for a passed deadline
  bool stopped = false;  // the connection ended or handed its socket on: the timer stops

  void expires_after(std::chrono::milliseconds d) { deadline = std::chrono::steady_clock::now() + d; }
  void expires_never() { deadline = std::chrono::steady_clock::time_point::max(); }
  void stop() {
    stopped = true;
    timer.cancel();
  }
};

// A fraction of the shortest limit, so a step ends at most an eighth of it late.
std::chrono::milliseconds watch_tick(const ServerLimits& limits) {
  using std::chrono::milliseconds;
  const milliseconds shortest =
      std::min({limits.header_timeout, limits.idle_timeout, limits.body_timeout, limits.write_timeout});
  return std::clamp(shortest / 8, milliseconds(5), milliseconds(1000));
}

// Runs on the connection's own executor, so it never races the connection's steps.
asio::awaitable<void> watch(std::shared_ptr<Watched> w) {
  while (!w->stopped) {
    w->timer.expires_after(w->tick);
    co_await w->timer.async_wait(kTuple);
    if (w->stopped) co_return;
    if (std::chrono::steady_clock::now() >= w->deadline) {
      w->expired = true;
      beast::error_code ignored;
      w->socket.close(ignored);
      co_return;
    }
  }
}

// What is written of an answer: its head, then its body unless the request was HEAD (the length
// stays what a GET would send).
std::array<asio::const_buffer, 2> answer_parts(const std::string& head, const Response& resp, bool head_only) {
  return {asio::buffer(head), head_only ? asio::const_buffer() : asio::buffer(resp.body)};
}

// A body up to this size is written behind its head in the head's room, so that the answer goes
// to the kernel as one piece (a plain send, not a gathering one).
constexpr std::size_t kJoinedBody = 4096;

// Writes as much of the parts as the socket takes at once without waiting (it is non-blocking)
// and leaves the parts at what is still to go. Most answers fit the socket's send buffer: they are
// written without an asynchronous operation (its allocation, the reactor's queue and the
// completion's trip through the scheduler).
beast::error_code write_at_once(tcp::socket& socket, std::array<asio::const_buffer, 2>& parts) {
  beast::error_code ec;
  std::size_t sent = parts[1].size() == 0 ? socket.write_some(parts[0], ec) : socket.write_some(parts, ec);
  if (ec == asio::error::would_block || ec == asio::error::try_again) {
    ec = {};
    sent = 0;
  }
  for (auto& part : parts) {
    const std::size_t done = std::min(sent, part.size());
    part += done;
    sent -= done;
  }
  return ec;
}

// An answer the server gives of its own (bad request, oversized header), then the connection closes.
asio::awaitable<void> refuse(Watched& conn, unsigned status, std::string text, const ServerLimits& limits) {
  Response resp = Response::text(status, std::move(text));
  std::string head;
  answer_head(head, resp, 11, false);
  conn.expires_after(limits.write_timeout);
  co_await asio::async_write(conn.socket, answer_parts(head, resp, false), kTuple);
}

bool expects_continue(const BeastRequest& req) {
  auto it = req.find(bhttp::field::expect);
  return it != req.end() && iequals(it->value(), "100-continue");
}

asio::awaitable<void> run_websocket(beast::tcp_stream stream, BeastRequest& req, Response& resp,
                                    const ServerLimits& limits) {
  stream.expires_never();
  auto impl = std::make_shared<WebSocket::Impl>(std::move(stream), limits);
  co_await impl->accept(req);
  if (!impl->accepted) co_return;
  auto upgrade = std::move(resp.upgrade);
  auto running = upgrade(WebSocket(impl));
  co_await std::move(running);
}

// Before closing a connection whose request body was left unread: reads and drops what the
// client still sends, for a bounded time and amount, so that the close does not reset the
// connection before the client has read the answer.
asio::awaitable<void> drain_unread_body(Watched& conn, const ServerLimits& limits) {
  constexpr std::size_t kMaxDrained = 16 * 1024 * 1024;
  beast::error_code ignored;
  conn.socket.shutdown(tcp::socket::shutdown_send, ignored);
  std::vector<char> sink(64 * 1024);
  std::size_t drained = 0;
  conn.expires_after(limits.body_timeout);
  while (drained < kMaxDrained) {
    auto [ec, n] = co_await conn.socket.async_read_some(asio::buffer(sink), kTuple);
    if (ec) break;
    drained += n;
  }
}

// Stops the connection's timer however its coroutine ends.
struct StopWatching {
  std::shared_ptr<Watched> conn;
  ~StopWatching() { conn->stop(); }
};

asio::awaitable<void> serve_connection(tcp::socket socket, std::shared_ptr<const Router> router,
                                       ServerLimits limits) {
  const Peers peers = peers_of(socket);
  // Answers are written at once where the socket takes them (write_at_once): never waiting there.
  {
    beast::error_code ignored;
    socket.non_blocking(true, ignored);
    // Each answer is written whole, at once: nothing is gained by holding a short last segment
    // back until the earlier ones are acknowledged (a large answer's tail, a 100 Continue's answer).
    socket.set_option(tcp::no_delay(true), ignored);
  }
  auto conn = std::make_shared<Watched>(std::move(socket), watch_tick(limits));
  StopWatching stop_watching{conn};
  asio::co_spawn(conn->socket.get_executor(), watch(conn), asio::detached);
  auto& sock = conn->socket;
  // A failed step of a connection whose time ran out: the socket is closed, nothing to answer.
  auto gone = [&conn](const beast::error_code& ec) { return conn->expired || is_disconnect(ec); };
  beast::flat_buffer buffer;
  std::string head;  // each answer's status line and headers, in room kept across answers
  // The constant answer whose head (and joined body) `head` holds, with the request's version
  // and whether the connection went on: the same again is written as it stands.
  const Response* head_of = nullptr;
  unsigned head_version = 0;
  bool head_keep_alive = false;
  Request req;       // each request, likewise
  bool first = true;
  for (;;) {
    // Wait for the request's first bytes (kept-alive connections may idle longer), then the
    // whole header within its own limit.
    if (buffer.size() == 0) {
      conn->expires_after(first ? limits.header_timeout : limits.idle_timeout);
      auto [ec, n] = co_await sock.async_read_some(RequestRoom(buffer.prepare(4096)), kTuple);
      if (ec) co_return;
      buffer.commit(n);
    }
    first = false;

    bhttp::request_parser<bhttp::string_body> parser;
    parser.header_limit(static_cast<std::uint32_t>(limits.header_limit));
    parser.body_limit(boost::none);  // the body's length is judged below, after the header
    {
      // A header that arrived whole (the usual case) is parsed here at once; only a partial one
      // waits for more bytes. That spares every request one more trip through the strand.
      beast::error_code ec;
      buffer.consume(parser.put(buffer.data(), ec));
      if (ec == bhttp::error::need_more) ec = {};
      if (!ec && !parser.is_header_done()) {
        conn->expires_after(limits.header_timeout);
        auto [read_ec, n] = co_await bhttp::async_read_header(sock, buffer, parser, kTuple);
        ec = read_ec;
      }
      if (ec) {
        if (ec == bhttp::error::header_limit) {
          co_await refuse(*conn, 431, "request header fields too large", limits);
        } else if (!gone(ec)) {
          co_await refuse(*conn, 400, "bad request", limits);
        }
        co_return;
      }
    }

    // A transfer coding other than a final chunked leaves the body's length unknown: reading it
    // as empty would take the body for the next request (request smuggling).
    if (parser.get().count(bhttp::field::transfer_encoding) != 0 && !parser.chunked()) {
      co_await refuse(*conn, 400, "bad request", limits);
      co_return;
    }

    bool too_large = false;
    if (!parser.is_done()) {
      auto length = parser.content_length();
      if (length && *length > limits.body_limit) {
        too_large = true;  // not read: the connection closes after the answer
      } else {
        if (expects_continue(parser.get())) {
          static constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
          conn->expires_after(limits.write_timeout);
          auto [ec, n] = co_await asio::async_write(sock, asio::buffer(kContinue.data(), kContinue.size()), kTuple);
          if (ec) co_return;
        }
        parser.body_limit(limits.body_limit);
        conn->expires_after(limits.body_timeout);
        auto [ec, n] = co_await bhttp::async_read(sock, buffer, parser, kTuple);
        if (ec == bhttp::error::body_limit) {
          too_large = true;
        } else if (ec) {
          if (!gone(ec)) co_await refuse(*conn, 400, "bad request", limits);
          co_return;
        }
      }
    }

    BeastRequest& breq = parser.get();
    const bool head_only = breq.method() == bhttp::verb::head;
    const unsigned version = breq.version();
    const bool keep_alive = breq.keep_alive() && !too_large;
    fill_request(req, breq, too_large, peers);

    conn->expires_never();  // no limit while the handler works
    // A constant answer is written as it is; any other comes from the router's dispatch.
    Response resp;
    const Response* answer = router->answer_at_once(req);
    if (!answer) {
      auto answering = router->dispatch(req);
      resp = co_await std::move(answering);
      if (resp.status == 101 && resp.upgrade) {
        // The WebSocket keeps its own time limits on a stream of its own.
        conn->stop();
        co_await run_websocket(beast::tcp_stream(std::move(sock)), breq, resp, limits);
        co_return;
      }
      answer = &resp;
    }

    const bool constant = answer != &resp;
    std::array<asio::const_buffer, 2> parts;
    if (constant && !head_only && answer == head_of && version == head_version && keep_alive == head_keep_alive) {
      parts = {asio::buffer(head), asio::const_buffer()};
    } else {
      answer_head(head, *answer, version, keep_alive);
      parts = answer_parts(head, *answer, head_only);
      head_of = nullptr;
      if (parts[1].size() != 0 && parts[1].size() <= kJoinedBody) {
        head.append(answer->body);
        parts = {asio::buffer(head), asio::const_buffer()};
        if (constant) {
          head_of = answer;
          head_version = version;
          head_keep_alive = keep_alive;
        }
      }
    }
    beast::error_code ec = write_at_once(sock, parts);
    if (!ec && parts[0].size() + parts[1].size() != 0) {
      conn->expires_after(limits.write_timeout);
      auto [write_ec, written] = co_await asio::async_write(sock, parts, kTuple);
      ec = write_ec;
    }
    if (!ec && too_large) co_await drain_unread_body(*conn, limits);
    if (ec || !keep_alive) break;
  }
  beast::error_code ignored;
  sock.shutdown(tcp::socket::shutdown_send, ignored);
  sock.close(ignored);
}

asio::awaitable<void> guarded_connection(tcp::socket socket, std::shared_ptr<const Router> router,
                                         ServerLimits limits) {
  try {
    co_await serve_connection(std::move(socket), std::move(router), limits);
  } catch (const std::exception& e) {
    log::debug(transport_target(), "connection ended by an error", {{"error", e.what()}});
  }
}
}  // namespace

asio::awaitable<bool> WebSocket::send_text(std::string text) {
  auto impl = impl_;
  impl->ws.text(true);
  auto [ec, n] = co_await impl->ws.async_write(asio::buffer(text), kTuple);
  co_return !ec;
}

asio::awaitable<Incoming> WebSocket::read() {
  auto impl = impl_;
  impl->read_buffer.clear();
  auto [ec, n] = co_await impl->ws.async_read(impl->read_buffer, kTuple);
  impl->read_buffer.clear();
  if (ec == websocket::error::closed) co_return Incoming::close;
  if (ec) co_return Incoming::failed;
  co_return impl->ws.got_text() ? Incoming::text : Incoming::binary;
}

asio::awaitable<std::pair<Incoming, std::string>> WebSocket::read_message() {
  auto impl = impl_;
  impl->read_buffer.clear();
  auto [ec, n] = co_await impl->ws.async_read(impl->read_buffer, kTuple);
  std::string data = beast::buffers_to_string(impl->read_buffer.data());
  impl->read_buffer.clear();
  if (ec == websocket::error::closed) co_return std::pair(Incoming::close, std::string());
  if (ec) co_return std::pair(Incoming::failed, std::string());
  co_return std::pair(impl->ws.got_text() ? Incoming::text : Incoming::binary, std::move(data));
}

void WebSocket::drop() {
  auto& lowest = beast::get_lowest_layer(impl_->ws);
  if (lowest.socket().is_open()) lowest.close();
}

asio::awaitable<std::optional<std::string>> WebSocket::send_text_within(std::string text,
                                                                       std::chrono::milliseconds limit) {
  co_return co_await send_text_within(nullptr, std::move(text), limit);
}

asio::awaitable<std::optional<std::string>> WebSocket::send_text_within(std::shared_ptr<const std::string> shared,
                                                                       std::string rest,
                                                                       std::chrono::milliseconds limit) {
  auto impl = impl_;
  auto expired = std::make_shared<bool>(false);
  asio::steady_timer timer(impl->ws.get_executor(), limit);
  timer.async_wait([impl, expired](beast::error_code ec) {
    if (ec) return;
    *expired = true;
    auto& lowest = beast::get_lowest_layer(impl->ws);
    if (lowest.socket().is_open()) lowest.close();
  });
  impl->ws.text(true);
  const std::array<asio::const_buffer, 2> parts{
      shared ? asio::buffer(*shared) : asio::const_buffer(), asio::buffer(rest)};
  auto [ec, n] = co_await impl->ws.async_write(parts, kTuple);
  timer.cancel();
  if (*expired) co_return std::string("send timed out");
  if (ec) co_return ec.message();
  co_return std::nullopt;
}

asio::awaitable<std::optional<std::string>> WebSocket::close(std::optional<std::uint16_t> code, std::string reason) {
  auto impl = impl_;
  websocket::close_reason cr;
  if (code) {
    cr.code = static_cast<websocket::close_code>(*code);
    cr.reason = reason.substr(0, 123).c_str();
  }
  auto [ec] = co_await impl->ws.async_close(cr, kTuple);
  if (ec) co_return ec.message();
  co_return std::nullopt;
}

std::pair<std::optional<std::uint16_t>, std::string> WebSocket::close_reason() const {
  const auto& r = impl_->ws.reason();
  if (r.code == websocket::close_code::none) return {std::nullopt, std::string()};
  return {static_cast<std::uint16_t>(r.code), std::string(r.reason.c_str())};
}

void WebSocket::set_message_limit(std::size_t bytes) { impl_->ws.read_message_max(bytes); }

asio::any_io_executor WebSocket::executor() const { return impl_->ws.get_executor(); }

// ---- Listener ---------------------------------------------------------------------------------

struct Listener::Impl {
  explicit Impl(asio::any_io_executor ex) : executor(ex), strand(asio::make_strand(ex)), acceptor(strand) {}
  asio::any_io_executor executor;
  asio::strand<asio::any_io_executor> strand;  // the acceptor's, so close() never races an accept
  tcp::acceptor acceptor;
  std::function<int()> accept_probe;
};

namespace {
// Where a connection runs: on the next of the runtime's connection loops, whose one thread
// serialises the connection's steps by itself; otherwise on a strand of its own, directly over
// the io_context's own executor when there is one (every operation of the connection goes
// through it, and a strand over the type-erased executor pays for a second layer of erasure).
asio::any_io_executor connection_strand(const asio::any_io_executor& executor) {
  if (auto loop = runtime::connection_loop(executor)) return *loop;
  if (const auto* io = executor.target<asio::io_context::executor_type>()) return asio::make_strand(*io);
  return asio::make_strand(executor);
}

asio::awaitable<std::string> accept_loop(std::shared_ptr<Listener::Impl> impl, std::shared_ptr<const Router> router,
                                         ServerLimits limits) {
  std::chrono::milliseconds pause = kAcceptFirstPause;
  bool failing = false;
  for (;;) {
    beast::error_code ec;
    if (impl->accept_probe) {
      if (int injected = impl->accept_probe(); injected != 0) ec.assign(injected, asio::error::get_system_category());
    }
    if (!ec) {
      // Accepted with close-on-exec from the start (Asio's accept has no flag for it), so no
      // program started meanwhile inherits the connection.
      auto [wait_ec] = co_await impl->acceptor.async_wait(tcp::acceptor::wait_read, kTuple);
      if (!wait_ec) {
        int fd = ::accept4(impl->acceptor.native_handle(), nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) continue;
        if (fd >= 0) {
          auto strand = connection_strand(impl->executor);
          tcp::socket socket(strand);
          beast::error_code assign_ec;
          socket.assign(tcp::v4(), fd, assign_ec);
          if (assign_ec) {
            ::close(fd);
            continue;
          }
          failing = false;
          pause = kAcceptFirstPause;
          asio::co_spawn(strand, guarded_connection(std::move(socket), router, limits), asio::detached);
          continue;
        }
        wait_ec.assign(errno, asio::error::get_system_category());
      }
      ec = wait_ec;
    }
    if (ec == asio::error::operation_aborted || !impl->acceptor.is_open()) co_return std::string();
    if (!is_transient_accept_error(ec)) co_return ec.message();
    // The failed connection may still wait in the queue, so an immediate retry would fail the
    // same way at once: wait, longer while the failures go on.
    if (!failing) log::warn(transport_target(), "accept failed, retrying after a pause", {{"error", ec.message()}});
    failing = true;
    asio::steady_timer timer(impl->strand, pause);
    co_await timer.async_wait(kTuple);
    pause = std::min(pause * 2, kAcceptLongestPause);
  }
}
}  // namespace

std::expected<Listener, std::string> Listener::bind(asio::any_io_executor executor, std::uint16_t port,
                                                    std::string_view address) {
  beast::error_code ec;
  auto ip = asio::ip::make_address_v4(address, ec);
  if (ec) return std::unexpected("invalid address " + std::string(address) + ": " + ec.message());
  // Every failure names what was to be bound: a log line of a taken port says which.
  const std::string where = std::string(address) + ":" + std::to_string(port) + ": ";
  auto impl = std::make_shared<Impl>(executor);
  tcp::endpoint endpoint(ip, port);
  // Close-on-exec from the start: a restarted or started program must not hold the port. Address
  // reuse lets a restart within the TIME_WAIT of its last connections bind again; a port that
  // another socket listens on still fails the bind.
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return std::unexpected(where + std::strerror(errno));
  impl->acceptor.assign(endpoint.protocol(), fd, ec);
  if (ec) {
    ::close(fd);
    return std::unexpected(where + ec.message());
  }
  impl->acceptor.native_non_blocking(true, ec);
  if (!ec) impl->acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
  if (!ec) impl->acceptor.bind(endpoint, ec);
  if (!ec) impl->acceptor.listen(128, ec);
  if (ec) return std::unexpected(where + ec.message());
  return Listener(impl);
}

std::uint16_t Listener::port() const {
  beast::error_code ec;
  auto ep = impl_->acceptor.local_endpoint(ec);
  return ec ? 0 : ep.port();
}

void Listener::close() {
  auto impl = impl_;
  asio::post(impl->strand, [impl] {
    beast::error_code ec;
    impl->acceptor.close(ec);
  });
}

void Listener::set_accept_probe(std::function<int()> probe) { impl_->accept_probe = std::move(probe); }

asio::awaitable<std::string> Listener::serve(std::shared_ptr<const Router> router, ServerLimits limits) {
  auto impl = impl_;
  auto accepting = accept_loop(impl, std::move(router), limits);
  co_return co_await asio::co_spawn(impl->strand, std::move(accepting), asio::use_awaitable);
}

}  // namespace quorel::http
