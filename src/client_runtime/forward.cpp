// Commands forwarded to the hub's web API, the session check and the hand-over of provider
// sessions to the hub.
#include "client_runtime/runtime.hpp"

#include "client_runtime/hub_url.hpp"
#include "http/api_routes.hpp"
#include "log/log.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <limits>

namespace quorel::client_runtime {

namespace {

const std::string& forward_target() {
  static const std::string t = log::target("client_runtime");
  return t;
}

// Forwarded answers run to megabytes (people lists, reports): read them in large steps.
constexpr std::size_t kForwardReceiveBuffer = 256 * 1024;

bool same_name(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

bool valid_command_name(std::string_view name) {
  if (name.empty()) return false;
  for (char c : name) {
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_')) return false;
  }
  return true;
}

std::string json_body(const nlohmann::json& value) {
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// The body's length as the reply announces it, when it is the length of the bytes handed on (no
// coding decoded on the way).
std::optional<std::size_t> announced_length(const net::Headers& headers) {
  std::optional<std::size_t> length;
  for (const auto& [name, value] : headers) {
    if (same_name(name, "content-encoding")) return std::nullopt;
    if (!same_name(name, "content-length")) continue;
    std::size_t n = 0;
    auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), n);
    if (ec == std::errc() && end == value.data() + value.size()) length = n;
  }
  return length;
}

// A JSON integer that fits a signed 64-bit value.
std::optional<std::int64_t> json_i64(const nlohmann::json& v) {
  if (v.is_number_unsigned()) {
    auto u = v.get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
    return static_cast<std::int64_t>(u);
  }
  if (v.is_number_integer()) return v.get<std::int64_t>();
  return std::nullopt;
}

}  // namespace

namespace {

// With `on_piece`, the body goes there piece by piece and the reply's body stays empty.
std::expected<HubReply, HubError> post_command(HubClient& rt, std::string_view command, const nlohmann::json& args,
                                               std::function<void(std::string_view, const net::Headers&)> on_piece) {
  if (!valid_command_name(command)) return std::unexpected(HubError("invalid_command"));
  // The hub serves these to browsers only: the client has commands of its own for them.
  for (const auto& reserved : http::kBrowserRoutes) {
    if (command == reserved.name) return std::unexpected(HubError("not_available_in_client_mode"));
  }
  net::HttpRequest req;
  req.method = "POST";
  req.url = rt.client_hub_url() + "/api/" + std::string(command);
  req.headers = {{"Content-Type", "application/json"}, {"x-quorel-client", std::string(kClientVersion)}};
  if (auto cookie = rt.hub_session_cookie()) req.headers.emplace_back("Cookie", std::move(*cookie));
  req.body = json_body(args.is_null() ? nlohmann::json::object() : args);
  req.keep_body = !on_piece;
  req.on_piece = std::move(on_piece);
  req.receive_buffer = kForwardReceiveBuffer;
  // A hub on this machine sends its answers plain: compressing and decoding them only costs where
  // the bytes cross no network (docs/build.md has the figures of both).
  req.accept_compressed = !is_loopback_hub(req.url);

  auto reply = rt.http().send(req);
  if (!reply) {
    const auto& e = reply.error();
    const char* message = e.response_started ? "istemci: hub yanıt gövdesi okunamadı" : "istemci: hub API erişilemedi";
    log::debug(forward_target(), message, {{"error", e.message}, {"command", std::string(command)}});
    return std::unexpected(HubError("network_error"));
  }
  if (reply->status == 401) {
    rt.clear_hub_session_token();
    return std::unexpected(HubError("unauthorized"));
  }
  return HubReply{static_cast<std::uint16_t>(reply->status), std::move(reply->body)};
}

}  // namespace

std::expected<HubReply, HubError> hub_api_call(HubClient& rt, std::string_view command, const nlohmann::json& args) {
  return post_command(rt, command, args, nullptr);
}

HubError hub_error_text(std::uint16_t status, std::string_view body) {
  auto parsed = nlohmann::json::parse(body, nullptr, false);
  if (parsed.is_object()) {
    if (parsed.contains("kind")) return parsed;
    if (auto e = parsed.find("error"); e != parsed.end() && e->is_string()) return *e;
  }
  return HubError("http_" + std::to_string(status));
}

std::string hub_error_string(const HubError& error) {
  if (error.is_string()) return error.get<std::string>();
  return json_body(error);
}

std::expected<nlohmann::json, HubError> hub_command_call(HubClient& rt, std::string_view command,
                                                         const nlohmann::json& args) {
  auto reply = hub_api_call(rt, command, args);
  if (!reply) return std::unexpected(std::move(reply.error()));
  if (reply->status < 200 || reply->status > 299) return std::unexpected(hub_error_text(reply->status, reply->body));
  if (reply->body.empty()) return nlohmann::json(nullptr);
  auto value = nlohmann::json::parse(reply->body, nullptr, false);
  if (value.is_discarded()) return std::unexpected(HubError("invalid_response"));
  // A command without a result answers {"ok":true} on the web: the desktop's answer is null.
  if (value.is_object() && value.size() == 1) {
    auto ok = value.find("ok");
    if (ok != value.end() && ok->is_boolean() && ok->get<bool>()) return nlohmann::json(nullptr);
  }
  return value;
}

std::expected<std::string, HubError> hub_command_text(HubClient& rt, std::string_view command,
                                                      const nlohmann::json& args) {
  // The body is checked piece by piece as it arrives, so a large answer is checked by the time it
  // is whole.
  CheckedBody body;
  auto piece = [&body](std::string_view bytes, const net::Headers& headers) {
    body.add(bytes, announced_length(headers));
  };
  auto reply = post_command(rt, command, args, piece);
  if (!reply) return std::unexpected(std::move(reply.error()));
  const bool valid = body.finish();
  std::string& text = body.text();
  if (reply->status < 200 || reply->status > 299) return std::unexpected(hub_error_text(reply->status, text));
  if (text.empty()) return std::string("null");
  if (!valid) return std::unexpected(HubError("invalid_response"));
  // Only a short body can be exactly {"ok":true}.
  if (text.size() <= 64) {
    auto value = nlohmann::json::parse(text, nullptr, false);
    if (value.is_object() && value.size() == 1) {
      auto ok = value.find("ok");
      if (ok != value.end() && ok->is_boolean() && ok->get<bool>()) return std::string("null");
    }
  }
  return std::move(text);
}

HubSessionStatus hub_session_check(HubClient& rt) {
  net::HttpRequest req;
  req.method = "GET";
  req.url = rt.client_hub_url() + "/api/session";
  if (auto cookie = rt.hub_session_cookie()) req.headers.emplace_back("Cookie", std::move(*cookie));
  auto reply = rt.http().send(req);
  HubSessionStatus out;
  if (!reply) {
    if (reply.error().response_started) {
      log::debug(forward_target(), "istemci: /api/session gövdesi çözülemedi", {{"error", reply.error().message}});
    } else {
      log::debug(forward_target(), "istemci: /api/session erişilemedi", {{"error", reply.error().message}});
    }
    return out;
  }
  // The status does not count: a 401 with a readable body is a plain "not signed in".
  auto body = nlohmann::json::parse(reply->body, nullptr, false);
  if (body.is_discarded()) {
    log::debug(forward_target(), "istemci: /api/session gövdesi çözülemedi", {{"error", "invalid JSON"}});
    return out;
  }
  out.kind = HubSessionStatus::Kind::not_authenticated;
  if (!body.is_object()) return out;
  auto authenticated = body.find("authenticated");
  if (authenticated == body.end() || !authenticated->is_boolean() || !authenticated->get<bool>()) return out;
  out.kind = HubSessionStatus::Kind::authenticated;
  if (auto id = body.find("user_id"); id != body.end()) out.user_id = json_i64(*id).value_or(0);
  if (auto name = body.find("username"); name != body.end() && name->is_string()) out.username = name->get<std::string>();
  return out;
}

namespace {

// One hand-over: success, or the item back in its slot on "unauthorized".
template <class T>
std::expected<void, std::string> store_at_hub(HubClient& rt, std::string_view command, const nlohmann::json& args,
                                              runtime::Slot<T>& pending, const T& item) {
  auto r = hub_command_call(rt, command, args);
  if (r) return {};
  if (r.error().is_string() && r.error().get<std::string>() == "unauthorized") {
    pending.set(item);
    return std::unexpected(std::string("session_expired_retry_after_login"));
  }
  return std::unexpected(hub_error_string(r.error()));
}

}  // namespace

std::expected<void, std::string> hub_store_bkds_session(HubClient& rt, const std::string& refresh_token) {
  nlohmann::ordered_json args{{"refresh_token", refresh_token}};
  return store_at_hub(rt, "bkds_store_session", nlohmann::json(args), rt.pending_bkds_token(), refresh_token);
}

std::expected<void, std::string> hub_store_wecos_session(HubClient& rt, const WecosSession& session) {
  nlohmann::ordered_json args{{"wecos_user", session.wecos_user}, {"krm_kod", session.krm_kod}};
  return store_at_hub(rt, "wecos_store_session", nlohmann::json(args), rt.pending_wecos_session(), session);
}

}  // namespace quorel::client_runtime
