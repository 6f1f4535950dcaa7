// What a server that browsers use accepts and how its answers are marked, in one place for the
// servers' routers to call. A browser sends the session cookie with every request to the host,
// whatever page asks, and SameSite does not tell the ports of one host apart: so a page of another
// port, or of a name that an attacker points at this machine, must neither change anything nor
// read a signed-in answer. The answers carry the headers that keep pages to their own scripts and
// out of other sites' frames.
#pragma once

#include "http/message.hpp"

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorel::http {

// The names and addresses a request's Host may carry to reach this server: the loopback names
// ("localhost" and names under it, 127.0.0.0/8, [::1]), the address the connection arrived on,
// the machine's interface addresses, its host name (bare and under ".local") and the names the
// server announces. Any other name may be one an attacker resolved to this machine (DNS
// rebinding), whose page the browser would count as the server's own.
struct OwnHosts {
  std::vector<std::string> announced;  // lower case, without the final dot: "quorel-hub.local"
  // The machine's IPv4 interface addresses in dotted form; asked only for an address literal
  // that is neither loopback nor the connection's own.
  std::function<std::vector<std::string>()> interface_addresses;
  // The machine's host name; asked only for a name none of the others match.
  std::function<std::string()> host_name;
};

// The machine's own sources: getifaddrs and gethostname.
OwnHosts system_own_hosts(std::vector<std::string> announced = {});

// The host part of a Host header ("a.b:8080" → "a.b", "[::1]:80" → "[::1]"), lower case, without
// a final dot; none for a value that is no host.
std::optional<std::string> host_of(std::string_view host_header);

// Whether the request's Host names this server. A request without Host (no browser sends one)
// passes: it cannot come from a page.
bool is_own_host(const Request& req, const OwnHosts& hosts);

// Whether the request carries an Origin other than the page origin of its own Host
// ("http://" + Host; "null" and a missing Host are foreign).
bool has_foreign_origin(const Request& req);

// The refusal of a request that a page of another site may have sent, or none:
// 421 {"error":"unknown_host"} for a Host that names no address of this server; 403
// {"error":"forbidden_origin"} for a WebSocket upgrade or a request of another method than GET,
// HEAD and OPTIONS that carries a foreign Origin; 415 for a POST without a JSON content type (a
// form or a no-cors fetch cannot send one), with or without a body. Nothing else is looked at.
std::optional<Response> refuse_cross_site(const Request& req, const OwnHosts& hosts);

// The content-security tokens ("'sha256-<base64>'") of the page's inline scripts, those without
// a src attribute, in their order.
std::vector<std::string> inline_script_hashes(std::string_view html);

// The policy of a page: its own scripts and those inline scripts only, never eval; styles of its
// own and inline; images of its own and data: addresses; connections to `connect_src`; no
// plugins, no other base address or form target, and no framing by any page.
std::string page_policy(std::string_view html, std::string_view connect_src);

// The headers of every answer of a server browsers use: an HTML answer gets the page's policy
// (Content-Security-Policy) and X-Frame-Options DENY; with `no_store_prefix` set, the answers of
// paths under it get Cache-Control no-store (signed-in answers must not stay in a cache). The
// transport adds X-Content-Type-Options itself to every answer.
struct AnswerHeaders {
  std::string connect_src;          // what pages may connect to, as a CSP source list
  std::string_view no_store_prefix;  // "/api/", or empty for none
  // When set, gives the connect sources from the request in place of `connect_src`; asked for a
  // page only.
  std::string (*connect_src_of)(const Request& req) = nullptr;
};
void add_answer_headers(const Request& req, Response& resp, const AnswerHeaders& headers);

// The connect sources of a page that talks only to its own server: 'self' and, for browsers that
// do not count a WebSocket of the same host as 'self', "ws://" + the request's Host.
std::string same_server_connect_src(const Request& req);

}  // namespace quorel::http
