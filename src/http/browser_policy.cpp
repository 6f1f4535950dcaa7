#include "http/browser_policy.hpp"

#include "http/responses.hpp"
#include "util/base64.hpp"
#include "wire/json.hpp"

#include <openssl/evp.h>

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>

namespace quorel::http {

namespace {

char policy_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

std::string policy_lowered(std::string_view s) {
  std::string out(s);
  for (auto& c : out) c = policy_lower(c);
  return out;
}

std::string_view policy_trimmed(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

bool all_digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// A Host value split into its host (as written) and port (empty when none).
struct Authority {
  std::string_view host;
  std::string_view port;
};

std::optional<Authority> split_authority(std::string_view value) {
  value = policy_trimmed(value);
  Authority a;
  if (value.starts_with('[')) {
    auto close = value.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    a.host = value.substr(0, close + 1);
    std::string_view rest = value.substr(close + 1);
    if (!rest.empty()) {
      if (!rest.starts_with(':') || !all_digits(rest.substr(1))) return std::nullopt;
      a.port = rest.substr(1);
    }
    return a;
  }
  auto colon = value.find(':');
  a.host = value.substr(0, colon);
  if (colon != std::string_view::npos) {
    a.port = value.substr(colon + 1);
    if (!all_digits(a.port)) return std::nullopt;
  }
  return a;
}

// ASCII classes without the locale's tables: every request's Host goes through them.
bool ascii_digit(char c) { return c >= '0' && c <= '9'; }
bool ascii_alnum(char c) { return ascii_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool ascii_xdigit(char c) { return ascii_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Letters, digits, "-", "_" and "." (names and IPv4 literals), or an IPv6 literal in brackets.
bool is_host_text(std::string_view host) {
  if (host.empty()) return false;
  if (host.front() == '[') {
    return host.size() > 2 && host.back() == ']' &&
           std::all_of(host.begin() + 1, host.end() - 1, [](char c) { return ascii_xdigit(c) || c == ':' || c == '.'; });
  }
  return std::all_of(host.begin(), host.end(), [](char c) { return ascii_alnum(c) || c == '-' || c == '_' || c == '.'; });
}

// Four decimal octets, nothing else; read in one pass (every request's Host comes here).
std::optional<std::array<unsigned, 4>> ipv4_literal(std::string_view host) {
  std::array<unsigned, 4> out{};
  std::size_t part = 0, digits = 0;
  unsigned v = 0;
  for (char c : host) {
    if (ascii_digit(c)) {
      if (++digits > 3) return std::nullopt;
      v = v * 10 + static_cast<unsigned>(c - '0');
      continue;
    }
    if (c != '.' || digits == 0 || part == 3 || v > 255) return std::nullopt;
    out[part++] = v;
    v = 0;
    digits = 0;
  }
  if (part != 3 || digits == 0 || v > 255) return std::nullopt;
  out[3] = v;
  return out;
}

std::string port_or_default(std::string_view port) {
  std::string_view p = port;
  while (p.size() > 1 && p.front() == '0') p.remove_prefix(1);
  return p.empty() ? std::string("80") : std::string(p);
}

std::string policy_sha256_token(std::string_view bytes) {
  std::array<unsigned char, EVP_MAX_MD_SIZE> md{};
  unsigned len = 0;
  if (EVP_Digest(bytes.data(), bytes.size(), md.data(), &len, EVP_sha256(), nullptr) != 1) return {};
  return "'sha256-" + util::base64_encode(std::string_view(reinterpret_cast<const char*>(md.data()), len)) + "'";
}

std::vector<std::string> system_interface_addresses() {
  std::vector<std::string> out;
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return out;
  for (auto* a = list; a; a = a->ifa_next) {
    if (!a->ifa_addr || a->ifa_addr->sa_family != AF_INET) continue;
    char buf[INET_ADDRSTRLEN] = {};
    if (::inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(a->ifa_addr)->sin_addr, buf, sizeof buf)) {
      out.emplace_back(buf);
    }
  }
  ::freeifaddrs(list);
  return out;
}

std::string system_host_name() {
  std::array<char, 256> buf{};
  if (::gethostname(buf.data(), buf.size() - 1) != 0) return {};
  return std::string(buf.data());
}

}  // namespace

OwnHosts system_own_hosts(std::vector<std::string> announced) {
  OwnHosts hosts;
  hosts.announced = std::move(announced);
  hosts.interface_addresses = system_interface_addresses;
  hosts.host_name = system_host_name;
  return hosts;
}

namespace {
// What host_of answers, as a view of the header itself when it is lower case already (every
// request's Host goes through here), else of `lowered`.
std::optional<std::string_view> host_view(std::string_view host_header, std::string& lowered) {
  auto a = split_authority(host_header);
  if (!a) return std::nullopt;
  std::string_view host = a->host;
  if (std::any_of(host.begin(), host.end(), [](char c) { return c >= 'A' && c <= 'Z'; })) {
    lowered = policy_lowered(host);
    host = lowered;
  }
  if (host.size() > 1 && host.back() == '.') host.remove_suffix(1);
  if (!is_host_text(host)) return std::nullopt;
  return host;
}
}  // namespace

std::optional<std::string> host_of(std::string_view host_header) {
  std::string lowered;
  auto host = host_view(host_header, lowered);
  if (!host) return std::nullopt;
  return std::string(*host);
}

bool is_own_host(const Request& req, const OwnHosts& hosts) {
  auto header = req.header("host");
  if (!header) return true;
  std::string lowered;
  auto host = host_view(*header, lowered);
  if (!host) return false;
  if (*host == "[::1]") return true;
  if (auto ip = ipv4_literal(*host)) {
    if ((*ip)[0] == 127 || *host == req.local_address) return true;
    if (!hosts.interface_addresses) return false;
    auto own = hosts.interface_addresses();
    return std::find(own.begin(), own.end(), *host) != own.end();
  }
  if (host->front() == '[') return false;
  if (*host == "localhost" || host->ends_with(".localhost")) return true;
  if (std::find(hosts.announced.begin(), hosts.announced.end(), *host) != hosts.announced.end()) return true;
  if (!hosts.host_name) return false;
  std::string name = policy_lowered(hosts.host_name());
  return !name.empty() && (*host == name || *host == name + ".local");
}

bool has_foreign_origin(const Request& req) {
  auto origin = req.header("origin");
  if (!origin) return false;
  auto host_header = req.header("host");
  if (!host_header) return true;
  std::string value = policy_lowered(policy_trimmed(*origin));
  constexpr std::string_view scheme = "http://";
  if (!value.starts_with(scheme)) return true;
  auto theirs = split_authority(std::string_view(value).substr(scheme.size()));
  auto ours = split_authority(*host_header);
  if (!theirs || !ours) return true;
  auto their_host = host_of(theirs->host), our_host = host_of(ours->host);
  if (!their_host || !our_host || *their_host != *our_host) return true;
  return port_or_default(theirs->port) != port_or_default(ours->port);
}

std::optional<Response> refuse_cross_site(const Request& req, const OwnHosts& hosts) {
  if (!is_own_host(req, hosts)) return error_json(421, "unknown_host");
  const bool changes = req.method != "GET" && req.method != "HEAD" && req.method != "OPTIONS";
  // The Upgrade header counts only where the method alone does not already decide.
  auto upgrade = changes ? std::nullopt : req.header("upgrade");
  const bool socket = upgrade && has_token(*upgrade, "websocket");
  if ((changes || socket) && has_foreign_origin(req)) return error_json(403, "forbidden_origin");
  if (req.method == "POST") {
    auto content_type = req.header("content-type");
    if (!content_type || !wire::is_json_content_type(*content_type)) {
      auto refusal = wire::unsupported_media_type();
      return Response::text(refusal.status, std::move(refusal.body));
    }
  }
  return std::nullopt;
}

std::vector<std::string> inline_script_hashes(std::string_view html) {
  std::vector<std::string> out;
  const std::string low = policy_lowered(html);
  constexpr std::string_view open = "<script", close = "</script";
  std::size_t pos = 0;
  while ((pos = low.find(open, pos)) != std::string::npos) {
    std::size_t after = pos + open.size();
    if (after < low.size() && std::isalnum(static_cast<unsigned char>(low[after]))) {
      pos = after;
      continue;
    }
    std::size_t gt = low.find('>', after);
    if (gt == std::string::npos) break;
    std::string_view attrs = std::string_view(low).substr(after, gt - after);
    std::size_t end = low.find(close, gt + 1);
    if (end == std::string::npos) break;
    bool external = false;
    for (std::string_view blank : {" src=", "\tsrc=", "\nsrc=", "\rsrc="}) external = external || attrs.find(blank) != std::string_view::npos;
    std::string_view body = html.substr(gt + 1, end - gt - 1);
    if (!external && !body.empty()) out.push_back(policy_sha256_token(body));
    pos = end + close.size();
  }
  return out;
}

std::string page_policy(std::string_view html, std::string_view connect_src) {
  std::string scripts = "script-src 'self'";
  for (const auto& token : inline_script_hashes(html)) {
    scripts += ' ';
    scripts += token;
  }
  return "default-src 'self'; " + scripts +
         "; style-src 'self' 'unsafe-inline'; img-src 'self' data:; connect-src " + std::string(connect_src) +
         "; object-src 'none'; base-uri 'self'; form-action 'self'; frame-ancestors 'none'";
}

namespace {
// Whether the answer is an HTML page (its Content-Type, letter case and blanks around it aside).
bool is_page(const Response& resp) {
  constexpr std::string_view kHtml = "text/html";
  auto type = resp.header("content-type");
  if (!type) return false;
  const std::string_view t = policy_trimmed(*type);
  return t.size() >= kHtml.size() && iequals(t.substr(0, kHtml.size()), kHtml);
}

}  // namespace

void add_answer_headers(const Request& req, Response& resp, const AnswerHeaders& headers) {
  if (is_page(resp)) {
    resp.set_header("content-security-policy",
                    page_policy(resp.body, headers.connect_src_of ? headers.connect_src_of(req) : headers.connect_src));
    resp.set_header("x-frame-options", "DENY");
  }
  if (!headers.no_store_prefix.empty() && req.path.starts_with(headers.no_store_prefix)) {
    resp.set_header("cache-control", "no-store");
  }
}

std::string same_server_connect_src(const Request& req) {
  std::string out = "'self'";
  auto header = req.header("host");
  if (!header) return out;
  auto a = split_authority(*header);
  auto host = a ? host_of(a->host) : std::nullopt;
  if (!host) return out;
  out += " ws://" + *host;
  if (!a->port.empty()) out += ":" + std::string(a->port);
  return out;
}

}  // namespace quorel::http
