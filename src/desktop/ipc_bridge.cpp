#include "desktop/ipc_bridge.hpp"

#include "commands/dispatcher.hpp"
#include "desktop/assets.hpp"
#include "desktop/shell_plugins.hpp"
#include "desktop/updater.hpp"
#include "config/keys.hpp"
#include "http/compression.hpp"
#include "http/message.hpp"
#include "http/router.hpp"
#include "http/server.hpp"
#include "log/log.hpp"
#include "platform/file_write.hpp"
#include "platform/paths.hpp"
#include "runtime/sync.hpp"
#include "runtime/task.hpp"
#include "util/base64.hpp"
#include "util/file_tree.hpp"
#include "wire/json.hpp"

#include <boost/asio/experimental/awaitable_operators.hpp>

#include <openssl/crypto.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

#include <algorithm>
#include <array>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

namespace quorel::desktop {

namespace {

const std::string kBridgeTarget = log::target("ipc_bridge");
constexpr std::string_view kInvokePath = "/__ipc/invoke";
constexpr std::string_view kEventsPath = "/__ipc/events";
constexpr std::string_view kSessionPath = "/__ipc/session";
constexpr std::string_view kOpenPath = "/__ipc/open";
constexpr std::string_view kSignedOutPath = "/__ipc/signed-out";
constexpr std::string_view kBridgeScriptPath = "/__ipc/bridge.js";
constexpr std::string_view kOpenScriptPath = "/__ipc/open.js";

// Both scripts keep the tab's session under the key 'quorel-ui-session' of its sessionStorage.
//
// The page side of the bridge for a browser: `window.__QUOREL_IPC__` over this origin's invoke
// route and events socket, with the tab's session as the bearer. A page that already has a bridge
// (the main window's, a browser test's) keeps it. Without a session, or once the program no
// longer knows it (it restarted), the tab goes to the page that says how to sign in.
// `updateFeed` tells the page whether this copy checks for updates at all (`__UPDATE_FEED__`,
// filled in by `bridge_script`), so that it never asks a check the program can only refuse.
constexpr std::string_view kBridgeScriptTemplate = R"JS((() => {
  if (window.__QUOREL_IPC__) return;
  const KEY = 'quorel-ui-session';
  let session = null;
  try { session = sessionStorage.getItem(KEY); } catch (e) { session = null; }
  let leaving = false;
  const signedOut = () => {
    if (leaving) return;
    leaving = true;
    try { sessionStorage.removeItem(KEY); } catch (e) { /* nothing kept */ }
    location.replace('/__ipc/signed-out');
  };
  if (!session) signedOut();
  const bearer = () => ({ authorization: `Bearer ${session ?? ''}` });
  const handlers = new Map();
  const linkWatchers = new Set();
  let linkLost = false;
  let socket = null;
  let opening = null;
  let retry = null;
  let delay = 1000;
  const tellLink = (state) => {
    linkLost = state === 'lost';
    for (const w of Array.from(linkWatchers)) {
      try { w(state); } catch (e) { console.error(e); }
    }
  };
  const deliver = (text) => {
    let message = null;
    try { message = JSON.parse(text); } catch (e) { return; }
    for (const h of Array.from(handlers.get(message.event) ?? [])) {
      try { h(message.payload); } catch (e) { console.error(e); }
    }
  };
  // A lost socket is opened again while anybody listens, after 1 s, 2 s, 4 s... up to 30 s (each
  // with up to half a second more, so tabs do not come back all at once); a program that no
  // longer knows the session signs the tab out instead.
  const reconnect = () => {
    if (retry || leaving || handlers.size === 0) return;
    const wait = delay + Math.random() * 500;
    delay = Math.min(delay * 2, 30000);
    retry = setTimeout(async () => {
      retry = null;
      try {
        if ((await fetch('/__ipc/session', { headers: bearer() })).status === 401) return signedOut();
      } catch (e) { /* the program is away: the socket's failure tries again */ }
      connect();
    }, wait);
  };
  const connect = () => {
    if (socket) return Promise.resolve(socket);
    if (opening) return opening;
    opening = new Promise((resolve) => {
      const scheme = location.protocol === 'https:' ? 'wss:' : 'ws:';
      const ws = new WebSocket(`${scheme}//${location.host}/__ipc/events?token=${encodeURIComponent(session ?? '')}`);
      ws.onopen = () => {
        socket = ws;
        opening = null;
        delay = 1000;
        resolve(ws);
        tellLink('open');
      };
      ws.onmessage = (m) => deliver(m.data);
      ws.onclose = () => {
        if (socket === ws) {
          socket = null;
        } else {
          opening = null;
          resolve(null);
        }
        tellLink('lost');
        reconnect();
      };
    });
    return opening;
  };
  const ipc = {
    updateFeed: __UPDATE_FEED__,
    async invoke(command, args) {
      const res = await fetch('/__ipc/invoke', {
        method: 'POST',
        headers: { ...bearer(), 'content-type': 'application/json' },
        body: JSON.stringify({ command: String(command), args: args ?? {} }),
      });
      const body = await res.json().catch(() => null);
      if (res.status === 401) {
        signedOut();
        throw 'unauthorized';
      }
      if (!res.ok) throw body && typeof body === 'object' && 'error' in body ? body.error : `HTTP ${res.status}`;
      return body;
    },
    async listen(event, handler) {
      if (!handlers.has(event)) handlers.set(event, new Set());
      handlers.get(event).add(handler);
      await connect();
      return () => handlers.get(event)?.delete(handler);
    },
    // Each time the events socket opens ('open') or is lost ('lost'); a watcher added while it is
    // lost hears so at once.
    watchLink(handler) {
      linkWatchers.add(handler);
      if (linkLost) handler('lost');
      return () => { linkWatchers.delete(handler); };
    },
  };
  Object.defineProperty(window, '__QUOREL_IPC__', { value: Object.freeze(ipc) });
})();
)JS";

// Put in a page as it is (`with_bridge_script`): nothing in it may end the element early. What
// `bridge_script` fills in ("true" or "false") cannot either.
static_assert(kBridgeScriptTemplate.find("</") == std::string_view::npos &&
              kBridgeScriptTemplate.find("<!--") == std::string_view::npos);
constexpr std::string_view kUpdateFeedMark = "__UPDATE_FEED__";
static_assert(kBridgeScriptTemplate.find(kUpdateFeedMark) != std::string_view::npos);

// The bridge's script as every page gets it. The update feed is read from the environment, which
// stays as it was at the start for the whole run; built once, so that the page policy's hash
// stays the script's.
const std::string& bridge_script() {
  static const std::string script = [] {
    std::string s(kBridgeScriptTemplate);
    s.replace(s.find(kUpdateFeedMark), kUpdateFeedMark.size(), updater_config_from_env() ? "true" : "false");
    return s;
  }();
  return script;
}

// The main window's page policy with the bridge script, which the bridge puts in each page,
// allowed by its SHA-256.
const std::string& bridge_page_policy() {
  static const std::string policy = [] {
    const std::string& script = bridge_script();
    std::array<std::uint8_t, SHA256_DIGEST_LENGTH> digest{};
    SHA256(reinterpret_cast<const unsigned char*>(script.data()), script.size(), digest.data());
    const std::string token = "'sha256-" + util::base64_encode(std::span<const std::uint8_t>(digest)) + "'";
    const HashToken tokens[] = {{HashToken::Kind::script, token}};
    return policy_with_tokens(kContentSecurityPolicy, tokens);
  }();
  return policy;
}


// The sign-in address's page: trades the key of its fragment for a session of this tab, takes
// the key out of the address bar and opens the UI. A used address opened again in a tab that is
// signed in already just goes on.
constexpr std::string_view kOpenScript = R"JS((async () => {
  const KEY = 'quorel-ui-session';
  const key = new URLSearchParams(location.hash.slice(1)).get('key') ?? '';
  history.replaceState(null, '', location.pathname);
  if (key) {
    try {
      const res = await fetch('/__ipc/session', {
        method: 'POST',
        headers: { 'content-type': 'application/json' },
        body: JSON.stringify({ key }),
      });
      if (res.ok) {
        sessionStorage.setItem(KEY, (await res.json()).token);
        location.replace('/');
        return;
      }
    } catch (e) { /* told below */ }
  }
  let kept = null;
  try { kept = sessionStorage.getItem(KEY); } catch (e) { kept = null; }
  if (kept) {
    try {
      if ((await fetch('/__ipc/session', { headers: { authorization: `Bearer ${kept}` } })).ok) {
        location.replace('/');
        return;
      }
    } catch (e) { /* told below */ }
  }
  location.replace('/__ipc/signed-out');
})();
)JS";

constexpr std::string_view kOpenPage =
    "<!doctype html>\n<html lang=\"tr\"><head><meta charset=\"utf-8\"><title>Quorel</title>"
    "<script src=\"/__ipc/open.js\"></script></head><body><p>Quorel açılıyor…</p></body></html>\n";

constexpr std::string_view kSignedOutPage =
    "<!doctype html>\n<html lang=\"tr\"><head><meta charset=\"utf-8\">"
    "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\"><title>Quorel</title></head>"
    "<body style=\"font-family: sans-serif; max-width: 40em; margin: 4em auto; line-height: 1.5\">"
    "<h1>Quorel</h1>"
    "<p>Bu sayfayı açmak için Quorel'in başlarken terminalde yazdığı adresi açın.</p>"
    "<p>Her adres bir kez açılır; açıldığında program terminalde yenisini yazar. Program yeniden "
    "başladıysa yeni yazdığı adresi kullanın.</p></body></html>\n";

// The bridge's own pages run only their own script files.
constexpr std::string_view kOwnPagePolicy =
    "default-src 'none'; script-src 'self'; connect-src 'self'; style-src 'unsafe-inline'; base-uri 'none'; "
    "form-action 'none'; frame-ancestors 'none'";
constexpr std::size_t kEventBacklog = 256;
// A quiet events socket is pinged after half of this and dropped at the end, so a browser test
// page that went away without closing does not hold its subscription.
constexpr std::chrono::seconds kEventsIdleTimeout{300};

std::string bridge_error_body(std::string_view text) {
  nlohmann::json body{{"error", text}};
  return body.dump();
}

// A command's error value as {"error": value}: a string stays a string, an object keeps its
// sorted keys. Text that is not UTF-8 is written with replacement characters.
std::string bridge_error_value(const nlohmann::json& value) {
  nlohmann::json body{{"error", value}};
  return body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// One call as the page posts it, {"command": "...", "args": {...}}: the command's name and its
// arguments' text as it came, which the command's own reader reads once.
struct BridgeCall {
  std::string command;
  std::string args = "{}";
};

std::expected<BridgeCall, std::string> read_bridge_call(std::string_view body) {
  struct State {
    std::string_view body;
    BridgeCall call;
    bool object = false, has_command = false, bad_args = false;
  } state{body, {}, false, false, false};
  const auto failed = wire::read_into(body, wire::ReadMode::strict, &state, [](wire::Reader& r, void* out) {
    auto& st = *static_cast<State*>(out);
    if (r.peek_class() != '{') return r.skip_value();
    st.object = true;
    r.object_begin("an object");
    std::string key;
    // A key given twice counts as its last value.
    for (bool first = true; r.object_next_key(first, key); first = false) {
      r.object_colon();
      const char next = r.peek_class();
      if (key == "command") {
        st.has_command = next == '"';
        if (st.has_command) {
          st.call.command = r.read_string();
          continue;
        }
      } else if (key == "args") {
        st.bad_args = next != '{' && next != 'n';
        if (next == '{') {
          const std::size_t from = r.position();
          r.skip_value();
          st.call.args.assign(st.body.substr(from, r.position() - from));
          continue;
        }
        st.call.args = "{}";
      }
      r.skip_value();
    }
  });
  if (failed || !state.object) return std::unexpected(std::string("the body must be a JSON object"));
  if (!state.has_command) return std::unexpected(std::string("`command` must be a string"));
  if (state.bad_args) return std::unexpected(std::string("`args` must be a JSON object"));
  return std::move(state.call);
}

// The value of `name` in a query ("a=1&token=x"), as sent.
std::optional<std::string_view> bridge_query_value(std::string_view query, std::string_view name) {
  while (!query.empty()) {
    auto amp = query.find('&');
    auto pair = query.substr(0, amp);
    auto eq = pair.find('=');
    if (pair.substr(0, eq) == name) return eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1);
    if (amp == std::string_view::npos) break;
    query.remove_prefix(amp + 1);
  }
  return std::nullopt;
}

http::Response bridge_reply(const http::Request&, unsigned status, std::string body) {
  http::Response res = http::Response::json(status, std::move(body));
  res.set_header("cache-control", "no-store");
  res.set_header("x-content-type-options", "nosniff");
  return res;
}

http::Response own_file(std::string_view content_type, std::string_view body, bool page) {
  http::Response res;
  res.status = 200;
  res.body = std::string(body);
  res.set_header("content-type", std::string(content_type));
  res.set_header("cache-control", "no-store");
  res.set_header("x-content-type-options", "nosniff");
  if (page) {
    res.set_header("content-security-policy", std::string(kOwnPagePolicy));
    res.set_header("x-frame-options", "DENY");
    res.set_header("referrer-policy", "no-referrer");
  }
  return res;
}

std::string random_hex() {
  std::uint8_t raw[32];
  if (RAND_bytes(raw, sizeof raw) != 1) return {};
  std::string out = config::to_hex(raw, sizeof raw);
  OPENSSL_cleanse(raw, sizeof raw);
  return out;
}

// What follows the port in a Host header: nothing, or ":" and the port's digits.
bool names_port(std::string_view rest, std::uint16_t port) {
  if (rest.empty()) return port == 80;
  return rest == ":" + std::to_string(port);
}

// The main window's files, as the shell serves them to its pages; pages get the bridge first. The
// other files carry their stored forms (the set's own Brotli stream and its gzip form), which the
// transport sends to a browser that takes one, as the LAN server sends its trees; the plain bytes
// are decompressed only for a browser that takes neither.
http::Response serve_desktop_asset(const AssetSet& assets, const http::Request& req) {
  const AssetEntry* entry = resolve_asset_entry(assets, req.path);
  if (!entry) return http::Response::text(404, "not found");
  const bool page = entry->key.ends_with(".html");
  http::Response res;
  res.status = 200;
  if (!page) res.stored = {entry->gzip, worth_sending(entry->body.size(), entry->size) ? entry->body : std::string_view()};
  // The transport's choice of form is this same one.
  if (!res.has_stored_forms() ||
      http::choose_coding(req, http::CodingOffer{!res.stored.gzip.empty(), !res.stored.br.empty()}) == http::Coding::identity) {
    auto found = page ? resolve_asset_path(assets, req.path, bridge_page_policy()) : resolve_asset_path(assets, req.path);
    if (!found) return http::Response::text(404, "not found");
    res.body = page ? with_bridge_script(std::move(found->body)) : std::move(found->body);
    if (found->content_security_policy) res.set_header("content-security-policy", *found->content_security_policy);
  }
  // A page's own character set tag now comes after the bridge's script, past the first bytes a
  // browser looks for it in: the header names it.
  res.set_header("content-type", page ? "text/html; charset=utf-8" : std::string(asset_content_type(entry->key)));
  res.set_header("x-content-type-options", "nosniff");
  // The build names every file under assets/ by its content.
  if (entry->key.starts_with("/assets/")) res.set_header("cache-control", std::string(util::kCacheImmutable));
  if (page) res.set_header("x-frame-options", "DENY");
  return res;
}

boost::asio::awaitable<void> serve_bridge(http::Listener listener, std::shared_ptr<const http::Router> router,
                                         http::ServerLimits limits) {
  auto serving = listener.serve(std::move(router), limits);
  std::string error = co_await std::move(serving);
  if (!error.empty()) log::warn(kBridgeTarget, "ipc bridge stopped accepting", {{"error", error}});
}

}  // namespace

bool token_equals(std::string_view given, std::string_view expected) {
  if (given.size() != expected.size() || expected.empty()) return false;
  return CRYPTO_memcmp(given.data(), expected.data(), expected.size()) == 0;
}

bool bridge_host_allowed(std::string_view host, std::uint16_t port) {
  for (std::string_view name : {std::string_view("127.0.0.1"), std::string_view("localhost")}) {
    if (host.size() >= name.size() && http::iequals(host.substr(0, name.size()), name) &&
        names_port(host.substr(name.size()), port)) {
      return true;
    }
  }
  return false;
}

bool bridge_origin_allowed(std::string_view origin, std::uint16_t port) {
  constexpr std::string_view scheme = "http://";
  if (!origin.starts_with(scheme)) return false;
  origin.remove_prefix(scheme.size());
  // An origin is serialized with the port only when it is not the scheme's default.
  if (port == 80 && origin.ends_with(":80")) return false;
  return bridge_host_allowed(origin, port);
}

std::string with_bridge_script(std::string html) {
  // In the page itself: as a file, the page's first own script (its early questions) waited for
  // the file's round trip to the program on every opening the browser kept no copy of it. The
  // page's policy allows it by its hash (`bridge_page_policy`).
  static const std::string tag = "<script>" + bridge_script() + "</script>";
  // First in the head: before the page's own scripts, inline ones included.
  std::size_t at = 0;
  for (std::size_t i = html.find('<'); i != std::string::npos; i = html.find('<', i + 1)) {
    if (i + 5 <= html.size() && http::iequals(std::string_view(html).substr(i, 5), "<head") &&
        (i + 5 == html.size() || html[i + 5] == '>' || html[i + 5] == ' ')) {
      auto close = html.find('>', i);
      if (close != std::string::npos) at = close + 1;
      break;
    }
  }
  html.insert(at, tag);
  return html;
}

// The bridge's two routes on the transport, served by a listener of its own on 127.0.0.1. The
// routes hold the Impl, so it lives until the last connection ends or the runtime is torn down.
struct IpcBridge::Impl : std::enable_shared_from_this<Impl> {
  Impl(const core::AppHandle& a, std::shared_ptr<const AppContext> c) : app(a), context(std::move(c)) {}

  core::AppHandle app;
  std::shared_ptr<const AppContext> context;
  std::string token;
  std::filesystem::path token_file;
  std::optional<http::Listener> listener;
  std::uint16_t port = 0;
  // Browser sign-in: the one key whose address was announced last, and the sessions it gave.
  std::function<void(const std::string&)> announce;
  mutable std::mutex auth_mu;
  std::string link_key;
  std::vector<std::string> sessions;

  // Dropped when the bridge stops: every events connection then wakes up and ends, rather than
  // waiting for an event that will not come.
  std::mutex events_mu;
  std::optional<runtime::BroadcastSender<std::string>> events{std::in_place, kEventBacklog};

  void publish(std::string frame) {
    std::lock_guard lk(events_mu);
    if (events) events->send(std::move(frame));
  }
  std::optional<runtime::BroadcastReceiver<std::string>> subscribe() {
    std::lock_guard lk(events_mu);
    if (!events) return std::nullopt;
    return events->subscribe();
  }
  void close_events() {
    std::lock_guard lk(events_mu);
    events.reset();
  }

  bool known_secret(std::string_view given) const {
    if (token_equals(given, token)) return true;
    std::lock_guard lk(auth_mu);
    bool found = false;
    // Every session is compared, so the time taken tells nothing of which one matched.
    for (const auto& s : sessions) found = token_equals(given, s) || found;
    return found;
  }

  bool authorized(const http::Request& req, bool allow_query) const {
    auto auth = req.header("authorization").value_or("");
    constexpr std::string_view bearer = "Bearer ";
    if (auth.starts_with(bearer)) return known_secret(auth.substr(bearer.size()));
    if (allow_query) {
      auto t = bridge_query_value(req.query, "token");
      return t && known_secret(*t);
    }
    return false;
  }

  std::string address(std::string_view key) const {
    return "http://127.0.0.1:" + std::to_string(port) + std::string(kOpenPath) + "#key=" + std::string(key);
  }

  // A new sign-in address, told to whoever hands them out; none without browser sign-in.
  void announce_next() {
    if (!announce) return;
    std::string next;
    {
      std::lock_guard lk(auth_mu);
      link_key = random_hex();
      if (link_key.empty()) return;
      next = address(link_key);
    }
    announce(next);
  }

  // What every request is answered before anything else: a Host that is not the bridge's (a
  // page on a rebound name), an Origin that is not its own (another page of this browser).
  std::optional<http::Response> foreign(const http::Request& req) const {
    auto host = req.header("host");
    if (!host || !bridge_host_allowed(*host, port)) {
      return bridge_reply(req, 421, bridge_error_body("this is not the address of the bridge"));
    }
    if (auto origin = req.header("origin"); origin && !bridge_origin_allowed(*origin, port)) {
      return bridge_reply(req, 403, bridge_error_body("requests from another origin are refused"));
    }
    return std::nullopt;
  }

  // What both routes answer before their own work: a foreign request, an oversized body, a
  // caller without a secret. None when the request goes on.
  std::optional<http::Response> refusal(const http::Request& req, bool allow_query) const {
    if (auto refused = foreign(req)) return refused;
    if (req.body_too_large) return bridge_reply(req, 413, bridge_error_body("request body too large"));
    if (!authorized(req, allow_query)) return bridge_reply(req, 401, bridge_error_body("unauthorized"));
    return std::nullopt;
  }

  // POST {"key"}: the key of the last announced address becomes a session of the browser, once.
  // GET with a secret: whether the bridge still knows it (204), for a tab after a restart.
  http::Response session(const http::Request& req) {
    if (auto refused = foreign(req)) return std::move(*refused);
    if (req.body_too_large) return bridge_reply(req, 413, bridge_error_body("request body too large"));
    if (req.method == "GET" || req.method == "HEAD") {
      if (!authorized(req, false)) return bridge_reply(req, 401, bridge_error_body("unauthorized"));
      http::Response res;
      res.status = 204;
      res.set_header("cache-control", "no-store");
      return res;
    }
    if (req.method != "POST") {
      auto res = bridge_reply(req, 405, bridge_error_body("use GET or POST"));
      res.set_header("allow", "GET, POST");
      return res;
    }
    nlohmann::json body = nlohmann::json::parse(req.body, nullptr, false);
    auto key = body.is_object() ? body.find("key") : body.end();
    if (!body.is_object() || key == body.end() || !key->is_string()) {
      return bridge_reply(req, 400, bridge_error_body("`key` must be a string"));
    }
    std::string granted;
    {
      std::lock_guard lk(auth_mu);
      if (announce && token_equals(key->get<std::string>(), link_key)) {
        granted = random_hex();
        if (!granted.empty()) {
          sessions.push_back(granted);
          link_key.clear();
        }
      }
    }
    if (granted.empty()) {
      return bridge_reply(req, 403, bridge_error_body("this sign-in address was used already or is not this program's"));
    }
    log::info(kBridgeTarget, "a browser signed in to the desktop UI");
    announce_next();
    return bridge_reply(req, 200, nlohmann::json{{"token", granted}}.dump());
  }

  // The rest: the bridge's own pages and scripts, then the main window's files.
  http::Response page_or_asset(const http::Request& req) const {
    if (auto refused = foreign(req)) return std::move(*refused);
    if (req.body_too_large) return bridge_reply(req, 413, bridge_error_body("request body too large"));
    if (req.method != "GET" && req.method != "HEAD") return bridge_reply(req, 404, bridge_error_body("not found"));
    if (req.path == kBridgeScriptPath) return own_file("text/javascript", bridge_script(), false);
    if (req.path == kOpenScriptPath) return own_file("text/javascript", kOpenScript, false);
    if (req.path == kOpenPath) return own_file("text/html; charset=utf-8", kOpenPage, true);
    if (req.path == kSignedOutPath) return own_file("text/html; charset=utf-8", kSignedOutPage, true);
    if (req.path.starts_with("/__ipc/")) return bridge_reply(req, 404, bridge_error_body("not found"));
    return serve_desktop_asset(context->assets, req);
  }

  boost::asio::awaitable<http::Response> invoke(const http::Request& req) {
    if (auto refused = refusal(req, false)) co_return std::move(*refused);
    if (req.method != "POST") {
      auto res = bridge_reply(req, 405, bridge_error_body("use POST"));
      res.set_header("allow", "POST");
      co_return res;
    }
    auto call = read_bridge_call(req.body);
    if (!call) co_return bridge_reply(req, 400, bridge_error_body(call.error()));
    std::string name = std::move(call->command);
    if (is_shell_command(name)) {
      if (!app.shell) co_return bridge_reply(req, 422, bridge_error_body("not supported: " + name));
      // The bridge stands for the main window's local pages.
      auto args = nlohmann::json::parse(call->args, nullptr, false);
      auto answer = invoke_shell_command(*app.shell, *context, name, args, ShellCaller{"main", true});
      if (!answer) co_return bridge_reply(req, 422, bridge_error_body(answer.error()));
      co_return bridge_reply(req, 200, std::move(*answer));
    }

    // Synchronous commands run here, on the connection's strand: the headless shell has no
    // event-loop thread of its own to run them on.
    auto [tx, rx] = runtime::unbounded_channel<commands::CommandReply>();
    auto answer = [tx = std::move(tx)](commands::CommandReply r) { tx.send(std::move(r)); };
    commands::invoke_command(app, commands::Invocation(std::move(name), std::move(call->args), std::move(answer)));
    auto got = co_await rx.recv();
    if (!got) co_return bridge_reply(req, 500, bridge_error_body("the command ended without an answer"));
    if (!*got) co_return bridge_reply(req, 422, bridge_error_value(got->error().value()));
    co_return bridge_reply(req, 200, std::move(**got));
  }

  boost::asio::awaitable<http::Response> events_socket(const http::Request& req) {
    if (auto refused = refusal(req, true)) co_return std::move(*refused);
    if (!http::is_websocket_upgrade(req)) {
      co_return bridge_reply(req, 426, bridge_error_body("a WebSocket upgrade is expected"));
    }
    // Subscribed before the switch, so no event emitted meanwhile is missed.
    auto rx = subscribe();
    if (!rx) co_return bridge_reply(req, 503, bridge_error_body("the bridge is stopping"));
    http::Response res;
    res.status = 101;
    res.upgrade = [self = shared_from_this(), rx = std::move(*rx)](http::WebSocket ws) mutable {
      return forward_events(std::move(self), std::move(ws), std::move(rx));
    };
    co_return res;
  }

  // Reading runs beside the sending only to answer pings and notice the close; what the client
  // sends is ignored.
  static boost::asio::awaitable<void> discard_client_frames(http::WebSocket ws) {
    for (;;) {
      auto in = co_await ws.read();
      if (in == http::Incoming::close || in == http::Incoming::failed) break;
    }
  }

  static boost::asio::awaitable<void> send_events(http::WebSocket ws, runtime::BroadcastReceiver<std::string>& rx) {
    for (;;) {
      auto next = co_await rx.recv();
      if (!next) {
        if (next.error().kind == runtime::RecvError::Kind::lagged) continue;
        break;  // the bridge stopped
      }
      if (!co_await ws.send_text(std::move(*next))) break;
    }
  }

  // Forwards emitted events until the client goes away or the bridge stops.
  static boost::asio::awaitable<void> forward_events(std::shared_ptr<Impl> self, http::WebSocket ws,
                                                     runtime::BroadcastReceiver<std::string> rx) {
    (void)self;  // keeps the bridge alive while the connection lasts
    using namespace boost::asio::experimental::awaitable_operators;
    auto reading = discard_client_frames(ws);
    auto sending = send_events(ws, rx);
    try {
      co_await (std::move(reading) || std::move(sending));
    } catch (const std::exception&) {
    }
    ws.drop();
  }
};

std::expected<std::unique_ptr<IpcBridge>, std::string> IpcBridge::start(const core::AppHandle& app, std::uint16_t port,
                                                                       const std::filesystem::path& data_dir,
                                                                       std::shared_ptr<const AppContext> context) {
  IpcBridgeOptions options;
  options.port = port;
  return start(app, std::move(options), data_dir, std::move(context));
}

std::expected<std::unique_ptr<IpcBridge>, std::string> IpcBridge::start(const core::AppHandle& app,
                                                                       IpcBridgeOptions options,
                                                                       const std::filesystem::path& data_dir,
                                                                       std::shared_ptr<const AppContext> context) {
  if (!context) context = std::make_shared<const AppContext>(generate_app_context(embedded_asset_set()));
  auto impl = std::make_shared<Impl>(app, std::move(context));

  impl->token = random_hex();
  if (impl->token.empty()) return std::unexpected(std::string("no random token"));
  if (auto r = platform::create_private_dir(data_dir); !r) return std::unexpected(r.error());
  impl->token_file = data_dir / kIpcTokenFile;
  if (auto r = platform::write_private_file(impl->token_file, impl->token); !r) return std::unexpected(r.error());

  std::string failure;
  const unsigned tries = options.port == 0 ? 1u : std::max<unsigned>(1u, options.tries);
  for (unsigned i = 0; i < tries && options.port + i <= 65535; ++i) {
    auto listener = http::Listener::bind(app.executor, static_cast<std::uint16_t>(options.port + i), "127.0.0.1");
    if (listener) {
      impl->listener = *listener;
      break;
    }
    failure = listener.error();
  }
  if (!impl->listener && options.then_any_port && options.port != 0) {
    auto listener = http::Listener::bind(app.executor, 0, "127.0.0.1");
    if (listener) impl->listener = *listener;
    else failure = listener.error();
  }
  if (!impl->listener) {
    std::error_code ignored;
    std::filesystem::remove(impl->token_file, ignored);
    if (tries > 1) {
      return std::unexpected(fmt::format("no free port on 127.0.0.1 from {} to {} (last: {})", options.port,
                                         std::min<unsigned>(65535u, options.port + tries - 1), failure));
    }
    return std::unexpected(failure);
  }
  impl->port = impl->listener->port();
  impl->announce = std::move(options.announce);

  if (app.shell) {
    std::weak_ptr<Impl> weak = impl;
    app.shell->add_emit_listener([weak](std::string_view event, const std::string& payload) {
      auto self = weak.lock();
      if (!self) return;
      std::string frame = R"({"event":)" + nlohmann::json(std::string(event)).dump() + R"(,"payload":)" +
                          (payload.empty() ? std::string("null") : payload) + "}";
      self->publish(std::move(frame));
    });
  }

  auto router = std::make_shared<http::Router>("ipc_bridge");
  router->add_async(std::string(http::kAnyMethod), std::string(kInvokePath),
                    [impl](const http::Request& req) { return impl->invoke(req); });
  router->add_async(std::string(http::kAnyMethod), std::string(kEventsPath),
                    [impl](const http::Request& req) { return impl->events_socket(req); });
  router->add_async(std::string(http::kAnyMethod), std::string(kSessionPath),
                    [impl](const http::Request& req) -> boost::asio::awaitable<http::Response> {
                      co_return impl->session(req);
                    });
  router->set_fallback([impl](const http::Request& req) { return impl->page_or_asset(req); });

  http::ServerLimits limits;
  limits.body_limit = wire::kBodyLimit;
  limits.websocket_idle_timeout = kEventsIdleTimeout;
  runtime::spawn(app.executor, serve_bridge(*impl->listener, std::move(router), limits));
  log::info(kBridgeTarget, "ipc bridge listening",
            {{"address", "127.0.0.1:" + std::to_string(impl->port)}, {"token_file", impl->token_file.string()}});
  impl->announce_next();
  return std::unique_ptr<IpcBridge>(new IpcBridge(std::move(impl)));
}

IpcBridge::~IpcBridge() {
  impl_->close_events();
  // Open connections end with the runtime; new ones are no longer taken.
  impl_->listener->close();
  std::error_code ignored;
  std::filesystem::remove(impl_->token_file, ignored);
}

std::uint16_t IpcBridge::port() const { return impl_->port; }

const std::filesystem::path& IpcBridge::token_file() const { return impl_->token_file; }

}  // namespace quorel::desktop
