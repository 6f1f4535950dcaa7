#include "lan_server/presence.hpp"

#include "http/ws_client.hpp"
#include "log/log.hpp"
#include "net/http_client.hpp"
#include "net/lan_ip.hpp"
#include "runtime/runtime.hpp"
#include "runtime/sync.hpp"
#include "runtime/task.hpp"
#include "screens/backoff.hpp"

#include <boost/asio/experimental/awaitable_operators.hpp>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <limits>

namespace quorel::lan_server {

namespace {

using namespace boost::asio::experimental::awaitable_operators;

const std::string& presence_target() {
  static const std::string t = log::target("lan_server::presence");
  return t;
}

}  // namespace

std::optional<std::string> presence_publish_url(std::string_view presence_url, std::string_view code) {
  while (!presence_url.empty() && presence_url.back() == '/') presence_url.remove_suffix(1);
  if (!http::ws_url_secure_or_loopback(presence_url)) return std::nullopt;
  return std::string(presence_url) + "/publish?code=" + net::url_encode(code);
}

std::string presence_state_message(const std::array<std::uint8_t, 4>& ip, std::uint16_t port) {
  return nlohmann::json{{"t", "state"}, {"local_ip", net::to_string(ip)}, {"port", port}}.dump();
}

boost::asio::awaitable<void> run_presence_publisher(boost::asio::any_io_executor executor, std::string presence_url,
                                                    std::string code, std::shared_ptr<net::LanIpWatch> lan_ip,
                                                    std::uint16_t port, PresenceOptions options) {
  auto clock = options.clock ? options.clock : runtime::system_clock();
  // The receiver of this task: changes are counted against what it has told.
  net::LanIpWatch ip = *lan_ip;
  std::uint32_t attempt = 0;
  while (true) {
    auto url = presence_publish_url(presence_url, code);
    if (!url) {
      log::warn(presence_target(), "presence publish connect failed: insecure presence_url");
      co_return;
    }
    http::WsClientOptions ws_options;
    ws_options.ca_file = options.ca_file;  // the 10 s connect limit is the client's default
    auto connecting = http::WsClient::connect(executor, *url, ws_options);
    auto connected = co_await std::move(connecting);
    if (!connected) {
      log::warn(presence_target(), "presence publish connect failed: " + connected.error().message);
    } else {
      attempt = 0;
      http::WsClient ws = std::move(*connected);
      // An abort unwinds from any wait: the link is dropped then too, or the reader task's copy
      // would keep the connection open after the publisher is gone.
      struct DropLink {
        http::WsClient& ws;
        ~DropLink() { ws.drop(); }
      } drop_link{ws};
      auto address = ip.current();
      auto first = ws.send_text(presence_state_message(address, port), std::chrono::seconds(10));
      if (auto sent = co_await std::move(first); !sent) {
        log::warn(presence_target(), "presence publish: first send failed");
        ws.drop();
      } else {
        log::info(presence_target(), "presence publisher online", {{"code", code}, {"ip", net::to_string(address)}});
        // What the service sends is read by a task of its own, which reports how the stream ended.
        auto [ended_tx, ended_rx] = runtime::unbounded_channel<std::string>();
        auto reader = [](http::WsClient socket, runtime::Sender<std::string> tx) -> boost::asio::awaitable<void> {
          while (true) {
            auto next = socket.read();
            auto msg = co_await std::move(next);
            if (!msg) {
              tx.send(msg.error().closed ? std::string("ws closed") : "ws err: " + msg.error().reason);
              co_return;
            }
          }
        };
        runtime::spawn(executor, reader(ws, std::move(ended_tx)));
        std::string reason;
        while (reason.empty()) {
          auto ended = ended_rx.recv();
          auto change = ip.changed();
          auto which = co_await (std::move(ended) || std::move(change));
          if (which.index() == 0) {
            auto r = std::get<0>(which);
            reason = r ? *r : std::string("ws closed");
          } else if (!std::get<1>(which)) {
            reason = "local_ip_rx closed";
          } else {
            auto now_ip = ip.current();
            auto push = ws.send_text(presence_state_message(now_ip, port), std::chrono::seconds(10));
            if (auto sent = co_await std::move(push); !sent) {
              reason = "send: " + sent.error();
            } else {
              log::debug(presence_target(), "presence publisher pushed new state",
                         {{"code", code}, {"new_ip", net::to_string(now_ip)}});
            }
          }
        }
        ws.drop();
        log::debug(presence_target(), "presence publish loop ended: " + reason);
      }
    }
    const auto delay = screens::reconnect_backoff_delay(attempt);
    if (attempt != std::numeric_limits<std::uint32_t>::max()) ++attempt;
    auto sleeping = clock->sleep(delay);
    co_await std::move(sleeping);
  }
}

}  // namespace quorel::lan_server
