#include "lan_server/routes.hpp"

#include "accounts/settings.hpp"
#include "cloud/endpoints.hpp"
#include "http/browser_policy.hpp"
#include "http/router.hpp"
#include "lan_server/mobile_ws.hpp"
#include "lan_server/ws_handler.hpp"
#include "http/server.hpp"
#include "lan_server/bundle.hpp"
#include "lan_server/diag.hpp"
#include "log/log.hpp"

#include <nlohmann/json.hpp>

namespace quorel::lan_server {

namespace {

const std::string& lan_target() {
  static const std::string t = log::target("lan_server");
  return t;
}

constexpr std::string_view kAccessAlphabet = "ABCDEFGHJKLMNPQRSTUVWXYZ23456789";

// Any origin, any method, any header; answers vary on the preflight's headers.
http::Response with_cors(http::Response r) {
  r.set_header("access-control-allow-origin", "*");
  r.set_header("vary", "origin, access-control-request-method, access-control-request-headers");
  return r;
}

http::Response lan_preflight() {
  http::Response r;
  r.status = 200;
  r.set_header("access-control-allow-methods", "*");
  r.set_header("access-control-allow-headers", "*");
  return with_cors(std::move(r));
}

http::Response lan_empty(unsigned status) {
  http::Response r;
  r.status = status;
  return r;
}

http::Response lan_method_not_allowed(std::string_view allow) {
  http::Response r = lan_empty(405);
  r.set_header("allow", std::string(allow));
  return r;
}

http::Response lan_file(const util::TreeEntry& file, std::string_view cache) {
  http::Response r;
  r.status = 200;
  r.body = std::string(file.contents);
  r.stored = {file.gzip, file.br};
  r.set_header("content-type", std::string(util::tree_content_type(file.path)));
  r.set_header("cache-control", std::string(cache));
  return r;
}

bool lan_is_get(const http::Request& req) { return req.method == "GET" || req.method == "HEAD"; }

std::string lan_percent_decode(std::string_view in) {
  std::string out;
  out.reserve(in.size());
  auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  for (std::size_t i = 0; i < in.size(); ++i) {
    if (in[i] == '%' && i + 2 < in.size() && hex(in[i + 1]) >= 0 && hex(in[i + 2]) >= 0) {
      out.push_back(static_cast<char>(hex(in[i + 1]) * 16 + hex(in[i + 2])));
      i += 2;
    } else {
      out.push_back(in[i]);
    }
  }
  return out;
}

}  // namespace

bool is_access_code(std::string_view text) {
  if (text.size() != 8) return false;
  return std::all_of(text.begin(), text.end(), [](char c) { return kAccessAlphabet.find(c) != std::string_view::npos; });
}

http::Response serve_index_html(const util::FileTree& bundle) {
  const auto* entry = get_file(bundle.root, "index.html");
  if (!entry) {
    return http::Response::text(404, "index.html missing from embedded bundle");
  }
  http::Response r;
  r.status = 200;
  r.body = std::string(entry->contents);
  r.stored = {entry->gzip, entry->br};
  r.set_header("content-type", "text/html; charset=utf-8");
  r.set_header("cache-control", std::string(util::kCacheRevalidate));
  r.set_header("pragma", "no-cache");
  return r;
}

http::Response serve_asset(const util::FileTree& bundle, std::string_view path) {
  const std::string full = "assets/" + std::string(path);
  const auto* entry = get_file(bundle.root, full);
  if (!entry) return lan_empty(404);
  return lan_file(*entry, util::kCacheImmutable);
}

http::Response serve_bundle_fallback(const util::FileTree& bundle, std::string_view raw_path) {
  std::string_view rest = raw_path.empty() ? std::string_view("/") : raw_path;
  while (!rest.empty() && rest.front() == '/') rest.remove_prefix(1);
  if (rest.empty() || rest.find('/') != std::string_view::npos || rest.find("..") != std::string_view::npos) {
    return serve_index_html(bundle);
  }
  const auto* entry = get_entry(bundle.root, rest);
  if (!entry || entry->kind != util::TreeEntry::Kind::file) return serve_index_html(bundle);
  return lan_file(*entry, util::kCacheOneDay);
}

http::Response serve_manifest(std::string_view code) {
  constexpr std::string_view suffix = ".webmanifest";
  if (code.size() >= 12 && code.ends_with(suffix)) code.remove_suffix(suffix.size());
  if (!is_access_code(code)) return lan_empty(404);
  const std::string c(code);
  const nlohmann::json manifest = {
      {"background_color", "#0f172a"},
      {"display", "standalone"},
      {"icons",
       nlohmann::json::array({{{"sizes", "192x192"}, {"src", "/icon-192.png"}, {"type", "image/png"}},
                              {{"sizes", "512x512"}, {"src", "/icon-512.png"}, {"type", "image/png"}}})},
      {"name", "Quorel \u00b7 " + c},
      {"scope", "/e/" + c},
      {"short_name", "Quorel " + c.substr(0, 4)},
      {"start_url", "/e/" + c},
      {"theme_color", "#0f172a"},
  };
  http::Response r;
  r.status = 200;
  r.body = manifest.dump();
  r.set_header("content-type", "application/manifest+json; charset=utf-8");
  r.set_header("cache-control", std::string(util::kCacheRevalidate));
  return r;
}

http::Response serve_config(db::Pool& pool) {
  auto settings = accounts::load_app_settings(pool);
  if (!settings) {
    log::warn(lan_target(), "/config: tenant::get failed: " + settings.error().to_string());
    return http::Response::json(500, R"({"worker_url":"","presence_url":null,"relay_url":null})");
  }
  nlohmann::ordered_json body;
  body["worker_url"] = cloud::quorel_worker_url();
  body["presence_url"] = settings->presence_url ? nlohmann::ordered_json(*settings->presence_url) : nullptr;
  body["relay_url"] = settings->relay_url ? nlohmann::ordered_json(*settings->relay_url) : nullptr;
  return http::Response::json(200, body.dump());
}

static boost::asio::awaitable<http::Response> lan_socket_route(std::shared_ptr<const LanServerState> state,
                                                              const http::Request& req) {
  if (req.method == "OPTIONS") co_return lan_preflight();
  co_return co_await local_screen_socket(state->pool, state->registry, state->code_probes, req);
}

std::shared_ptr<const http::Router> build_local_router(std::shared_ptr<const LanServerState> state) {
  auto router = std::make_shared<http::Router>("lan_server");
  // The page reaches its own server, the worker and the presence service, whose addresses the
  // settings give at run time.
  router->set_finish([](const http::Request& req, http::Response& resp) {
    http::add_answer_headers(req, resp, {"'self' http: https: ws: wss:", {}});
  });
  // Every route takes any method itself: OPTIONS is the preflight of the layer for every path, and
  // a method the route does not serve is a 405.
  auto get_only = [](auto serve) {
    return [serve](const http::Request& req) {
      if (req.method == "OPTIONS") return lan_preflight();
      if (!lan_is_get(req)) return with_cors(lan_method_not_allowed("GET,HEAD"));
      return with_cors(serve(req));
    };
  };
  const util::FileTree& bundle = *state->bundle;
  router->add(std::string(http::kAnyMethod), "/", get_only([&bundle](const http::Request&) {
                return serve_index_html(bundle);
              }));
  router->add(std::string(http::kAnyMethod), "/index.html", get_only([&bundle](const http::Request&) {
                return serve_index_html(bundle);
              }));
  router->add(std::string(http::kAnyMethod), "/config",
              get_only([state](const http::Request&) { return serve_config(*state->pool); }));
  router->add(std::string(http::kAnyMethod), "/diag", [state](const http::Request& req) {
    if (req.method == "OPTIONS") return lan_preflight();
    if (req.method != "POST") return with_cors(lan_method_not_allowed("POST"));
    if (req.body_too_large) return with_cors(lan_empty(413));
    return with_cors(lan_empty(append_diag_report_blocking(state->data_dir, req.body)));
  });
  router->add_async(std::string(http::kAnyMethod), "/ws",
                    [state](const http::Request& req) { return lan_socket_route(state, req); });
  router->add_async(std::string(http::kAnyMethod), "/mobile/ws", [state](const http::Request& req) {
    return mobile_lan_socket(state->pool, state->mobile, req);
  });
  router->set_fallback([&bundle](const http::Request& req) {
    if (req.method == "OPTIONS") return lan_preflight();
    std::string_view path = req.path;
    // "/assets/<one or more segments>" and "/manifest/<code>" take a parameter.
    constexpr std::string_view assets = "/assets/", manifest = "/manifest/";
    if (path.starts_with(assets) && path.size() > assets.size()) {
      if (!lan_is_get(req)) return with_cors(lan_method_not_allowed("GET,HEAD"));
      return with_cors(serve_asset(bundle, lan_percent_decode(path.substr(assets.size()))));
    }
    if (path.starts_with(manifest) && path.size() > manifest.size() &&
        path.find('/', manifest.size()) == std::string_view::npos) {
      if (!lan_is_get(req)) return with_cors(lan_method_not_allowed("GET,HEAD"));
      return with_cors(serve_manifest(lan_percent_decode(path.substr(manifest.size()))));
    }
    return with_cors(serve_bundle_fallback(bundle, path));
  });
  return router;
}

boost::asio::awaitable<void> serve_local_server(boost::asio::any_io_executor executor, std::uint16_t port,
                                                std::shared_ptr<const LanServerState> state,
                                                std::function<void(const std::string&)> on_bind_failure,
                                                std::function<void()> on_listening) {
  auto listener = http::Listener::bind(executor, port);
  if (!listener) {
    log::warn(lan_target(), "local_server exited: " + listener.error());
    if (on_bind_failure) on_bind_failure(listener.error());
    co_return;
  }
  log::info(lan_target(), fmt::format("local_server listening on 0.0.0.0:{}", listener->port()));
  if (on_listening) on_listening();
  http::ServerLimits limits;
  limits.body_limit = 8192;  // the largest body any route takes (/diag)
  auto serving = listener->serve(build_local_router(std::move(state)), limits);
  std::string error = co_await std::move(serving);
  if (!error.empty()) log::warn(lan_target(), "local_server exited: " + error);
}

}  // namespace quorel::lan_server
