#include "lan_server/ws_handler.hpp"

#include "accounts/login_limiter.hpp"
#include "log/log.hpp"
#include "runtime/runtime.hpp"
#include "screens/local_producer.hpp"
#include "screens/registry.hpp"
#include "screens/repo.hpp"
#include "web_api/event_stream.hpp"

#include <optional>

namespace quorel::lan_server {

namespace {

const std::string& ws_target() {
  static const std::string t = log::target("local_server");
  return t;
}

int ws_hex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// application/x-www-form-urlencoded: "+" is a blank, "%XX" a byte.
std::string ws_form_decode(std::string_view in) {
  std::string out;
  out.reserve(in.size());
  for (std::size_t i = 0; i < in.size(); ++i) {
    if (in[i] == '+') {
      out.push_back(' ');
    } else if (in[i] == '%' && i + 2 < in.size() && ws_hex(in[i + 1]) >= 0 && ws_hex(in[i + 2]) >= 0) {
      out.push_back(static_cast<char>(ws_hex(in[i + 1]) * 16 + ws_hex(in[i + 2])));
      i += 2;
    } else {
      out.push_back(in[i]);
    }
  }
  return out;
}

class HttpScreenViewer final : public screens::ScreenViewer {
 public:
  explicit HttpScreenViewer(http::WebSocket ws) : ws_(std::move(ws)) {}
  void close() override { ws_.drop(); }
  boost::asio::any_io_executor executor() const override { return ws_.executor(); }
  runtime::awaitable<std::optional<std::string>> send(screens::ViewerText text,
                                                      std::chrono::milliseconds limit) override {
    co_return co_await ws_.send_text_within(std::move(text.shared), std::move(text.own), limit);
  }
  runtime::awaitable<std::optional<std::string>> send_close(std::optional<screens::ViewerClose> with) override {
    if (!with) co_return co_await ws_.close();
    co_return co_await ws_.close(with->code, std::move(with->reason));
  }
  runtime::awaitable<screens::ViewerFrame> read() override {
    auto [kind, data] = co_await ws_.read_message();
    screens::ViewerFrame f;
    switch (kind) {
      case http::Incoming::text:
        f.kind = screens::ViewerFrame::Kind::text;
        f.text = std::move(data);
        break;
      case http::Incoming::binary:
        f.kind = screens::ViewerFrame::Kind::other;
        break;
      case http::Incoming::close: {
        f.kind = screens::ViewerFrame::Kind::close;
        auto [code, reason] = ws_.close_reason();
        f.code = code;
        f.reason = std::move(reason);
        break;
      }
      case http::Incoming::failed:
        f.kind = screens::ViewerFrame::Kind::failed;
        f.reason = "connection failed";
        break;
    }
    co_return f;
  }

 private:
  http::WebSocket ws_;
};

runtime::awaitable<void> close_with(http::WebSocket ws, std::uint16_t code, std::string reason) {
  co_await ws.close(code, std::move(reason));
  ws.drop();
}

// The error the screen shows, then a close that it neither answers nor retries.
runtime::awaitable<void> refuse_rate_limited(http::WebSocket ws) {
  co_await ws.send_text(R"({"t":"error","code":"rate_limit"})");
  co_await close_with(ws, 4000, "rate_limit");
}

runtime::awaitable<void> viewer_socket_task(http::WebSocket ws, LanSocketQuery q, std::shared_ptr<db::Pool> pool,
                                            std::shared_ptr<screens::ScreenRegistry> registry,
                                            std::shared_ptr<const accounts::LoginRateLimiter> code_probes,
                                            std::string client) {
  ws.set_message_limit(screens::kViewerMessageLimit);
  if (q.role != "consumer") co_return co_await close_with(ws, 4000, "bad_role");
  // Held until the code is known: however many sockets one address opens at once, no more of its
  // codes are looked up than the limit. A known code leaves nothing behind; it clears nothing
  // either, so one known code cannot buy a prober more tries.
  std::optional<accounts::LoginRateLimiter::Attempt> attempt =
      code_probes ? code_probes->begin(client) : std::nullopt;
  if (code_probes && !attempt) {
    log::debug(ws_target(), "local_server viewer refused: too many unknown codes", {{"client", client}});
    co_return co_await refuse_rate_limited(ws);
  }
  auto lookup = [pool, code = q.code]() -> std::optional<screens::ScreenRecord> {
    auto id = screens::find_screen_id_by_access_code(*pool, code);
    if (!id || !*id) return std::nullopt;
    auto row = screens::get_screen_row(*pool, **id);
    if (!row) return std::nullopt;
    return std::move(*row);
  };
  auto row = co_await runtime::spawn_blocking(std::move(lookup));
  if (!row) {
    if (attempt) attempt->failed();
    co_return co_await close_with(ws, 4004, "unknown_code");
  }
  attempt.reset();
  if (!row->enabled) co_return co_await close_with(ws, 4004, "disabled");
  if (row->mode != screens::ScreenMode::local) co_return co_await close_with(ws, 4004, "not_local_mode");
  // The access code admits to the room: only its head goes to the log.
  log::info(ws_target(), "local_server consumer WS upgrade — attaching to local_producer",
            {{"code", q.code.substr(0, 2) + "…"}, {"screen_id", std::to_string(row->id)}, {"screen_name", row->name}});
  bool attached = false;
  if (registry) {
    std::optional<runtime::Sender<screens::ProducerMessage>> inbox;
    {
      auto lock = co_await registry->runtimes_lock.lock();
      auto it = registry->runtimes.find(row->id);
      if (it != registry->runtimes.end()) inbox = it->second.inbox;
    }
    if (inbox) {
      // A producer that stopped meanwhile drops the viewer with its inbox: no close frame.
      inbox->send(screens::ProducerMessage{make_screen_viewer(ws)});
      attached = true;
    }
  }
  if (!attached) {
    co_await ws.close();
    ws.drop();
  }
}

}  // namespace

std::expected<LanSocketQuery, std::string> parse_lan_socket_query(std::string_view query) {
  std::optional<std::string> code, role;
  while (!query.empty()) {
    auto amp = query.find('&');
    auto pair = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    if (pair.empty()) continue;
    auto eq = pair.find('=');
    auto name = ws_form_decode(pair.substr(0, eq));
    auto value = eq == std::string_view::npos ? std::string() : ws_form_decode(pair.substr(eq + 1));
    std::optional<std::string>* slot = name == "code" ? &code : name == "role" ? &role : nullptr;
    if (!slot) continue;
    if (*slot) return std::unexpected("duplicate field `" + name + "`");
    *slot = std::move(value);
  }
  if (!code) return std::unexpected(std::string("missing field `code`"));
  if (!role) return std::unexpected(std::string("missing field `role`"));
  return LanSocketQuery{std::move(*code), std::move(*role)};
}

std::shared_ptr<screens::ScreenViewer> make_screen_viewer(http::WebSocket ws) {
  return std::make_shared<HttpScreenViewer>(std::move(ws));
}

boost::asio::awaitable<http::Response> local_screen_socket(
    std::shared_ptr<db::Pool> pool, std::shared_ptr<screens::ScreenRegistry> registry,
    std::shared_ptr<const accounts::LoginRateLimiter> code_probes, const http::Request& req) {
  if (auto refusal = web_api::websocket_upgrade_refusal(req)) co_return std::move(*refusal);
  auto query = parse_lan_socket_query(req.query);
  if (!query) co_return http::Response::text(400, "Failed to deserialize query string: " + query.error());
  http::Response r;
  r.status = 101;
  r.upgrade = [q = std::move(*query), pool = std::move(pool), registry = std::move(registry),
               code_probes = std::move(code_probes), client = req.remote_address](http::WebSocket ws) mutable {
    return viewer_socket_task(std::move(ws), std::move(q), std::move(pool), std::move(registry),
                              std::move(code_probes), std::move(client));
  };
  co_return r;
}

}  // namespace quorel::lan_server
