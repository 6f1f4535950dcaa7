#include "lan_server/mobile_ws.hpp"

#include "db/queries/settings_rows.hpp"
#include "lan_server/ws_handler.hpp"
#include "log/log.hpp"
#include "mobile/crypto.hpp"
#include "mobile/session.hpp"
#include "runtime/runtime.hpp"
#include "runtime/task.hpp"
#include "web_api/event_stream.hpp"

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <nlohmann/json.hpp>

#include <cstdio>

namespace quorel::lan_server {

namespace {

using namespace boost::asio::experimental::awaitable_operators;

const std::string& mobile_ws_target() {
  static const std::string t = log::target("local_server");
  return t;
}

// A version 4 UUID, lower-case and hyphenated.
std::string new_peer_id() {
  auto b = mobile::random_bytes_16();
  b[6] = static_cast<std::uint8_t>((b[6] & 0x0F) | 0x40);
  b[8] = static_cast<std::uint8_t>((b[8] & 0x3F) | 0x80);
  char out[37];
  std::snprintf(out, sizeof out, "%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x", b[0], b[1],
                b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14], b[15]);
  return out;
}

runtime::awaitable<void> close_mobile_with(http::WebSocket ws, std::uint16_t code, std::string reason) {
  co_await ws.close(code, std::move(reason));
  ws.drop();
}

// The phone's frames to the session, each speaking for this connection only.
runtime::awaitable<void> mobile_ws_reader(http::WebSocket ws, runtime::Sender<std::string> inbound,
                                          std::string peer_id) {
  for (;;) {
    auto [kind, data] = co_await ws.read_message();
    if (kind == http::Incoming::close || kind == http::Incoming::failed) co_return;
    if (kind != http::Incoming::text) continue;
    auto value = nlohmann::json::parse(data, nullptr, false);
    if (value.is_discarded()) continue;
    if (value.is_null()) value = nlohmann::json::object();
    if (!value.is_object()) continue;
    value["peer_id"] = peer_id;
    // Compact, members in byte order of their names.
    auto sending = inbound.send_waiting(value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
    if (!co_await std::move(sending)) co_return;
  }
}

// The session's frames to the phone as they are; a close frame without code at the end. A phone
// whose code the link no longer holds gets nothing more and is closed as a new connection with
// that code would be.
runtime::awaitable<void> mobile_ws_writer(http::WebSocket ws, runtime::Receiver<std::string> outbound,
                                          std::shared_ptr<std::atomic<bool>> revoked) {
  for (;;) {
    auto next = co_await outbound.recv();
    if (!next) break;
    if (revoked->load()) continue;
    auto sending = ws.send_text(std::move(*next));
    if (!co_await std::move(sending)) break;
  }
  if (revoked->load()) {
    co_await ws.close(4004, "unknown_code");
  } else {
    co_await ws.close();
  }
}

bool mobile_code_known(const std::shared_ptr<db::Pool>& pool, const std::string& code) {
  if (!pool) return false;
  auto row = db::select_mobile_link(*pool);
  return row && *row && (*row)->access_code == code;
}

// Reads the link again at each change of it; once the phone's code is no longer the link's, marks
// the connection revoked and ends its session.
runtime::awaitable<void> mobile_link_watch(runtime::WatchReceiver<std::uint64_t> changes,
                                           std::shared_ptr<db::Pool> pool, std::string code, std::string peer_id,
                                           std::shared_ptr<std::atomic<bool>> revoked,
                                           std::shared_ptr<runtime::StopSignal> stop) {
  for (;;) {
    auto change = changes.changed();
    if (!co_await std::move(change)) co_return;
    auto lookup = [pool, code] { return mobile_code_known(pool, code); };
    if (co_await runtime::spawn_blocking(std::move(lookup))) continue;
    log::info(mobile_ws_target(), "mobile LAN consumer WS access revoked", {{"peer_id", peer_id}});
    revoked->store(true);
    stop->signal();
    co_return;
  }
}

runtime::awaitable<void> mobile_socket_task(http::WebSocket ws, LanSocketQuery q, std::shared_ptr<db::Pool> pool,
                                            std::shared_ptr<const MobileLanContext> mobile) {
  ws.set_message_limit(kMobileMessageLimit);
  if (q.role != "consumer") co_return co_await close_mobile_with(ws, 4000, "bad_role");
  if (!mobile || !mobile->service) co_return co_await close_mobile_with(ws, 4004, "mobile_disabled");
  // Watched from before the read: a change that lands between the read and the session is seen.
  std::optional<runtime::WatchReceiver<std::uint64_t>> changes;
  if (mobile->link_changes) changes.emplace(mobile->link_changes->subscribe());
  // Read on every connection: a link enabled or rotated after the start counts at once.
  auto lookup = [pool, code = q.code] { return mobile_code_known(pool, code); };
  auto known = co_await runtime::spawn_blocking(std::move(lookup));
  if (!known) co_return co_await close_mobile_with(ws, 4004, "unknown_code");

  struct Counted {
    std::shared_ptr<std::atomic<std::size_t>> n;
    explicit Counted(std::shared_ptr<std::atomic<std::size_t>> c) : n(std::move(c)) { ++*n; }
    ~Counted() { --*n; }
  } counted{mobile->open_connections};
  const std::string peer_id = new_peer_id();
  // The access code admits to the phone link: only its head goes to the log.
  log::info(mobile_ws_target(), "mobile LAN consumer WS upgrade",
            {{"code", q.code.substr(0, 2) + "…"}, {"peer_id", peer_id}});

  auto [in_tx, in_rx] = runtime::bounded_channel<std::string>(kMobileInboundLimit);
  auto [out_tx, out_rx] = runtime::bounded_channel<std::string>(kMobileOutboundLimit);
  auto revoked = std::make_shared<std::atomic<bool>>(false);
  auto writer = runtime::spawn(ws.executor(), mobile_ws_writer(ws, std::move(out_rx), revoked));
  auto reader = runtime::spawn(ws.executor(), mobile_ws_reader(ws, std::move(in_tx), peer_id));

  auto stop = std::make_shared<runtime::StopSignal>();
  // The session's receiver exists before the watch can signal: a signal without one is lost.
  auto session_stop = stop->subscribe();
  runtime::TaskHandle link_watch;
  if (changes) {
    link_watch = runtime::spawn(ws.executor(), mobile_link_watch(std::move(*changes), pool, q.code, peer_id, revoked,
                                                                 stop));
  }
  mobile::Bytes32 secret{};
  std::copy(mobile->desktop_secret.begin(), mobile->desktop_secret.end(), secret.begin());
  try {
    auto session = mobile::run_mobile_session(std::move(session_stop), mobile->events.subscribe(), std::move(in_rx),
                                              std::move(out_tx), secret, mobile->service);
    co_await std::move(session);
  } catch (const std::exception& e) {
    // The connection's tasks are still ended below.
    log::warn(mobile_ws_target(), "mobile LAN session failed", {{"peer_id", peer_id}, {"error", e.what()}});
  }
  log::info(mobile_ws_target(), "mobile LAN consumer WS session ended (socket closed)", {{"peer_id", peer_id}});

  // The writer drains what the session left and closes; a phone that reads nothing gets a moment.
  boost::asio::steady_timer grace(co_await boost::asio::this_coro::executor, std::chrono::seconds(2));
  co_await (writer.join() || grace.async_wait(boost::asio::use_awaitable));
  if (link_watch) link_watch.abort();
  writer.abort();
  reader.abort();
  ws.drop();
}

}  // namespace

boost::asio::awaitable<http::Response> mobile_lan_socket(std::shared_ptr<db::Pool> pool,
                                                         std::shared_ptr<const MobileLanContext> mobile,
                                                         const http::Request& req) {
  if (auto refusal = web_api::websocket_upgrade_refusal(req)) co_return std::move(*refusal);
  auto query = parse_lan_socket_query(req.query);
  if (!query) co_return http::Response::text(400, "Failed to deserialize query string: " + query.error());
  http::Response r;
  r.status = 101;
  r.upgrade = [q = std::move(*query), pool = std::move(pool), mobile = std::move(mobile)](http::WebSocket ws) mutable {
    return mobile_socket_task(std::move(ws), std::move(q), std::move(pool), std::move(mobile));
  };
  co_return r;
}

}  // namespace quorel::lan_server
